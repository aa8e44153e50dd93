#include "light/lightmap_io.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <new>

#include "common/bsp_check.h"
#include "common/bsp_file.h"
#include "common/image.h"
#include "common/messages.h"
#include "common/util.h"
#include "common/vfs.h"

namespace korvex {

namespace {

constexpr size_t TGA_HEADER_BYTES = 18;

size_t PageCount() { return lumpLightBytes.size() / LIGHTMAP_BYTES; }

// Walks the leading "-v" switches; returns the compiled file's path when exactly one word
// follows them, with ".bsp" in place of whatever extension it had, or "" when the caller should
// print its usage line.
// After the usage text of a command line CompiledFileFromArgs refused: a request that named
// nothing after the mode word returns, any other ends the run with status 1 naming its fault.
void RefuseWrongCommandLine(const std::vector<std::string>& args) {
    if (args.size() <= 1) {
        return;
    }
    size_t i = 1;
    while (i < args.size() && args[i] == "-v") {
        ++i;
    }
    if (i == args.size()) {
        FatalError("No level named after the switches");
    }
    if (args[i][0] == '-') {
        FatalError("Unknown option \"%s\"", args[i].c_str());
    }
    FatalError("More words follow the level \"%s\"", args[i].c_str());
}

std::string CompiledFileFromArgs(const std::vector<std::string>& args) {
    size_t i = 1;
    while (i < args.size() && args[i] == "-v") {
        verbose = true;
        ++i;
    }
    if (i + 1 != args.size()) {
        return "";
    }
    std::string path = AbsolutePathOfArg(args[i]);
    RemoveExtension(path);
    AddDefaultExtension(path, ".bsp");
    return path;
}

// Copies a decoded picture (RGBA rows from the top) into a page (RGB rows from the bottom of
// the picture). Only the rows and columns both have are touched: a smaller picture fills the
// page's lower-left part, a larger one gives up its right-hand columns and its top rows.
void CopyPictureIntoPage(const std::vector<unsigned char>& pixels, int width, int height,
                         uint8_t* page) {
    const int rows = std::min(height, LIGHTMAP_PAGE_SIDE);
    const int columns = std::min(width, LIGHTMAP_PAGE_SIDE);
    for (int row = 0; row < rows; ++row) {
        const unsigned char* in =
            pixels.data() + static_cast<size_t>(height - 1 - row) * static_cast<size_t>(width) * 4;
        uint8_t* out = page + static_cast<size_t>(row) * LIGHTMAP_PAGE_SIDE * 3;
        for (int column = 0; column < columns; ++column) {
            out[column * 3 + 0] = in[column * 4 + 0];
            out[column * 3 + 1] = in[column * 4 + 1];
            out[column * 3 + 2] = in[column * 4 + 2];
        }
    }
}

// Reads one page's image back; a missing one leaves the page as it was.
void ImportLightmapPage(const std::string& name, uint8_t* page) {
    PrintMessage("reading %s\n", name.c_str());
    std::vector<char> file;
    std::vector<unsigned char> pixels;
    int width = 0;
    int height = 0;
    const long length = LoadVfsFile(name, file, -1);
    if (length >= 0) {
        LoadTGA(file.data(), static_cast<size_t>(length), pixels, width, height, name);
    }
    if (pixels.empty()) {
        PrintMessage("WARNING: Unable to load image %s\n", name.c_str());
        return;
    }
    if (width != LIGHTMAP_PAGE_SIDE || height != LIGHTMAP_PAGE_SIDE) {
        PrintMessage("WARNING: Image %s is not the right size (%d, %d) != (%d, %d)\n", name.c_str(),
                     width, height, LIGHTMAP_PAGE_SIDE, LIGHTMAP_PAGE_SIDE);
    }
    CopyPictureIntoPage(pixels, width, height, page);
}

}  // namespace

std::string LightmapImageDirectory(const std::string& bspPath) {
    std::string directory = bspPath;
    RemoveExtension(directory);
    return directory;
}

std::string LightmapImageName(const std::string& directory, int page) {
    return FormatString("%s/lightmap_%03d.tga", directory.c_str(), page);
}

void WriteTGA24(const std::string& name, const uint8_t* rgb, int width, int height) {
    assert(width >= 0 && width <= 0xFFFF && height >= 0 && height <= 0xFFFF);
    const size_t pixelCount = static_cast<size_t>(width) * static_cast<size_t>(height);
    std::vector<uint8_t> bytes(TGA_HEADER_BYTES + pixelCount * 3, 0);
    // id length, colour map type and the colour map and origin fields stay 0; the descriptor
    // 0 says: no alpha bits, first stored row at the bottom
    bytes[2] = 2;
    bytes[12] = static_cast<uint8_t>(width & 0xFF);
    bytes[13] = static_cast<uint8_t>(width >> 8);
    bytes[14] = static_cast<uint8_t>(height & 0xFF);
    bytes[15] = static_cast<uint8_t>(height >> 8);
    bytes[16] = 24;
    for (size_t i = 0; i < pixelCount; ++i) {
        bytes[TGA_HEADER_BYTES + i * 3 + 0] = rgb[i * 3 + 2];
        bytes[TGA_HEADER_BYTES + i * 3 + 1] = rgb[i * 3 + 1];
        bytes[TGA_HEADER_BYTES + i * 3 + 2] = rgb[i * 3 + 0];
    }
    AtomicFileWriter writer(name, std::nothrow);
    if (writer.file() == nullptr) {
        FatalError("Unable to open %s for writing", name.c_str());
    }
    writer.Write(bytes.data(), bytes.size());
    writer.Commit();
}

void ExportLightmaps(const std::string& bspPath) {
    PrintLevel(MSG_VERBOSE, "--- ExportLightmaps ---\n");
    const std::string directory = LightmapImageDirectory(bspPath);
    if (lumpLightBytes.empty()) {
        FatalError("No lightmap data");
    }
    MakeDirectory(directory);
    for (size_t page = 0; page < PageCount(); ++page) {
        const std::string name = LightmapImageName(directory, static_cast<int>(page));
        PrintMessage("writing %s\n", name.c_str());
        WriteTGA24(name, lumpLightBytes.data() + page * LIGHTMAP_BYTES, LIGHTMAP_PAGE_SIDE,
                   LIGHTMAP_PAGE_SIDE);
    }
}

void ImportLightmaps(const std::string& bspPath) {
    PrintLevel(MSG_VERBOSE, "--- ImportLightmaps ---\n");
    const std::string directory = LightmapImageDirectory(bspPath);
    if (lumpLightBytes.empty()) {
        FatalError("No lightmap data");
    }
    MakeDirectory(directory);
    for (size_t page = 0; page < PageCount(); ++page) {
        ImportLightmapPage(LightmapImageName(directory, static_cast<int>(page)),
                           lumpLightBytes.data() + page * LIGHTMAP_BYTES);
    }
}

int RunLightmapExport(const std::vector<std::string>& args) {
    const double start = ElapsedSeconds();
    const std::string path = CompiledFileFromArgs(args);
    if (path.empty()) {
        PrintMessage("Usage: korvex -export [-v] <mapname>\n");
        RefuseWrongCommandLine(args);
        return 0;
    }
    PrintMessage("reading %s\n", path.c_str());
    LoadBSPFile(path);
    ExportLightmaps(path);
    PrintMessage("%5.0f seconds elapsed\n", ElapsedSeconds() - start);
    return 0;
}

int RunLightmapImport(const std::vector<std::string>& args) {
    const double start = ElapsedSeconds();
    const std::string path = CompiledFileFromArgs(args);
    if (path.empty()) {
        PrintMessage("Usage: korvex -import [-v] <mapname>\n");
        RefuseWrongCommandLine(args);
        return 0;
    }
    PrintMessage("reading %s\n", path.c_str());
    LoadBSPFile(path);
    // the file is written back whole: one that an engine could not load is refused, not passed on
    CheckCompiledFileNumbers(path);
    CheckSurfaceLightmapPages(path);
    ImportLightmaps(path);
    PrintMessage("writing %s\n", path.c_str());
    SaveBSPFile(path);
    PrintMessage("%5.0f seconds elapsed\n", ElapsedSeconds() - start);
    return 0;
}

}  // namespace korvex
