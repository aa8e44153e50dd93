// Model files written by the tests themselves: MD3 binaries and ASE texts from plain
// descriptions, small sample models with a known triangle, and the MD3 field offsets that tests
// which damage a file patch.
//
// The writer states the layouts independently of the reader, so a reader that gets an offset
// wrong fails the tests instead of agreeing with itself.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/vec_math.h"

namespace korvex::test {

// ---- MD3

// Byte offsets of the fields tests patch, from the file start (header) or the surface start.
namespace md3 {
constexpr size_t HEADER_SIZE = 108;
constexpr size_t FRAME_SIZE = 56;
constexpr size_t SURFACE_HEADER_SIZE = 108;
constexpr size_t SHADER_SIZE = 68;
constexpr size_t HEADER_VERSION = 4;
constexpr size_t HEADER_NUM_FRAMES = 76;
constexpr size_t HEADER_NUM_SURFACES = 84;
constexpr size_t HEADER_OFS_FRAMES = 92;
constexpr size_t HEADER_OFS_SURFACES = 100;
constexpr size_t HEADER_OFS_END = 104;
constexpr size_t SURFACE_NUM_FRAMES = 72;
constexpr size_t SURFACE_NUM_SHADERS = 76;
constexpr size_t SURFACE_NUM_VERTS = 80;
constexpr size_t SURFACE_NUM_TRIANGLES = 84;
constexpr size_t SURFACE_OFS_TRIANGLES = 88;
constexpr size_t SURFACE_OFS_SHADERS = 92;
constexpr size_t SURFACE_OFS_ST = 96;
constexpr size_t SURFACE_OFS_XYZ_NORMALS = 100;
constexpr size_t SURFACE_OFS_END = 104;
}  // namespace md3

// One vertex as stored: position in steps of 1/64, the normal's latitude and longitude steps
// (each 2 pi / 256), texture coordinates.
struct Md3WriterVertex {
    int16_t xyz[3] = {};
    uint8_t latitude = 0;
    uint8_t longitude = 0;
    float st[2] = {};
};

struct Md3WriterSurface {
    std::string name = "surface";
    std::vector<std::string> shaders = {"models/test/skin"};
    std::vector<Md3WriterVertex> vertexes;
    std::vector<std::array<int32_t, 3>> triangles;
    // Frames of vertexes written: frame 0 as given, frame k moved by k steps along x.
    int32_t frames = 1;
};

struct Md3WriterModel {
    std::string name = "models/test/sample.md3";
    int32_t version = 15;
    int32_t frames = 1;  // frame records written
    std::vector<Md3WriterSurface> surfaces;
};

// Where the parts of a written MD3 begin, from the file start.
struct Md3Layout {
    size_t frames = 0;
    struct Surface {
        size_t start = 0;
        size_t shaders = 0;
        size_t triangles = 0;
        size_t st = 0;
        size_t xyzNormals = 0;
        size_t end = 0;
    };
    std::vector<Surface> surfaces;
};

// The file's bytes: header, frame records, then per surface its header, shader records,
// triangles, texture coordinates and vertexes, every offset and count true. Fills `layout` when
// given.
std::string WriteMD3(const Md3WriterModel& model, Md3Layout* layout = nullptr);

// The sample model: surface "hull" (shader "models/test/hull") is one triangle (0, 1, 2) over
// the vertexes (1, 0, 0), (0, 2, 0), (0, 0, -3) units with normals +x, +y, +z and st (0.25, 0.5),
// (0.75, 0.5), (0.5, 1). With `twoSurfaces`, surface "fin" (shader "models/test/fin") follows: a
// square of side 1 at z = 1 as triangles (0, 1, 2) and (0, 2, 3), normals -z, st at its corners.
Md3WriterModel SampleMD3(bool twoSurfaces = false);

// Little-endian int32 in a byte string (the caller keeps `offset + 4` inside it).
void PokeInt32(std::string& bytes, size_t offset, int32_t value);
int32_t PeekInt32(const std::string& bytes, size_t offset);

// ---- ASE

// One mesh as a modeller writes it: vertexes X Y Z, texture vertexes U V W, faces and texture
// faces a b c (before the reader's axis and winding conversion).
struct AseWriterMesh {
    int timeValue = 0;
    std::vector<Vec3> vertexes;
    std::vector<std::array<float, 3>> tvertexes;
    std::vector<std::array<int, 3>> faces;
    std::vector<std::array<int, 3>> tfaces;
    // Per face the normals of its corners a, b, c as written; empty: the normals block holds
    // one face normal and no vertex normals.
    std::vector<std::array<Vec3, 3>> vertexNormals;
};

struct AseWriterObject {
    std::string name = "object";
    int materialRef = 0;
    std::vector<AseWriterMesh> meshes;
    bool asAnimation = false;  // the meshes inside one "*MESH_ANIMATION" instead of one by one
};

struct AseWriterModel {
    std::vector<std::string> bitmaps;  // one material per bitmap path, as written in the file
    std::vector<AseWriterObject> objects;
};

// The model as ASE text with the usual sections (export line, comment, scene, material list,
// geometry objects with transforms, normals and properties), face lines with their edge flags.
std::string WriteASE(const AseWriterModel& model);

// The sample ASE model: one material "C:\Games\basez3\textures\Test\Plank.TGA" and object
// "box01" with one frame: vertexes (1, 2, 3), (4, 5, 6), (7, 8, 9), texture vertexes (0.1, 0.25,
// 0), (0.5, 0.75, 0), (1, 0, 0) and face and texture face (0, 1, 2).
AseWriterModel SampleASE();

// A plank model laid along the file's X axis, as model packs write them (relative bitmap paths):
// object "plank" (material 0, "..\textures\base_trim\dark_tin2.jpg") is the rectangle 0..8 x
// 0..2 at z = 0, object "trim" (material 1, ".\models\props\trim.tga") the rectangle 0..4 x
// 0..1 at z = 1; each is two faces (0, 1, 2) and (1, 3, 2) over its corners (0, 0), (L, 0),
// (0, W), (L, W), wound to face +z. Every corner of "plank" has the vertex normal (0.6, 0, 0.8);
// "trim" has no vertex normals.
AseWriterModel PlankASE();

}  // namespace korvex::test
