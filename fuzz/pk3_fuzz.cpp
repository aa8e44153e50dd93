// .pk3 archives through the file system: the archive is registered from a game directory and
// every entry it lists is loaded by name, each copy in turn. A loaded entry must hold the bytes
// its size says, with the NUL after them.
#include <cstdint>
#include <string>
#include <vector>

#include "common/vfs.h"
#include "fuzz/support/fuzz_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string archive = korvex::fuzz::WriteScratchFile("game/fuzz.pk3", data, size);
    korvex::fuzz::RunOneInput([&] {
        korvex::VfsAddDirectory(korvex::fuzz::ScratchDirectory() + "/game");
        for (const std::string& name : korvex::VfsArchiveEntryNames()) {
            const int copies = korvex::VfsCountFiles(name);
            for (int index = 0; index < copies; ++index) {
                std::vector<char> bytes;
                long length = korvex::LoadVfsFile(name, bytes, index);
                if (length >= 0 && (bytes.size() != static_cast<size_t>(length) + 1 || bytes.back() != '\0')) {
                    korvex::fuzz::Finding("a loaded entry whose bytes do not match its size");
                }
            }
        }
    });
    return 0;
}
