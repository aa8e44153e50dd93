// Shader scripts through the shader reader: the input is the one script the shader list names,
// read with the example level's game directory behind it for images. Every shader read is then
// looked up as a level would, which loads its images and completes it.
#include <cstdint>
#include <string>
#include <vector>

#include "common/shaders.h"
#include "common/vfs.h"
#include "fuzz/support/fuzz_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    korvex::fuzz::WriteScratchFile("scripts/shaderlist.txt", "fuzz\n");
    korvex::fuzz::WriteScratchFile("scripts/fuzz.shader", data, size);
    korvex::fuzz::RunOneInput([&] {
        korvex::VfsAddDirectory(korvex::fuzz::ScratchDirectory());
        korvex::VfsAddDirectory(KORVEX_SOURCE_DIR "/examples/basez3");
        korvex::ReadShaderScripts();
        std::vector<std::string> names;
        for (const korvex::ShaderInfo& si : korvex::shaderInfo) {
            names.push_back(si.name);
        }
        for (const std::string& name : names) {
            korvex::FindShaderInfo(name);
        }
    });
    return 0;
}
