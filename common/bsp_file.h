// The compiled map file (".bsp") byte for byte, and the lump tables that hold its contents.
//
// The file is a 144-byte header (identifier "KBSP", the game profile's version, and a directory
// of 17 lumps, each an offset and a byte length) followed by the lumps' data, each padded with
// zero bytes to a multiple of 4. All numbers are 32-bit little-endian. Every stage works on the
// same global tables below: LoadBSPFile replaces all of them, SaveBSPFile writes all of them, so
// a later stage keeps everything an earlier one stored.
//
// The tables are vectors; a table's size is its record count (numLumpModels is
// lumpModels.size(), and so on). Writers append through AppendLumpRecord or IncDrawVerts, which
// enforce the limits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/messages.h"

namespace korvex {

// ---- file layout

constexpr int BSP_HEADER_SIZE = 144;
constexpr char BSP_IDENT[4] = {'K', 'B', 'S', 'P'};
constexpr int NUM_LUMPS = 17;

// Lump indices in the directory.
constexpr int LUMP_ENTITIES = 0;
constexpr int LUMP_SHADERS = 1;
constexpr int LUMP_PLANES = 2;
constexpr int LUMP_NODES = 3;
constexpr int LUMP_LEAFS = 4;
constexpr int LUMP_LEAFSURFACES = 5;
constexpr int LUMP_LEAFBRUSHES = 6;
constexpr int LUMP_MODELS = 7;
constexpr int LUMP_BRUSHES = 8;
constexpr int LUMP_BRUSHSIDES = 9;
constexpr int LUMP_DRAWVERTS = 10;
constexpr int LUMP_DRAWINDEXES = 11;
constexpr int LUMP_FOGS = 12;
constexpr int LUMP_DRAWSURFACES = 13;
constexpr int LUMP_LIGHTMAPS = 14;
constexpr int LUMP_LIGHTGRID = 15;
constexpr int LUMP_VISIBILITY = 16;

// Table limits, in records unless said otherwise.
constexpr size_t MAX_MAP_ENTSTRING = 1048576;  // bytes of entity text, with its NUL
constexpr size_t MAX_MAP_SHADERS = 1024;
constexpr size_t MAX_MAP_PLANES = 131072;
constexpr size_t MAX_MAP_NODES = 131072;
constexpr size_t MAX_MAP_LEAFS = 131072;
constexpr size_t MAX_MAP_LEAFFACES = 131072;
constexpr size_t MAX_MAP_LEAFBRUSHES = 262144;
constexpr size_t MAX_MAP_MODELS = 1024;
constexpr size_t MAX_MAP_BRUSHES = 32768;
constexpr size_t MAX_MAP_BRUSHSIDES = 262144;
constexpr size_t MAX_MAP_DRAW_VERTS = 524288;
constexpr size_t MAX_MAP_DRAW_INDEXES = 524288;
constexpr size_t MAX_MAP_FOGS = 256;
constexpr size_t MAX_MAP_DRAW_SURFS = 131072;
constexpr size_t MAX_MAP_LIGHTING = 8388608;    // bytes
constexpr size_t MAX_MAP_LIGHTGRID = 1048575;   // grid points: the grid stays below 8388608 bytes
// bytes: the rows of about 23,000 clusters; the vis of a level that size needs several GB more
constexpr size_t MAX_MAP_VISIBILITY = 67108864;

constexpr size_t LIGHTMAP_BYTES = 49152;  // one page: 128 x 128 luxels of red, green, blue

// BSPDrawSurface::surfaceType values.
constexpr int MST_PLANAR = 1;
constexpr int MST_PATCH = 2;
constexpr int MST_TRIANGLE_SOUP = 3;
constexpr int MST_FLARE = 4;

// ---- records, fields in file order

// One directory entry: where the lump's data starts and its exact length in bytes.
struct LumpEntry {
    int32_t offset = 0;
    int32_t length = 0;
};

struct BSPHeader {
    char ident[4] = {};
    int32_t version = 0;
    LumpEntry lumps[NUM_LUMPS] = {};
};

struct BSPShader {
    char name[64] = {};  // NUL-padded
    int32_t surfaceFlags = 0;
    int32_t contentFlags = 0;
    friend bool operator==(const BSPShader&, const BSPShader&) = default;
};

// Planes come in pairs: n and n ^ 1 face opposite ways; nodes use only even numbers.
struct BSPPlane {
    float normal[3] = {};
    float dist = 0.0f;
    friend bool operator==(const BSPPlane&, const BSPPlane&) = default;
};

// children: a value of 0 or more is a node number, a negative v the leaf -(v + 1).
struct BSPNode {
    int32_t planeNum = 0;
    int32_t children[2] = {};  // front, back
    int32_t mins[3] = {};
    int32_t maxs[3] = {};
    friend bool operator==(const BSPNode&, const BSPNode&) = default;
};

// cluster and area are -1 for a leaf in none (solid or outside).
struct BSPLeaf {
    int32_t cluster = 0;
    int32_t area = 0;
    int32_t mins[3] = {};
    int32_t maxs[3] = {};
    int32_t firstLeafSurface = 0;  // into lumpLeafSurfaces
    int32_t numLeafSurfaces = 0;
    int32_t firstLeafBrush = 0;    // into lumpLeafBrushes
    int32_t numLeafBrushes = 0;
    friend bool operator==(const BSPLeaf&, const BSPLeaf&) = default;
};

// Model 0 is the world; model n the brush entity whose "model" key is "*n".
struct BSPModel {
    float mins[3] = {};
    float maxs[3] = {};
    int32_t firstSurface = 0;  // a range of lumpDrawSurfaces
    int32_t numSurfaces = 0;
    int32_t firstBrush = 0;    // a range of lumpBrushes
    int32_t numBrushes = 0;
    friend bool operator==(const BSPModel&, const BSPModel&) = default;
};

struct BSPBrush {
    int32_t firstSide = 0;  // into lumpBrushSides
    int32_t numSides = 0;
    int32_t shaderNum = 0;
    friend bool operator==(const BSPBrush&, const BSPBrush&) = default;
};

struct BSPBrushSide {
    int32_t planeNum = 0;
    int32_t shaderNum = 0;
    friend bool operator==(const BSPBrushSide&, const BSPBrushSide&) = default;
};

// A new record is all zero; writers set the colour's alpha (normally 255).
struct DrawVert {
    float xyz[3] = {};
    float st[2] = {};
    float lightmap[2] = {};
    float normal[3] = {};
    uint8_t color[4] = {};  // red, green, blue, alpha
    friend bool operator==(const DrawVert&, const DrawVert&) = default;
};

struct BSPFog {
    char shader[64] = {};
    int32_t brushNum = 0;     // the fog volume's brush in lumpBrushes
    int32_t visibleSide = 0;  // the side through which the fog is seen, or -1
    friend bool operator==(const BSPFog&, const BSPFog&) = default;
};

struct BSPDrawSurface {
    int32_t shaderNum = 0;
    int32_t fogNum = 0;  // -1 for none
    int32_t surfaceType = 0;  // MST_*
    int32_t firstVert = 0;
    int32_t numVerts = 0;
    int32_t firstIndex = 0;  // indexes are relative to firstVert, three per triangle
    int32_t numIndexes = 0;
    int32_t lightmapNum = 0;  // negative for none
    int32_t lightmapX = 0;
    int32_t lightmapY = 0;
    int32_t lightmapWidth = 0;   // low 16 bits: width in luxels; high 16: sample size
    int32_t lightmapHeight = 0;  // low 16 bits: height in luxels; top 2 bits: axis code
    float lightmapOrigin[3] = {};
    float lightmapVecs[3][3] = {};
    int32_t patchWidth = 0;
    int32_t patchHeight = 0;
    friend bool operator==(const BSPDrawSurface&, const BSPDrawSurface&) = default;
};

struct BSPGridPoint {
    uint8_t ambient[3] = {};
    uint8_t directed[3] = {};
    uint8_t direction[2] = {};
    friend bool operator==(const BSPGridPoint&, const BSPGridPoint&) = default;
};

static_assert(sizeof(LumpEntry) == 8);
static_assert(sizeof(BSPHeader) == BSP_HEADER_SIZE);
static_assert(sizeof(BSPShader) == 72);
static_assert(sizeof(BSPPlane) == 16);
static_assert(sizeof(BSPNode) == 36);
static_assert(sizeof(BSPLeaf) == 48);
static_assert(sizeof(BSPModel) == 40);
static_assert(sizeof(BSPBrush) == 12);
static_assert(sizeof(BSPBrushSide) == 8);
static_assert(sizeof(DrawVert) == 44);
static_assert(sizeof(BSPFog) == 72);
static_assert(sizeof(BSPDrawSurface) == 104);
static_assert(sizeof(BSPGridPoint) == 8);

// ---- owned here: the lump tables (count: the vector's size; limit: after the colon)
extern std::vector<char> lumpEntityText;           // lumpEntityTextSize bytes with the NUL: MAX_MAP_ENTSTRING
extern std::vector<BSPShader> lumpShaders;         // numLumpShaders: MAX_MAP_SHADERS
extern std::vector<BSPPlane> lumpPlanes;           // numLumpPlanes: MAX_MAP_PLANES
extern std::vector<BSPNode> lumpNodes;             // numLumpNodes: MAX_MAP_NODES
extern std::vector<BSPLeaf> lumpLeafs;             // numLumpLeafs: MAX_MAP_LEAFS
extern std::vector<int32_t> lumpLeafSurfaces;      // numLumpLeafSurfaces: MAX_MAP_LEAFFACES
extern std::vector<int32_t> lumpLeafBrushes;       // numLumpLeafBrushes: MAX_MAP_LEAFBRUSHES
extern std::vector<BSPModel> lumpModels;           // numLumpModels: MAX_MAP_MODELS
extern std::vector<BSPBrush> lumpBrushes;          // numLumpBrushes: MAX_MAP_BRUSHES
extern std::vector<BSPBrushSide> lumpBrushSides;   // numLumpBrushSides: MAX_MAP_BRUSHSIDES
extern std::vector<DrawVert> lumpDrawVerts;        // numLumpDrawVerts: MAX_MAP_DRAW_VERTS (heap)
extern std::vector<int32_t> lumpDrawIndexes;       // numLumpDrawIndexes: MAX_MAP_DRAW_INDEXES
extern std::vector<BSPFog> lumpFogs;               // numLumpFogs: MAX_MAP_FOGS
extern std::vector<BSPDrawSurface> lumpDrawSurfaces;  // numLumpDrawSurfaces: MAX_MAP_DRAW_SURFS (heap)
extern std::vector<uint8_t> lumpLightBytes;        // numLumpLightBytes: MAX_MAP_LIGHTING bytes (heap)
extern std::vector<BSPGridPoint> lumpGridPoints;   // numLumpGridPoints: MAX_MAP_LIGHTGRID (heap)
extern std::vector<uint8_t> lumpVisBytes;          // numLumpVisBytes: MAX_MAP_VISIBILITY bytes

// Appends a zero record to a lump table and returns it; fatal with `limitMessage` (the limit's
// name, such as "MAX_MAP_MODELS") when the table already holds `limit` records. The reference
// is valid until the table next grows.
template <typename T>
T& AppendLumpRecord(std::vector<T>& table, size_t limit, const char* limitMessage) {
    if (table.size() >= limit) {
        FatalError("%s", limitMessage);
    }
    return table.emplace_back();
}

// Empties every lump table and releases its memory (for tests and between runs).
void ResetLumpTables();

// ---- the heap tables

// Appends one zero record to lumpDrawVerts and returns it. The first growth reserves 14169
// records, each later one half as many again, at most MAX_MAP_DRAW_VERTS; the table may move.
// Fatal "MAX_MAP_DRAW_VERTS" when full, "realloc() failed (IncDrawVerts)" without memory.
DrawVert& IncDrawVerts();

// Replaces lumpDrawVerts with n zero records (room for exactly n).
void SetDrawVerts(size_t n);

// Reserves room for MAX_MAP_DRAW_SURFS records in lumpDrawSurfaces; the count stays and the
// records already counted become zero. The compile stage runs it once at its start.
void InitDrawSurfaces();

// Replaces lumpDrawSurfaces with n zero records (room for exactly n).
void SetDrawSurfaces(size_t n);

// Replaces lumpLightBytes with n zero bytes.
void SetLightBytes(size_t n);

// Replaces lumpGridPoints with n zero grid points.
void SetGridPoints(size_t n);

// Releases the draw vertex, draw surface, lightmap and light grid tables (the exit handler).
void FreeLumpTables();

// ---- the file

// Replaces every table with the contents of the compiled file at `path`. Fatal when the file
// cannot be read, is not a KBSP file ("%s is not a KBSP file"), has another version than the
// active game profile's ("%s is version %i, not %i"), has a lump that is no whole number of
// records ("LoadBSPFile: odd lump size"), a lump outside the file, or more records than a limit.
void LoadBSPFile(const std::string& path);

// Writes every table to `path` through a temporary file beside it that replaces the target only
// once complete, so a failed save leaves the earlier file as it was. Fatal "Error opening %s: %s"
// or "File write failure".
void SaveBSPFile(const std::string& path);

// Prints the size report: one line per lump with its record count and bytes. Parses the entity
// text first when no entities are parsed yet.
void PrintLumpSizes();

// Converts every multi-byte field of every table between file order (little-endian) and host
// order. The program is built only for little-endian hosts, where this changes nothing.
void SwapLumps();

}  // namespace korvex
