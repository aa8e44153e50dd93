// A level and the shader script its surfaces use, compiled together in memory: the shader
// settings (tessellation, fog, sky, subdivision, back and clone shaders, lightmap sample sizes)
// steer the surface steps of the compile road. The example level's game directory stands behind
// the script for images and models.
//
// The first byte picks the compile options (see CompileLevelText); the rest is the script, a NUL
// byte, and the level. Whatever compiles must pass the compiled-file validator.
//
// A distorted level may rightly take long: a brush left open to the world's edge is cut by the
// block grid into tens of thousands of leaves (seconds without the sanitizers, ten times that
// with them).
// fuzz timeout: 120
#include <cstdint>
#include <string>

#include "common/vfs.h"
#include "fuzz/support/compile_road.h"
#include "fuzz/support/fuzz_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const size_t split = rest.find('\0');
    if (split == std::string::npos) {
        return 0;
    }
    korvex::fuzz::WriteScratchFile("scripts/shaderlist.txt", "fuzz\n");
    korvex::fuzz::WriteScratchFile("scripts/fuzz.shader", rest.substr(0, split));
    const std::string level = rest.substr(split + 1);
    korvex::fuzz::RunOneInput([&] {
        korvex::VfsAddDirectory(korvex::fuzz::ScratchDirectory());
        korvex::VfsAddDirectory(KORVEX_SOURCE_DIR "/examples/basez3");
        korvex::fuzz::CompileLevelText(data[0], level);
    });
    return 0;
}
