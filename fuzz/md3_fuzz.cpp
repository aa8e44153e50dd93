// libFuzzer target for the MD3 reader. Not part of the default build; from the top of the tree:
//
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I. -I/usr/include/libxml2 \
//       -I/usr/include/minizip fuzz/md3_fuzz.cpp compiler/surface_model_md3.cpp \
//       common/messages.cpp common/feedback.cpp common/platform.cpp common/util.cpp \
//       common/vfs.cpp -lminizip -lz -lxml2 -o md3_fuzz
//   ./md3_fuzz -max_len=4096 -close_fd_mask=1 corpus/
//
// The input is the file. A fatal error (a surface over the vertex or triangle limit) is an
// expected end (the handler turns it into an exception); anything the sanitizers see is a fault,
// and so is an accepted model whose indexes leave its vertexes.
#include <cstdint>
#include <string>

#include "common/feedback.h"
#include "common/messages.h"
#include "compiler/surface_model_md3.h"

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

void InstallFatalHandler() {
    static const bool installed = [] {
        korvex::SetFatalErrorHandler([](const std::string&) { throw FatalSeen{}; });
        return true;
    }();
    (void)installed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    InstallFatalHandler();
    std::unique_ptr<korvex::MD3Model> model;
    try {
        model = korvex::ParseMD3Buffer(data, size, "fuzz.md3");
    } catch (const FatalSeen&) {
    }
    ForgetMessages();
    if (model == nullptr) {
        return 0;
    }
    for (const korvex::MD3Surface& surface : model->surfaces) {
        if (surface.vertexes.size() > static_cast<size_t>(korvex::MD3_MAX_VERTS) ||
            surface.indexes.size() % 3 != 0 ||
            surface.indexes.size() > static_cast<size_t>(korvex::MD3_MAX_TRIANGLES) * 3) {
            __builtin_trap();
        }
        for (int index : surface.indexes) {
            if (index < 0 || static_cast<size_t>(index) >= surface.vertexes.size()) {
                __builtin_trap();
            }
        }
    }
    return 0;
}
