/*
 * Compiles level text in memory under switches taken from one byte, then validates the resulting
 * tables, with the steps sharing global state.
 */
#include "fuzz/support/compile_road.h"

#include <vector>

#include "common/shaders.h"
#include "common/tokenizer.h"
#include "compile/compile_driver.h"
#include "compile/compile_options.h"
#include "compile/map_parser.h"
#include "fuzz/support/fuzz_harness.h"
#include "tests/support/bsp_validator.h"

namespace korvex::fuzz {

void CompileLevelText(uint8_t bits, const std::string& level) {
    CompileOptions& o = compileOptions;
    // Clear bits are assigned too, so none of these eight options carries over between calls; 9 (1
    // + 8) selects just nocurves and meta.
    o.nocurves = bits & 1;
    o.fulldetail = bits & 2;
    o.nodetail = bits & 4;
    o.meta = bits & 8;
    o.patchmeta = bits & 16;
    o.notjunc = bits & 32;
    o.nosubdivide = bits & 64;
    o.debugPortals = bits & 128;
    ReadShaderScripts();
    OpenScriptMemory(level.data(), level.size());
    LoadMapScript();
    CompileLoadedLevel();
    // A fatal error thrown above skips this check.
    std::vector<std::string> problems = test::ValidateBSPTables();
    if (!problems.empty()) {
        Finding(test::JoinProblems(problems).c_str());
    }
}

}  // namespace korvex::fuzz
