// Lightmap pages out to TGA images and back: "-export" writes one 128 x 128 picture per page of
// the lightmaps lump so it can be edited in any paint program, "-import" reads the pictures back
// into the pages and rewrites the compiled file.
//
// Reads and writes lumpLightBytes (whole pages only; a partial page at the end is kept as it is).
// A page's row 0 is the bottom row of its picture, so an exported image read back unchanged
// restores its page byte for byte.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvex {

constexpr int LIGHTMAP_PAGE_SIDE = 128;  // luxels per row and rows per page

// The directory the page images of compiled file `bspPath` live in: the path without its
// extension ("maps/room.bsp" gives "maps/room").
std::string LightmapImageDirectory(const std::string& bspPath);

// The image of page `page` in `directory`: "%s/lightmap_%03d.tga".
std::string LightmapImageName(const std::string& directory, int page);

// Writes `width` x `height` pixels of red, green, blue (rows in the given order) as an
// uncompressed 24-bit TGA whose first stored row is the first given, through a temporary file
// renamed over the target. Fatal "Unable to open %s for writing".
void WriteTGA24(const std::string& name, const uint8_t* rgb, int width, int height);

// Writes every whole page of the lightmaps lump in memory as an image in the directory of
// `bspPath`, creating the directory. Fatal "No lightmap data" when the lump is empty. The light
// stage calls this at the end of a run given "-export".
void ExportLightmaps(const std::string& bspPath);

// Reads every page's image back into the lightmaps lump in memory. A missing image warns and
// keeps its page; one of another size than 128 x 128 warns and fills only the part of the page
// both cover (counted from the picture's bottom-left corner). Fatal "No lightmap data" when the
// lump is empty, and the image reader's message for an image it cannot decode.
void ImportLightmaps(const std::string& bspPath);

// The "-export" mode: arguments ["-export", "-v"..., mapname]. Loads the compiled file and
// exports its pages. For any other shape prints the usage line, then returns 0 when nothing
// followed the mode word and is fatal (status 1) naming the fault otherwise. Returns 0.
int RunLightmapExport(const std::vector<std::string>& args);

// The "-import" mode, shaped as "-export": loads the compiled file, imports its pages and saves
// it (atomically, so a failure part way leaves the file as it was). Returns 0.
int RunLightmapImport(const std::vector<std::string>& args);

}  // namespace korvex
