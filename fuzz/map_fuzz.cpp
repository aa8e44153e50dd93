// libFuzzer target for the level reader. Not part of the default build; from the top of the
// tree:
//
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I. -I/usr/include/libxml2 \
//       -I/usr/include/minizip fuzz/map_fuzz.cpp $(ls common/*.cpp compiler/*.cpp | grep -v main.cpp) \
//       -ljpeg -lminizip -lz -lxml2 -o map_fuzz
//   ./map_fuzz -max_len=8192 -dict=fuzz/map_fuzz.dict corpus/
//
// The bytes are the level text. A fatal error is the expected end of a bad level (the handler
// turns it into an exception); anything the sanitizers see is a fault.
#include <cstdint>
#include <string>

#include "common/entities.h"
#include "common/messages.h"
#include "common/planes.h"
#include "common/shaders.h"
#include "common/tokenizer.h"
#include "common/vfs.h"
#include "compiler/compile_options.h"
#include "compiler/map_parser.h"

namespace {

struct FatalSeen {};

void Setup() {
    static const bool done = [] {
        korvex::SetFatalErrorHandler([](const std::string&) { throw FatalSeen{}; });
        korvex::ResetVfs();
        return true;
    }();
    (void)done;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Setup();
    korvex::ResetPlanes();
    korvex::ResetEntities();
    korvex::ResetMapGeometry();
    korvex::ResetTokenizer();
    korvex::ResetCompileOptions();
    // the first byte picks the options that change what loading keeps
    if (size > 0) {
        korvex::compileOptions.nocurves = data[0] & 1;
        korvex::compileOptions.fulldetail = data[0] & 2;
        korvex::compileOptions.nodetail = data[0] & 4;
        ++data;
        --size;
    }
    std::string text(reinterpret_cast<const char*>(data), size);
    try {
        korvex::OpenScriptMemory(text.data(), text.size());
        korvex::LoadMapScript();
    } catch (const FatalSeen&) {
    }
    // the shader table only grows with new names; keep it from filling up across inputs
    if (korvex::shaderInfo.size() > 1000) {
        korvex::ResetShaderInfo();
    }
    return 0;
}
