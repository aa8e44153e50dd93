// MD3 models for placed models ("misc_model"): the file reader and the cache of loaded models.
//
// A loaded model is a parsed view of the file, every count, offset and index already checked
// against the bytes that are there, so code that turns it into surfaces never touches the file
// layout: per surface the shader name, the triangles as vertex indexes, and frame 0's vertexes
// with positions, normals and texture coordinates decoded. A damaged file is a warning naming it
// and no model, so one broken model does not stop a compile; the per-surface vertex and triangle
// limits stay fatal.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "common/vec_math.h"

namespace korvex {

constexpr int MD3_VERSION = 15;
constexpr int MD3_MAX_VERTS = 1000;      // vertexes of one surface
constexpr int MD3_MAX_TRIANGLES = 2000;  // triangles of one surface

// One vertex of frame 0.
struct MD3Vertex {
    // The file's position divided by 64. Dividing by a power of two is exact, so turning and
    // scaling this value gives the same bits as turning and scaling the file's integers and
    // dividing by 64 afterwards.
    Vec3 xyz;
    // The packed normal with lat = high byte x 0.024543693 and lng = low byte x 0.024543693:
    // (cos lat sin lng, sin lat sin lng, cos lng), in 32-bit float, before any turn of the model.
    Vec3 normal;
    float st[2] = {};  // the file's s, t
};

// One surface: a triangle list over its own vertexes.
struct MD3Surface {
    std::string name;                 // the surface's name (not used for drawing)
    std::string shader;               // the name in the first shader record; empty when it has none
    std::vector<MD3Vertex> vertexes;  // at most MD3_MAX_VERTS
    // Three per triangle, in file order. Every index names one of `vertexes`: an index outside
    // them was replaced by 0 when the file was read (with a warning), and a surface with
    // triangles but no vertexes makes the file damaged.
    std::vector<int> indexes;
};

// One loaded model.
struct MD3Model {
    std::string name;  // the name stored in the file's header
    int numFrames = 0;
    std::vector<MD3Surface> surfaces;
};

// Reads an MD3 file of `length` bytes; `path` names it in the messages. Returns no model with
// "R_LoadMD3: %s has wrong version (%i should be %i)\n", "R_LoadMD3: %s has no frames\n" or a
// damaged-file warning. Fatal when a surface has more than MD3_MAX_VERTS or MD3_MAX_TRIANGLES.
std::unique_ptr<MD3Model> ParseMD3Buffer(const void* data, size_t length, const std::string& path);

// Loads `path` as a plain path (relative to the working directory), else the first copy the
// virtual file system holds, and reads it with ParseMD3Buffer. No model, silently, when neither
// has data (then `*notFound`, when given, is set true; false otherwise); prints "Loading model
// %s...\n" at the verbose level.
std::unique_ptr<MD3Model> R_LoadMD3(const std::string& path, bool* notFound = nullptr);

// The models one compile has loaded, by path as written (compared exactly, letter case counts),
// failures included so that a missing or broken file is tried once. Owned by the caller, which
// keeps it for the rest of the run.
struct ModelCache {
    struct Entry {
        std::string path;
        std::unique_ptr<MD3Model> model;  // null when loading failed
        bool notFound = false;            // no file of that name was found
    };
    // entries.size() distinct paths; a working table of the compile, it grows with the level
    std::vector<Entry> entries;
};

// The cached model for `path`, loading it with R_LoadMD3 the first time; null when loading
// failed, now or before, with `*notFound` (when given) telling whether no file was found. The
// model lives as long as the cache.
const MD3Model* LoadModel(ModelCache& cache, const std::string& path, bool* notFound = nullptr);

}  // namespace korvex
