// Level text through the whole compile road: parse, brushes and patches, the structural tree,
// portals, flood, clusters and areas, detail brushes, placed models, fog, subdivision,
// T-junctions, meta surfaces, lightmap blocks and the emission into the lump tables, all in
// memory. The example level's game directory provides the shaders, textures and models.
//
// The first byte picks the options that change the road (bit 0 -nocurves, 1 -fulldetail,
// 2 -nodetail, 3 -meta, 4 -patchmeta, 5 -notjunc, 6 -nosubdivide, 7 -debugportals); the rest is
// the level. Whatever compiles must pass the compiled-file validator.
#include <cstdint>
#include <string>
#include <vector>

#include "common/shaders.h"
#include "common/tokenizer.h"
#include "common/vfs.h"
#include "compiler/bsp_driver.h"
#include "compiler/compile_options.h"
#include "compiler/map_parser.h"
#include "fuzz/support/fuzz_harness.h"
#include "tests/support/bsp_validator.h"

namespace {

void SetOptions(uint8_t bits) {
    korvex::CompileOptions& o = korvex::compileOptions;
    o.nocurves = bits & 1;
    o.fulldetail = bits & 2;
    o.nodetail = bits & 4;
    o.meta = bits & 8;
    o.patchmeta = bits & 16;
    o.notjunc = bits & 32;
    o.nosubdivide = bits & 64;
    o.debugPortals = bits & 128;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    korvex::fuzz::RunOneInput([&] {
        korvex::VfsAddDirectory(KORVEX_SOURCE_DIR "/examples/basez3");
        SetOptions(data[0]);
        korvex::ReadShaderScripts();
        korvex::OpenScriptMemory(text.data(), text.size());
        korvex::LoadMapScript();
        korvex::CompileLoadedLevel();
        std::vector<std::string> problems = korvex::test::ValidateBSPTables();
        if (!problems.empty()) {
            korvex::fuzz::Finding(korvex::test::JoinProblems(problems).c_str());
        }
    });
    return 0;
}
