/*
 * Supplies BSP data to tests by two routes. One fills the global lump tables with a small map
 * whose lumps index each other, and can save it with SaveBSPFile. The other assembles a raw file
 * image from a header and a caller's body, and can read or rewrite single directory entries in it.
 * The first route replaces whatever the shared tables held.
 */
#include "tests/support/bsp_builder.h"

#include <algorithm>
#include <cstring>

#include "common/bsp_file.h"
#include "common/entities.h"

namespace korvex::test {

// Must change along with the fill functions below: 4 drawverts at 44 bytes make 176, for example.
const char* const SAMPLE_SIZE_REPORT =
    "     1 models            40\n"
    "     2 shaders          144\n"
    "     1 brushes           12\n"
    "     2 brushsides        16\n"
    "     1 fogs              72\n"
    "     4 planes            64\n"
    "     2 entdata           72\n"
    "\n"
    "     1 nodes             36\n"
    "     2 leafs             96\n"
    "     1 leafsurfaces       4\n"
    "     1 leafbrushes        4\n"
    "     4 drawverts        176\n"
    "     6 drawindexes       24\n"
    "     1 drawsurfaces     104\n"
    "     1 lightmaps      49252\n"
    "       visibility         9\n";

const char* const SAMPLE_ENTITY_TEXT =
    "{\n\"classname\" \"worldspawn\"\n}\n"
    "{\n\"origin\" \"0 0 32\"\n\"classname\" \"light\"\n}\n";

namespace {

// N is deduced from the array, so a plain pointer does not compile. Longer names are cut to N - 1
// characters and stay terminated.
template <size_t N>
void CopyName(char (&out)[N], const char* name) {
    std::memset(out, 0, N);
    std::strncpy(out, name, N - 1);
}

void FillGeometry() {
    // Two shaders: the floor's and the solid brush's.
    lumpShaders.resize(2);
    CopyName(lumpShaders[0].name, "textures/base/floor");
    lumpShaders[0].contentFlags = 1;
    CopyName(lumpShaders[1].name, "textures/base/wall");
    lumpShaders[1].surfaceFlags = 0x10;
    lumpShaders[1].contentFlags = 1;

    // Two plane pairs: z = 0 facing up and down, x = 64 facing +x and -x.
    lumpPlanes = {{{0, 0, 1}, 0}, {{0, 0, -1}, 0}, {{1, 0, 0}, 64}, {{-1, 0, 0}, -64}};

    // One node on plane 0: the empty leaf 0 in front, the solid leaf 1 behind.
    lumpNodes = {{0, {-1, -2}, {-64, -64, -64}, {64, 64, 64}}};
    // The node's children -1 and -2 mean leaves 0 and 1, as -(leaf + 1). Leaf 0 is in cluster 0
    // and lists the surface; leaf 1 has cluster -1 and lists the brush.
    lumpLeafs = {{0, 0, {-64, -64, 0}, {64, 64, 64}, 0, 1, 0, 0},
                 {-1, -1, {-64, -64, -64}, {64, 64, 0}, 0, 0, 0, 1}};
    lumpLeafSurfaces = {0};
    lumpLeafBrushes = {0};

    lumpModels = {{{-64, -64, -64}, {64, 64, 64}, 0, 1, 0, 1}};
    lumpBrushes = {{0, 2, 1}};
    // Sides on planes 0 and 3, both with shader 1, the wall.
    lumpBrushSides = {{0, 1}, {3, 1}};
}

void FillSurfaces() {
    // A 128-unit square floor quad at z = 0, two triangles.
    const float corners[4][2] = {{-64, -64}, {64, -64}, {64, 64}, {-64, 64}};
    lumpDrawVerts.assign(4, DrawVert{});
    for (int i = 0; i < 4; ++i) {
        DrawVert& v = lumpDrawVerts[static_cast<size_t>(i)];
        v.xyz[0] = corners[i][0];
        v.xyz[1] = corners[i][1];
        v.st[0] = corners[i][0] / 64.0f;
        v.st[1] = corners[i][1] / 64.0f;
        // luxel centres of the 9 x 9 block at (0, 0): 16 units per luxel
        v.lightmap[0] = ((corners[i][0] + 64.0f) / 16.0f + 0.5f) / 128.0f;
        // The corner at -64 gives 0.5 / 128 and the one at 64 gives 8.5 / 128: eight steps of 16
        // units span nine luxels.
        v.lightmap[1] = ((corners[i][1] + 64.0f) / 16.0f + 0.5f) / 128.0f;
        v.normal[2] = 1.0f;
        v.color[0] = v.color[1] = v.color[2] = v.color[3] = 255;
    }
    lumpDrawIndexes = {0, 1, 2, 0, 2, 3};

    BSPDrawSurface surface;
    surface.shaderNum = 0;
    surface.fogNum = -1;
    surface.surfaceType = MST_PLANAR;
    surface.numVerts = 4;
    surface.numIndexes = 6;
    surface.lightmapWidth = 9 | (16 << 16);                        // 9 luxels, sample size 16
    // Shifted as unsigned because 3 << 30 does not fit a signed 32-bit int.
    surface.lightmapHeight = static_cast<int32_t>(9u | (3u << 30));  // 9 luxels, axis +Z
    surface.lightmapOrigin[0] = -64.0f;
    surface.lightmapOrigin[1] = -64.0f;
    surface.lightmapVecs[0][0] = 16.0f;
    surface.lightmapVecs[1][1] = 16.0f;
    surface.lightmapVecs[2][2] = 1.0f;
    lumpDrawSurfaces = {surface};

    lumpFogs.resize(1);
    CopyName(lumpFogs[0].shader, "textures/fog/mist");
    lumpFogs[0].brushNum = 0;
    lumpFogs[0].visibleSide = -1;
}

void FillLight() {
    lumpLightBytes.resize(static_cast<size_t>(SampleCounts::lightBytes));
    for (size_t i = 0; i < lumpLightBytes.size(); ++i) {
        // 251 does not divide the 384 bytes of a row, so rows differ: row 1 starts with 133, row 0
        // with 0.
        lumpLightBytes[i] = static_cast<uint8_t>(i % 251);
    }
    lumpGridPoints = {{{10, 20, 30}, {40, 50, 60}, {1, 2}}, {{70, 80, 90}, {100, 110, 120}, {3, 4}}};
    // One cluster that sees itself: numClusters 1, clusterBytes 1, row 0x01.
    lumpVisBytes = {1, 0, 0, 0, 1, 0, 0, 0, 0x01};
}

}  // namespace

void FillSampleLumpTables() {
    // Has to come first: the fillers leave some fields unset, such as the first shader's
    // surfaceFlags, and would keep old values there.
    ResetLumpTables();
    FillGeometry();
    FillSurfaces();
    FillLight();
    // The + 1 stores the terminating zero: 71 characters make the 72 entdata bytes of the size
    // report.
    lumpEntityText.assign(SAMPLE_ENTITY_TEXT, SAMPLE_ENTITY_TEXT + std::strlen(SAMPLE_ENTITY_TEXT) + 1);
}

void WriteSampleBSP(const std::string& path) {
    FillSampleLumpTables();
    SaveBSPFile(path);
}

// Offsets and lengths go in unchecked, so a test can describe a broken directory. Offsets count
// from the image's start, which puts the body at 144. A short ident is padded with zeros, a long
// one cut to 4 bytes.
std::string RawBspImage(const std::string& ident, int32_t version, const RawDirectory& lumps,
                        const std::string& body) {
    // 8 bytes of ident and version, then 17 directory entries of 8 bytes.
    std::string image(144, '\0');
    std::memcpy(image.data(), ident.data(), std::min<size_t>(ident.size(), 4));
    std::memcpy(image.data() + 4, &version, 4);
    for (size_t i = 0; i < lumps.size(); ++i) {
        std::memcpy(image.data() + 8 + 8 * i, &lumps[i].offset, 4);
        std::memcpy(image.data() + 12 + 8 * i, &lumps[i].length, 4);
    }
    return image + body;
}

// Entry 2 has its offset at byte 24 and its length at byte 28. The image must hold the whole
// entry.
RawLump LumpOfImage(const std::string& image, int index) {
    RawLump lump;
    std::memcpy(&lump.offset, image.data() + 8 + 8 * index, 4);
    std::memcpy(&lump.length, image.data() + 12 + 8 * index, 4);
    return lump;
}

// Rewrites the directory entry alone; the body's bytes neither move nor change size.
void SetLumpOfImage(std::string& image, int index, RawLump lump) {
    std::memcpy(image.data() + 8 + 8 * index, &lump.offset, 4);
    std::memcpy(image.data() + 12 + 8 * index, &lump.length, 4);
}

}  // namespace korvex::test
