// The custom surface parameter file ("scripts/custinfoparms.txt"), read as -custinfoparms reads
// it, followed by the example level's shader scripts, whose keywords meet the custom rows.
#include <cstdint>

#include "common/shaders.h"
#include "common/vfs.h"
#include "fuzz/support/fuzz_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    korvex::fuzz::WriteScratchFile("scripts/custinfoparms.txt", data, size);
    korvex::fuzz::RunOneInput([&] {
        korvex::VfsAddDirectory(korvex::fuzz::ScratchDirectory());
        korvex::VfsAddDirectory(KORVEX_SOURCE_DIR "/examples/basez3");
        korvex::useCustomInfoParms = true;
        korvex::ReadShaderScripts();
    });
    return 0;
}
