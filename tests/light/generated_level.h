// The bench's generated level as the trace tests use it: compiled once per suite by the real
// binary in a scratch game directory, then read into the tables as a light run reads it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bench/level_generator.h"
#include "common/bsp_file.h"
#include "common/entities.h"
#include "common/shaders.h"
#include "common/vfs.h"
#include "light/light_trace.h"
#include "tests/support/bsp_validator.h"
#include "tests/support/guards.h"
#include "tests/support/run_korvex.h"

namespace korvex::test {

// Generates the level of `options`, sealed in a hull (its top of `topShader` when given), and
// compiles it into dir's basez3/maps/level.bsp; false when the compile fails, its output in
// `output`.
inline bool CompileGeneratedLevel(const ScratchDir& dir, const bench::LevelOptions& options, const char* topShader,
                                  std::string& output) {
    bench::GeneratedLevel level = bench::GenerateLevel(options);
    level.text += bench::SealingHull(level.text, topShader);
    dir.Write("basez3/maps/level.map", level.text);
    RunResult r = RunKorvex({"-fs_basepath", dir.path().string(), dir / "basez3/maps/level"});
    output = r.output;
    return r.status == 0;
}

// Reads the compiled level into the tables (checked by the validator), its entities and the
// game's shaders, and builds the trace tree, the opaque brushes and the surface clusters.
inline void LoadGeneratedLevel(const ScratchDir& dir) {
    std::vector<std::string> args = {"korvex", "-fs_basepath", dir.path().string()};
    InitPaths(args);
    LoadBSPFile(dir / "basez3/maps/level.bsp");
    ASSERT_EQ(JoinProblems(ValidateBSPTables()), "");
    ParseEntityText();
    ReadShaderScripts();
    BuildTraceTree();
    SetupBrushes();
    SetupClusters();
}

}  // namespace korvex::test
