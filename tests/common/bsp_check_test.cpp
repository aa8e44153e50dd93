// The checks a stage makes on a loaded compiled file before following its numbers or writing it
// back: each damaged record of the sample ends in a message naming the file and the record.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <iterator>
#include <string>

#include "common/bsp_check.h"
#include "common/bsp_file.h"
#include "tests/support/bsp_builder.h"
#include "tests/support/global_state.h"
#include "tests/support/guards.h"

namespace korvex {
namespace {

struct Damage {
    const char* name;
    std::function<void()> apply;
    const char* message;  // empty: the sample stays sound
};

void ExpectOutcomes(const Damage* cases, size_t count, void (*check)(const std::string&)) {
    for (size_t i = 0; i < count; ++i) {
        const Damage& c = cases[i];
        SCOPED_TRACE(c.name);
        test::CleanGlobalState clean;
        test::FillSampleLumpTables();
        CheckCompiledFileNumbers("level.bsp");
        c.apply();
        if (c.message[0] == '\0') {
            check("level.bsp");
            continue;
        }
        EXPECT_EQ(test::ExpectFatal([&] { check("level.bsp"); }),
                  std::string("level.bsp: damaged compiled file (") + c.message + " out of range)");
    }
}

// Fog numbers once went unchecked: vis wrote a surface's fog -19 back into a file an engine
// cannot load.
TEST(CompiledFileNumbers, FogAndSurfaceRecordsPointInsideTheirTables) {
    const Damage cases[] = {
        {"surface in the one fog", [] { lumpDrawSurfaces[0].fogNum = 0; }, ""},
        {"surface fog below -1", [] { lumpDrawSurfaces[0].fogNum = -19; }, "draw surface fog 0"},
        {"surface fog past the fogs", [] { lumpDrawSurfaces[0].fogNum = 1; }, "draw surface fog 0"},
        {"fog brush past the brushes", [] { lumpFogs[0].brushNum = 1; }, "fog brush 0"},
        {"fog brush below 0", [] { lumpFogs[0].brushNum = -1; }, "fog brush 0"},
        {"fog seen through a side its brush lacks", [] { lumpFogs[0].visibleSide = 2; }, "fog visible side 0"},
        {"fog seen through its last side", [] { lumpFogs[0].visibleSide = 1; }, ""},
        {"fog shader name without its NUL", [] { std::memset(lumpFogs[0].shader, 'a', sizeof(lumpFogs[0].shader)); },
         "fog shader name 0"},
        {"surface shader past the shaders", [] { lumpDrawSurfaces[0].shaderNum = 5; }, "draw surface shader 0"},
    };
    ExpectOutcomes(cases, std::size(cases), CheckCompiledFileNumbers);
}

// -import and vis write the file back whole, so a page past the lightmap lump is refused. The
// block and the vertexes' lightmap coordinates index nothing: files other tools wrote leave the
// block at 0 and give the vertexes real coordinates, and they are sound.
TEST(CompiledFileNumbers, OnlyTheLightmapPageIsFollowed) {
    const Damage cases[] = {
        {"the sample's block", [] {}, ""},
        {"page past the lump", [] { lumpDrawSurfaces[0].lightmapNum = 1; }, "draw surface lightmap 0"},
        {"no page at all", [] { lumpDrawSurfaces[0].lightmapNum = -1; }, ""},
        {"any page while the file holds none", [] {
             lumpLightBytes.clear();
             lumpDrawSurfaces[0].lightmapNum = 7;
         }, ""},
        {"block at 0 of size 0 with real coordinates", [] {
             BSPDrawSurface& ds = lumpDrawSurfaces[0];
             ds.lightmapX = ds.lightmapY = 0;
             ds.lightmapWidth &= ~0xFFFF;
             ds.lightmapHeight &= ~0xFFFF;
             for (DrawVert& v : lumpDrawVerts) {
                 v.lightmap[0] = 0.4f;
                 v.lightmap[1] = 0.7f;
             }
         }, ""},
        {"block past the page's right edge", [] { lumpDrawSurfaces[0].lightmapX = 120; }, ""},
        {"block at a negative row", [] { lumpDrawSurfaces[0].lightmapY = -1; }, ""},
        {"vertex outside the page", [] { lumpDrawVerts[2].lightmap[1] = 1.5f; }, ""},
        {"height word with stray bits", [] { lumpDrawSurfaces[0].lightmapHeight |= 1 << 20; }, ""},
    };
    ExpectOutcomes(cases, std::size(cases), CheckSurfaceLightmapPages);
}

}  // namespace
}  // namespace korvex
