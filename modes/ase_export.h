// The "-exportase" mode: the geometry of a compiled map written as an ASE text model, one object
// per planar and triangle-soup surface of every model (world first), patches and flares left out.
//
// Reads lumpModels, lumpDrawSurfaces, lumpDrawVerts, lumpDrawIndexes and lumpShaders; writes none.
// The model holds a material list with one material per shader of the file, in shader order,
// each naming its shader by a bitmap path under the game's base directory, so that reading the
// model back gives every object its surface's shader.
#pragma once

#include <string>
#include <vector>

#include "common/bsp_file.h"
#include "common/vec_math.h"

namespace korvex {

// The mode: arguments ["-exportase", "-v"..., bspfile]. Loads the compiled file (the name's
// extension, if any, replaced by ".bsp") and writes the model beside it. Fatal "Usage:
// -exportase [-v] bspfile" unless exactly one name follows the switches.
void RunAseExport(const std::vector<std::string>& args);

// Writes the lump tables in memory as "<path without extension>.ase", named after `bspPath`,
// through a temporary file renamed over the target. Fatal "Open failed on %s\n" when it cannot
// be created, and a message naming the model or surface whose ranges leave their tables.
void WriteAseFromCompiledMap(const std::string& bspPath);

// Appends the object of one surface (placed at `origin`) to `out` and advances `objectNumber`,
// which names it "model%d"; a surface that is neither planar nor a triangle soup adds nothing.
// The surface's vertex and index ranges must have been checked against their tables.
void WriteAseSurface(std::string& out, const BSPDrawSurface& surface, const Vec3& origin,
                     int& objectNumber);

}  // namespace korvex
