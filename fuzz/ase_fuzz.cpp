// libFuzzer target for the ASE reader. Not part of the default build; from the top of the tree:
//
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I. -I/usr/include/libxml2 \
//       -I/usr/include/minizip fuzz/ase_fuzz.cpp common/ase_reader.cpp common/messages.cpp \
//       common/feedback.cpp common/platform.cpp common/util.cpp common/vfs.cpp \
//       -lminizip -lz -lxml2 -o ase_fuzz
//   ./ase_fuzz -max_len=4096 -close_fd_mask=1 -dict=fuzz/ase.dict corpus/
//
// The first byte sets the grab-animations flag, the rest is the file. A fatal error is the
// expected end of a bad text (the handler turns it into an exception); anything the sanitizers
// see is a fault.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "common/ase_reader.h"
#include "common/feedback.h"
#include "common/messages.h"

namespace {

struct FatalSeen {};

// The feedback document keeps every message of a run; a fuzzing run is millions of runs, so
// each input's messages are dropped once it is done.
void ForgetMessages() {
    xmlNodePtr root = xmlDocGetRootElement(korvex::FeedbackDocument());
    while (root != nullptr && root->children != nullptr) {
        xmlNodePtr child = root->children;
        xmlUnlinkNode(child);
        xmlFreeNode(child);
    }
}

// The file the reader is given, in a private directory.
const std::string& ScratchFile() {
    static const std::string file = [] {
        std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("korvex_ase_fuzz_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        korvex::SetFatalErrorHandler([](const std::string&) { throw FatalSeen{}; });
        return (dir / "fuzz.ase").string();
    }();
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    const std::string& path = ScratchFile();
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return 0;
    }
    std::fwrite(data + 1, 1, size - 1, file);
    std::fclose(file);
    try {
        korvex::ASE_ReadFile(path, (data[0] & 2) != 0, (data[0] & 1) != 0);
        for (int i = 0; i < korvex::ASE_CountSurfaces(); ++i) {
            int frames = 0;
            korvex::ASE_SurfaceName(i);
            korvex::ASE_GetSurfaceAnimation(i, frames, -1, -1, -1);
            korvex::ASE_GetSurfaceAnimation(i, frames, data[0] % 5, data[0] % 7, data[0] % 4);
        }
    } catch (const FatalSeen&) {
    }
    ForgetMessages();
    return 0;
}
