// libFuzzer target for the image readers. Not part of the default build; from the top of the
// tree:
//
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I. -I/usr/include/libxml2 \
//       -I/usr/include/minizip fuzz/image_fuzz.cpp common/image.cpp common/messages.cpp \
//       common/feedback.cpp common/platform.cpp common/util.cpp common/vfs.cpp \
//       -ljpeg -lminizip -lz -lxml2 -o image_fuzz
//   ./image_fuzz -max_len=4096 corpus/
//
// The first byte picks the reader, the rest is the file. A fatal error is the expected end of a
// bad file (the handler turns it into an exception); anything the sanitizers see is a fault.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/image.h"
#include "common/messages.h"
#include "common/vfs.h"

namespace {

struct FatalSeen {};

// A private directory that is the file system's only search directory.
const std::string& ScratchDirectory() {
    static const std::string dir = [] {
        std::filesystem::path path = std::filesystem::temp_directory_path() /
                                     ("korvex_image_fuzz_" + std::to_string(getpid()));
        std::filesystem::create_directories(path);
        korvex::SetFatalErrorHandler([](const std::string&) { throw FatalSeen{}; });
        korvex::ResetVfs();
        korvex::VfsAddDirectory(path.string());
        return path.string();
    }();
    return dir;
}

void WriteFile(const std::string& name, const uint8_t* data, size_t size) {
    FILE* file = std::fopen((ScratchDirectory() + "/" + name).c_str(), "wb");
    if (file == nullptr) {
        return;
    }
    std::fwrite(data, 1, size, file);
    std::fclose(file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    const std::string& dir = ScratchDirectory();
    const unsigned reader = data[0] % 5;
    ++data;
    --size;
    std::vector<unsigned char> pixels;
    std::vector<unsigned char> palette;
    int width = 0;
    int height = 0;
    try {
        switch (reader) {
            case 0:
                korvex::LoadTGA(data, size, pixels, width, height, "fuzz.tga");
                break;
            case 1:
                korvex::LoadJPEGBuffer(data, size, pixels, width, height);
                break;
            case 2:
                WriteFile("fuzz.pcx", data, size);
                korvex::LoadRGBAImage("fuzz.pcx", pixels, width, height);
                break;
            case 3:
                WriteFile("fuzz.bmp", data, size);
                korvex::LoadRGBAImage("fuzz.bmp", pixels, width, height);
                break;
            default:
                WriteFile("fuzz.lbm", data, size);
                korvex::LoadLBM(dir + "/fuzz.lbm", &pixels, &palette, width, height);
                break;
        }
    } catch (const FatalSeen&) {
        return 0;
    }
    // Whatever was accepted has exactly the pixels its size says.
    const size_t perPixel = reader == 4 ? 1 : 4;
    if (pixels.size() != static_cast<size_t>(width) * static_cast<size_t>(height) * perPixel) {
        __builtin_trap();
    }
    return 0;
}
