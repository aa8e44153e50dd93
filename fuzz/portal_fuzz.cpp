// libFuzzer target for the portal file and the vis stage behind it. Not part of the default
// build; from the top of the tree:
//
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I. -I/usr/include/libxml2 \
//       -I/usr/include/minizip fuzz/portal_fuzz.cpp common/*.cpp vis/*.cpp \
//       -lminizip -lz -lxml2 -ljpeg -o portal_fuzz
//   ./portal_fuzz -max_len=2048 -close_fd_mask=1 corpus/
//
// The first byte chooses the road (bit 0: merging, bit 1: -fast, bit 2: -nopassage), the rest
// is the portal file. A file that loads is vised on one worker. A fatal error is the expected
// end of a bad file (the handler turns it into an exception); anything the sanitizers see is a
// fault.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include <libxml/tree.h>

#include "common/bsp_file.h"
#include "common/entities.h"
#include "common/feedback.h"
#include "common/messages.h"
#include "common/work_items.h"
#include "vis/vis_driver.h"
#include "vis/vis_merge.h"

namespace {

struct FatalSeen {};

// The feedback document keeps every message of a run; each input's messages are dropped once
// it is done.
void ForgetMessages() {
    xmlNodePtr root = xmlDocGetRootElement(korvex::FeedbackDocument());
    while (root != nullptr && root->children != nullptr) {
        xmlNodePtr child = root->children;
        xmlUnlinkNode(child);
        xmlFreeNode(child);
    }
}

// The file LoadPortals is given, in a private directory.
const std::string& ScratchFile() {
    static const std::string file = [] {
        std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("korvex_portal_fuzz_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        korvex::SetFatalErrorHandler([](const std::string&) { throw FatalSeen{}; });
        return (dir / "fuzz.prt").string();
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
    korvex::ResetVisState();
    korvex::ResetEntities();
    korvex::threadCount = 1;
    try {
        korvex::LoadPortals(path);
        korvex::visOptions.merge = (data[0] & 1) != 0;
        korvex::visOptions.fastvis = (data[0] & 2) != 0;
        korvex::visOptions.nopassage = (data[0] & 4) != 0;
        if (korvex::visOptions.merge) {
            korvex::MergeVisLeaves();
            korvex::MergeCoplanarPortals();
        }
        korvex::ComputeVisibility();
    } catch (const FatalSeen&) {
    }
    ForgetMessages();
    return 0;
}
