// Level text through the whole compile road: parse, brushes and patches, the structural tree,
// portals, flood, clusters and areas, detail brushes, placed models, fog, subdivision,
// T-junctions, meta surfaces, lightmap blocks and the emission into the lump tables, all in
// memory. The example level's game directory provides the shaders, textures and models.
//
// The first byte picks the options that change the road (see CompileLevelText); the rest is the
// level. Whatever compiles must pass the compiled-file validator.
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
    const std::string level(reinterpret_cast<const char*>(data + 1), size - 1);
    korvex::fuzz::RunOneInput([&] {
        korvex::VfsAddDirectory(KORVEX_SOURCE_DIR "/examples/basez3");
        korvex::fuzz::CompileLevelText(data[0], level);
    });
    return 0;
}
