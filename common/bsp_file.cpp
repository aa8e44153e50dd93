#include "common/bsp_file.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <unistd.h>

#include "common/entities.h"
#include "common/run_report.h"
#include "common/util.h"
#include "common/work_items.h"
#include "common/vfs.h"

namespace korvex {

// The records are copied to and from the file as they lie in memory.
static_assert(std::endian::native == std::endian::little, "korvex is built for little-endian hosts");

std::vector<char> lumpEntityText;
std::vector<BSPShader> lumpShaders;
std::vector<BSPPlane> lumpPlanes;
std::vector<BSPNode> lumpNodes;
std::vector<BSPLeaf> lumpLeafs;
std::vector<int32_t> lumpLeafSurfaces;
std::vector<int32_t> lumpLeafBrushes;
std::vector<BSPModel> lumpModels;
std::vector<BSPBrush> lumpBrushes;
std::vector<BSPBrushSide> lumpBrushSides;
std::vector<DrawVert> lumpDrawVerts;
std::vector<int32_t> lumpDrawIndexes;
std::vector<BSPFog> lumpFogs;
std::vector<BSPDrawSurface> lumpDrawSurfaces;
std::vector<uint8_t> lumpLightBytes;
std::vector<BSPGridPoint> lumpGridPoints;
std::vector<uint8_t> lumpVisBytes;

namespace {

// What the loader and the writer know about each lump, by lump index.
struct LumpInfo {
    const char* word;  // its word in the size report
    size_t recordSize;
    size_t limit;  // records (bytes for the byte lumps)
    const char* limitName;
};

constexpr LumpInfo LUMP_INFO[NUM_LUMPS] = {
    {"entdata", 1, MAX_MAP_ENTSTRING, "MAX_MAP_ENTSTRING"},
    {"shaders", sizeof(BSPShader), MAX_MAP_SHADERS, "MAX_MAP_SHADERS"},
    {"planes", sizeof(BSPPlane), MAX_MAP_PLANES, "MAX_MAP_PLANES"},
    {"nodes", sizeof(BSPNode), MAX_MAP_NODES, "MAX_MAP_NODES"},
    {"leafs", sizeof(BSPLeaf), MAX_MAP_LEAFS, "MAX_MAP_LEAFS"},
    {"leafsurfaces", sizeof(int32_t), MAX_MAP_LEAFFACES, "MAX_MAP_LEAFFACES"},
    {"leafbrushes", sizeof(int32_t), MAX_MAP_LEAFBRUSHES, "MAX_MAP_LEAFBRUSHES"},
    {"models", sizeof(BSPModel), MAX_MAP_MODELS, "MAX_MAP_MODELS"},
    {"brushes", sizeof(BSPBrush), MAX_MAP_BRUSHES, "MAX_MAP_BRUSHES"},
    {"brushsides", sizeof(BSPBrushSide), MAX_MAP_BRUSHSIDES, "MAX_MAP_BRUSHSIDES"},
    {"drawverts", sizeof(DrawVert), MAX_MAP_DRAW_VERTS, "MAX_MAP_DRAW_VERTS"},
    {"drawindexes", sizeof(int32_t), MAX_MAP_DRAW_INDEXES, "MAX_MAP_DRAW_INDEXES"},
    {"fogs", sizeof(BSPFog), MAX_MAP_FOGS, "MAX_MAP_FOGS"},
    {"drawsurfaces", sizeof(BSPDrawSurface), MAX_MAP_DRAW_SURFS, "MAX_MAP_DRAW_SURFS"},
    {"lightmaps", 1, MAX_MAP_LIGHTING, "MAX_MAP_LIGHTING"},
    {"lightgrid", sizeof(BSPGridPoint), MAX_MAP_LIGHTGRID, "MAX_MAP_LIGHTGRID"},
    {"visibility", 1, MAX_MAP_VISIBILITY, "MAX_MAP_VISIBILITY"},
};

// The order in which SaveBSPFile lays the lumps out; it fixes the byte image of the file.
constexpr int SAVE_ORDER[NUM_LUMPS] = {
    LUMP_SHADERS,      LUMP_PLANES,      LUMP_LEAFS,       LUMP_NODES,        LUMP_BRUSHES,
    LUMP_BRUSHSIDES,   LUMP_LEAFSURFACES, LUMP_LEAFBRUSHES, LUMP_MODELS,      LUMP_DRAWVERTS,
    LUMP_DRAWSURFACES, LUMP_VISIBILITY,  LUMP_LIGHTMAPS,   LUMP_LIGHTGRID,    LUMP_ENTITIES,
    LUMP_FOGS,         LUMP_DRAWINDEXES,
};

constexpr size_t FIRST_DRAW_VERT_CAPACITY = 14169;

// The bytes a lump table holds.
struct LumpBytes {
    const void* data;
    size_t size;
};

template <typename T>
LumpBytes BytesOf(const std::vector<T>& table) {
    return {table.data(), table.size() * sizeof(T)};
}

// Calls `visit` with the table of `lump`.
template <typename Visit>
decltype(auto) VisitLumpTable(int lump, Visit&& visit) {
    switch (lump) {
        case LUMP_ENTITIES: return visit(lumpEntityText);
        case LUMP_SHADERS: return visit(lumpShaders);
        case LUMP_PLANES: return visit(lumpPlanes);
        case LUMP_NODES: return visit(lumpNodes);
        case LUMP_LEAFS: return visit(lumpLeafs);
        case LUMP_LEAFSURFACES: return visit(lumpLeafSurfaces);
        case LUMP_LEAFBRUSHES: return visit(lumpLeafBrushes);
        case LUMP_MODELS: return visit(lumpModels);
        case LUMP_BRUSHES: return visit(lumpBrushes);
        case LUMP_BRUSHSIDES: return visit(lumpBrushSides);
        case LUMP_DRAWVERTS: return visit(lumpDrawVerts);
        case LUMP_DRAWINDEXES: return visit(lumpDrawIndexes);
        case LUMP_FOGS: return visit(lumpFogs);
        case LUMP_DRAWSURFACES: return visit(lumpDrawSurfaces);
        case LUMP_LIGHTMAPS: return visit(lumpLightBytes);
        case LUMP_LIGHTGRID: return visit(lumpGridPoints);
        default: assert(lump == LUMP_VISIBILITY && "no such lump"); return visit(lumpVisBytes);
    }
}

LumpBytes TableBytes(int lump) {
    return VisitLumpTable(lump, [](const auto& table) { return BytesOf(table); });
}

// Replaces a table with `count` zero records, releasing the old memory.
template <typename T>
void ReplaceWithZeros(std::vector<T>& table, size_t count, const char* label) {
    std::vector<T>().swap(table);
    ResizeOrDie(table, count, label);
}

// Replaces a table with `count` zero records, releasing the old memory; throws std::bad_alloc
// where ReplaceWithZeros is fatal, for a caller that reports the failure itself.
template <typename T>
void ReplaceWithZerosOrThrow(std::vector<T>& table, size_t count) {
    std::vector<T>().swap(table);
    table.resize(count);
}

// Sizes one lump's table (the directory entry already checked against the file and the limits)
// to `count` zero records, ready to be read into; false when the memory cannot be had.
bool TrySizeLumpTable(int lump, size_t count) {
    try {
        VisitLumpTable(lump, [count](auto& table) { ReplaceWithZerosOrThrow(table, count); });
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// The name the out-of-memory message gives for each table: that of the function that sizes it.
const char* SizingLabel(int lump) {
    switch (lump) {
        case LUMP_DRAWVERTS: return "IncDrawVerts";
        case LUMP_DRAWSURFACES: return "IncDrawSurfaces";
        case LUMP_LIGHTMAPS: return "SetLightBytes";
        case LUMP_LIGHTGRID: return "SetGridPoints";
        default: return "LoadBSPFile";
    }
}

enum class LumpLoad { DONE, NO_MEMORY, READ_END, READ_FAILURE };

// Sizes one lump's table and reads the lump into it from the open file, at its own offset, so
// that lumps may be read side by side.
// Reads bytes [first, last) of one lump into its table, already sized to it.
LumpLoad ReadLumpBytes(int fd, int lump, const LumpEntry& entry, size_t first, size_t last) {
    char* to = static_cast<char*>(const_cast<void*>(TableBytes(lump).data));
    size_t done = first;
    while (done < last) {
        ssize_t n = pread(fd, to + done, last - done, static_cast<off_t>(entry.offset) + static_cast<off_t>(done));
        if (n <= 0) {
            if (n < 0 && errno == EINTR) {
                continue;
            }
            return n == 0 ? LumpLoad::READ_END : LumpLoad::READ_FAILURE;
        }
        done += static_cast<size_t>(n);
    }
    return LumpLoad::DONE;
}

// Reads one lump into its table, already sized to it.
LumpLoad ReadLump(int fd, int lump, const LumpEntry& entry) {
    return ReadLumpBytes(fd, lump, entry, 0, TableBytes(lump).size);
}

size_t LumpRecordCount(int lump, const LumpEntry& entry) {
    return static_cast<size_t>(entry.length) / LUMP_INFO[lump].recordSize;
}

LumpLoad LoadLump(int fd, int lump, const LumpEntry& entry) {
    if (!TrySizeLumpTable(lump, LumpRecordCount(lump, entry))) {
        return LumpLoad::NO_MEMORY;
    }
    return ReadLump(fd, lump, entry);
}

// Releases a lump's table and gives it room for `count` records without touching that memory,
// adding the room to `fresh`; false when the memory cannot be had.
bool TryReserveLumpTable(int lump, size_t count, std::vector<MemoryRange>& fresh) {
    try {
        VisitLumpTable(lump, [count, &fresh](auto& table) {
            std::remove_reference_t<decltype(table)>().swap(table);
            table.reserve(count);
            fresh.push_back({table.data(), count * sizeof(table[0])});
        });
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Ends the program when a lump could not be loaded, with the message the sizing or reading gives.
void CheckLumpLoaded(const std::string& path, int lump, const LumpEntry& entry, LumpLoad result) {
    if (result == LumpLoad::NO_MEMORY) {
        FatalError("%s: safe_malloc failed on allocation of %zu bytes", SizingLabel(lump),
                   static_cast<size_t>(entry.length));
    }
    // pread on a regular file fails only for an error of the device
    if (result == LumpLoad::READ_END || result == LumpLoad::READ_FAILURE) {
        FatalError("File read failure: %s: %s", path.c_str(),
                   result == LumpLoad::READ_END ? "unexpected end of file" : std::strerror(EIO));
    }
}

// Reads the header of an open file of `size` bytes and checks its size, identifier and version.
BSPHeader ReadHeader(const std::string& path, FILE* file, long size) {
    if (size < BSP_HEADER_SIZE) {
        FatalError("LoadBSPFile: %s is truncated: %li bytes, shorter than the %i-byte header",
                   path.c_str(), size, BSP_HEADER_SIZE);
    }
    BSPHeader header;
    ReadOrDie(file, &header, sizeof(header), path);
    header.version = LongFromLittleEndian(header.version);
    for (LumpEntry& entry : header.lumps) {
        entry.offset = LongFromLittleEndian(entry.offset);
        entry.length = LongFromLittleEndian(entry.length);
    }
    if (std::memcmp(header.ident, BSP_IDENT, sizeof(BSP_IDENT)) != 0) {
        FatalError("%s is not a KBSP file", path.c_str());
    }
    if (header.version != activeGame->bspVersion) {
        FatalError("%s is version %i, not %i", path.c_str(), header.version, activeGame->bspVersion);
    }
    return header;
}

// Checks one directory entry: whole records, inside the file, within the table's limit.
void CheckLump(const std::string& path, int lump, const LumpEntry& entry, long fileSize) {
    const LumpInfo& info = LUMP_INFO[lump];
    if (entry.length >= 0 && static_cast<size_t>(entry.length) % info.recordSize != 0) {
        FatalError("LoadBSPFile: odd lump size");
    }
    int64_t end = static_cast<int64_t>(entry.offset) + entry.length;
    if (entry.offset < 0 || entry.length < 0 || end > fileSize) {
        FatalError("LoadBSPFile: %s: the %s lump (offset %i, length %i) lies outside the file of "
                   "%li bytes",
                   path.c_str(), info.word, entry.offset, entry.length, fileSize);
    }
    size_t count = static_cast<size_t>(entry.length) / info.recordSize;
    if (count > info.limit) {
        FatalError("LoadBSPFile: %s: the %s lump holds %zu %s, over the limit %s = %zu",
                   path.c_str(), info.word, count, info.recordSize == 1 ? "bytes" : "records",
                   info.limitName, info.limit);
    }
}

// The header of the file as it will be written: the lumps in SAVE_ORDER after the header, each
// padded with zero bytes to a multiple of 4.
BSPHeader FileHeader() {
    BSPHeader header;
    std::memcpy(header.ident, BSP_IDENT, sizeof(BSP_IDENT));
    header.version = activeGame->bspVersion;
    size_t offset = sizeof(header);
    for (int lump : SAVE_ORDER) {
        LumpBytes bytes = TableBytes(lump);
        assert(bytes.size / LUMP_INFO[lump].recordSize <= LUMP_INFO[lump].limit &&
               "a table grew past its limit");
        header.lumps[lump].offset = static_cast<int32_t>(offset);
        header.lumps[lump].length = static_cast<int32_t>(bytes.size);
        offset += (bytes.size + 3) & ~static_cast<size_t>(3);
    }
    return header;
}

// A table's record count and byte size as the size report prints them.
template <typename T>
int Count(const std::vector<T>& table) {
    return static_cast<int>(table.size());
}
template <typename T>
int Bytes(const std::vector<T>& table) {
    return static_cast<int>(table.size() * sizeof(T));
}

}  // namespace

void ResetLumpTables() {
    std::vector<char>().swap(lumpEntityText);
    std::vector<BSPShader>().swap(lumpShaders);
    std::vector<BSPPlane>().swap(lumpPlanes);
    std::vector<BSPNode>().swap(lumpNodes);
    std::vector<BSPLeaf>().swap(lumpLeafs);
    std::vector<int32_t>().swap(lumpLeafSurfaces);
    std::vector<int32_t>().swap(lumpLeafBrushes);
    std::vector<BSPModel>().swap(lumpModels);
    std::vector<BSPBrush>().swap(lumpBrushes);
    std::vector<BSPBrushSide>().swap(lumpBrushSides);
    std::vector<int32_t>().swap(lumpDrawIndexes);
    std::vector<BSPFog>().swap(lumpFogs);
    std::vector<uint8_t>().swap(lumpVisBytes);
    FreeLumpTables();
}

DrawVert& IncDrawVerts() {
    if (lumpDrawVerts.size() >= MAX_MAP_DRAW_VERTS) {
        FatalError("MAX_MAP_DRAW_VERTS");
    }
    size_t capacity = lumpDrawVerts.capacity();
    if (lumpDrawVerts.size() == capacity) {
        // Growing by half of a tiny table could round to no growth at all; always add one.
        size_t grown = capacity == 0 ? FIRST_DRAW_VERT_CAPACITY : std::max(capacity * 3 / 2, capacity + 1);
        grown = std::min(grown, MAX_MAP_DRAW_VERTS);
        try {
            lumpDrawVerts.reserve(grown);
        } catch (const std::bad_alloc&) {
            if (capacity == 0) {
                FatalError("%s: safe_malloc failed on allocation of %zu bytes", "IncDrawVerts",
                           grown * sizeof(DrawVert));
            }
            FatalError("realloc() failed (IncDrawVerts)");
        }
    }
    return lumpDrawVerts.emplace_back();
}

void SetDrawVerts(size_t n) {
    ReplaceWithZeros(lumpDrawVerts, n, "IncDrawVerts");
}

void InitDrawSurfaces() {
    size_t count = lumpDrawSurfaces.size();
    std::vector<BSPDrawSurface>().swap(lumpDrawSurfaces);
    try {
        lumpDrawSurfaces.reserve(MAX_MAP_DRAW_SURFS);
    } catch (const std::bad_alloc&) {
        FatalError("%s: safe_malloc failed on allocation of %zu bytes", "IncDrawSurfaces",
                   MAX_MAP_DRAW_SURFS * sizeof(BSPDrawSurface));
    }
    lumpDrawSurfaces.resize(count);
}

void SetDrawSurfaces(size_t n) {
    ReplaceWithZeros(lumpDrawSurfaces, n, "IncDrawSurfaces");
}

void SetLightBytes(size_t n) {
    ReplaceWithZeros(lumpLightBytes, n, "SetLightBytes");
}

void SetGridPoints(size_t n) {
    ReplaceWithZeros(lumpGridPoints, n, "SetGridPoints");
}

void FreeLumpTables() {
    std::vector<DrawVert>().swap(lumpDrawVerts);
    std::vector<BSPDrawSurface>().swap(lumpDrawSurfaces);
    std::vector<uint8_t>().swap(lumpLightBytes);
    std::vector<BSPGridPoint>().swap(lumpGridPoints);
}

void LoadBSPFile(const std::string& path) {
    struct CloseFile {
        void operator()(FILE* f) const { std::fclose(f); }
    };
    std::unique_ptr<FILE, CloseFile> file(OpenReadOrDie(path));
    ReportInputFile(path);
    errno = 0;
    long size = FileLength(file.get());
    if (size < 0) {
        FatalError("File read failure: %s: %s", path.c_str(), std::strerror(errno != 0 ? errno : EISDIR));
    }
    BSPHeader header = ReadHeader(path, file.get(), size);
    // check the whole directory before any table changes
    for (int lump = 0; lump < NUM_LUMPS; ++lump) {
        CheckLump(path, lump, header.lumps[lump], size);
    }
    // Each lump straight into its table: a copy of the whole file first would double its memory.
    // With workers, making the pages of the fresh tables is most of the time: the tables are
    // made here without touching their memory, all workers make their pages present, then each
    // is zeroed (biggest first) and read by pieces side by side. A failure is reported for the
    // first lump in lump order that failed, as one after the other would.
    const int fd = fileno(file.get());
    if (threadCount <= 1) {
        for (int lump = 0; lump < NUM_LUMPS; ++lump) {
            CheckLumpLoaded(path, lump, header.lumps[lump], LoadLump(fd, lump, header.lumps[lump]));
        }
    } else {
        int bySize[NUM_LUMPS];
        for (int lump = 0; lump < NUM_LUMPS; ++lump) {
            bySize[lump] = lump;
        }
        std::stable_sort(bySize, bySize + NUM_LUMPS,
                         [&header](int a, int b) { return header.lumps[a].length > header.lumps[b].length; });
        LumpLoad results[NUM_LUMPS];
        std::vector<MemoryRange> fresh;
        for (int lump = 0; lump < NUM_LUMPS; ++lump) {
            bool reserved = TryReserveLumpTable(lump, LumpRecordCount(lump, header.lumps[lump]), fresh);
            results[lump] = reserved ? LumpLoad::DONE : LumpLoad::NO_MEMORY;
        }
        MakePagesPresent(fresh);
        RunWorkItems(NUM_LUMPS, false, [&](int item) {
            int lump = bySize[item];
            if (results[lump] == LumpLoad::DONE) {
                size_t count = LumpRecordCount(lump, header.lumps[lump]);
                VisitLumpTable(lump, [count](auto& table) { table.resize(count); });  // within its room
            }
        });
        struct Piece {
            int lump;
            size_t first;
            size_t last;
            LumpLoad result;
        };
        constexpr size_t PIECE_BYTES = 1 << 20;
        std::vector<Piece> pieces;
        for (int lump : bySize) {
            size_t bytes = results[lump] == LumpLoad::DONE ? TableBytes(lump).size : 0;
            for (size_t first = 0; first < bytes; first += PIECE_BYTES) {
                pieces.push_back({lump, first, std::min(bytes, first + PIECE_BYTES), LumpLoad::DONE});
            }
        }
        RunWorkItems(static_cast<int>(pieces.size()), false, [&](int item) {
            Piece& p = pieces[static_cast<size_t>(item)];
            p.result = ReadLumpBytes(fd, p.lump, header.lumps[p.lump], p.first, p.last);
        });
        for (const Piece& p : pieces) {
            if (p.result != LumpLoad::DONE) {
                results[p.lump] = p.result;
            }
        }
        for (int lump = 0; lump < NUM_LUMPS; ++lump) {
            CheckLumpLoaded(path, lump, header.lumps[lump], results[lump]);
        }
    }
    SwapLumps();
}

void SaveBSPFile(const std::string& path) {
    AtomicFileWriter writer(path);
    SwapLumps();
    // straight from the tables: a copy of the whole file first would double its memory
    BSPHeader header = FileHeader();
    writer.Write(&header, sizeof(header));
    static constexpr char PADDING[4] = {};
    for (int lump : SAVE_ORDER) {
        LumpBytes bytes = TableBytes(lump);
        if (bytes.size > 0) {
            writer.Write(bytes.data, bytes.size);
        }
        size_t pad = ((bytes.size + 3) & ~static_cast<size_t>(3)) - bytes.size;
        if (pad > 0) {
            writer.Write(PADDING, pad);
        }
    }
    SwapLumps();
    writer.Commit();
}

void PrintLumpSizes() {
    if (entities.empty()) {
        ParseEntityText();
    }
    PrintMessage("%6i models       %7i\n", Count(lumpModels), Bytes(lumpModels));
    PrintMessage("%6i shaders      %7i\n", Count(lumpShaders), Bytes(lumpShaders));
    PrintMessage("%6i brushes      %7i\n", Count(lumpBrushes), Bytes(lumpBrushes));
    PrintMessage("%6i brushsides   %7i\n", Count(lumpBrushSides), Bytes(lumpBrushSides));
    PrintMessage("%6i fogs         %7i\n", Count(lumpFogs), Bytes(lumpFogs));
    PrintMessage("%6i planes       %7i\n", Count(lumpPlanes), Bytes(lumpPlanes));
    PrintMessage("%6i entdata      %7i\n", Count(entities), Bytes(lumpEntityText));
    PrintMessage("\n");
    PrintMessage("%6i nodes        %7i\n", Count(lumpNodes), Bytes(lumpNodes));
    PrintMessage("%6i leafs        %7i\n", Count(lumpLeafs), Bytes(lumpLeafs));
    PrintMessage("%6i leafsurfaces %7i\n", Count(lumpLeafSurfaces), Bytes(lumpLeafSurfaces));
    PrintMessage("%6i leafbrushes  %7i\n", Count(lumpLeafBrushes), Bytes(lumpLeafBrushes));
    PrintMessage("%6i drawverts    %7i\n", Count(lumpDrawVerts), Bytes(lumpDrawVerts));
    PrintMessage("%6i drawindexes  %7i\n", Count(lumpDrawIndexes), Bytes(lumpDrawIndexes));
    PrintMessage("%6i drawsurfaces %7i\n", Count(lumpDrawSurfaces), Bytes(lumpDrawSurfaces));
    PrintMessage("%6i lightmaps    %7i\n", static_cast<int>(lumpLightBytes.size() / LIGHTMAP_BYTES),
                 Bytes(lumpLightBytes));
    PrintMessage("       visibility   %7i\n", Bytes(lumpVisBytes));
}

void SwapLumps() {
    // The file's byte order is the host's on every platform korvex is built for (see the
    // static_assert above), so there is nothing to convert.
}

}  // namespace korvex
