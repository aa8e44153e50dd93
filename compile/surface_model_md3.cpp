#include "compile/surface_model_md3.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "common/messages.h"
#include "common/util.h"
#include "common/vfs.h"

namespace korvex {
namespace {

// ---- the file layout (little-endian; a surface's offsets count from the surface's start)

constexpr int64_t MD3_NAME_CHARS = 64;
constexpr int64_t MD3_HEADER_SIZE = 108;
constexpr int64_t MD3_FRAME_SIZE = 56;
constexpr int64_t MD3_SURFACE_HEADER_SIZE = 108;
constexpr int64_t MD3_SHADER_SIZE = 68;  // name, then an index
constexpr int64_t MD3_TRIANGLE_SIZE = 12;
constexpr int64_t MD3_ST_SIZE = 8;
constexpr int64_t MD3_XYZ_NORMAL_SIZE = 8;  // x, y, z, packed normal: four int16

// header fields
constexpr int64_t HEADER_VERSION = 4;
constexpr int64_t HEADER_NAME = 8;
constexpr int64_t HEADER_NUM_FRAMES = 76;
constexpr int64_t HEADER_NUM_SURFACES = 84;
constexpr int64_t HEADER_OFS_FRAMES = 92;
constexpr int64_t HEADER_OFS_SURFACES = 100;

// surface fields
constexpr int64_t SURFACE_NAME = 4;
constexpr int64_t SURFACE_NUM_FRAMES = 72;
constexpr int64_t SURFACE_NUM_SHADERS = 76;
constexpr int64_t SURFACE_NUM_VERTS = 80;
constexpr int64_t SURFACE_NUM_TRIANGLES = 84;
constexpr int64_t SURFACE_OFS_TRIANGLES = 88;
constexpr int64_t SURFACE_OFS_SHADERS = 92;
constexpr int64_t SURFACE_OFS_ST = 96;
constexpr int64_t SURFACE_OFS_XYZ_NORMALS = 100;
constexpr int64_t SURFACE_OFS_END = 104;

constexpr float MD3_NORMAL_STEP = 0.024543693f;  // 2 pi / 256 radians

// The file's bytes with range-checked reads. Offsets and counts come from the file, so they
// are taken as signed 64-bit values: no sum or product of them can wrap.
struct Md3Bytes {
    const unsigned char* data = nullptr;
    int64_t length = 0;

    // True when `count` records of `size` bytes starting at `start` lie inside the file.
    bool Holds(int64_t start, int64_t count, int64_t size) const {
        return start >= 0 && count >= 0 && start <= length && count * size <= length - start;
    }
    int32_t Int(int64_t at) const { return ReadLittleInt32(data + at); }
    int16_t Short(int64_t at) const { return ReadLittleInt16(data + at); }
    float Float(int64_t at) const {
        float value;
        std::memcpy(&value, data + at, 4);
        return FloatFromLittleEndian(value);
    }
    // A fixed 64-byte name, up to its first NUL (it need not have one).
    std::string Name(int64_t at) const {
        const char* text = reinterpret_cast<const char*>(data + at);
        return std::string(text, strnlen(text, static_cast<size_t>(MD3_NAME_CHARS)));
    }
};

// What a surface header says; offsets already made absolute.
struct SurfaceHeader {
    int64_t start = 0;
    int32_t numFrames = 0;
    int32_t numShaders = 0;
    int32_t numVerts = 0;
    int32_t numTriangles = 0;
    int64_t triangles = 0;
    int64_t shaders = 0;
    int64_t st = 0;
    int64_t xyzNormals = 0;
    int32_t ofsEnd = 0;
};

SurfaceHeader ReadSurfaceHeader(const Md3Bytes& file, int64_t start) {
    SurfaceHeader h;
    h.start = start;
    h.numFrames = file.Int(start + SURFACE_NUM_FRAMES);
    h.numShaders = file.Int(start + SURFACE_NUM_SHADERS);
    h.numVerts = file.Int(start + SURFACE_NUM_VERTS);
    h.numTriangles = file.Int(start + SURFACE_NUM_TRIANGLES);
    h.triangles = start + file.Int(start + SURFACE_OFS_TRIANGLES);
    h.shaders = start + file.Int(start + SURFACE_OFS_SHADERS);
    h.st = start + file.Int(start + SURFACE_OFS_ST);
    h.xyzNormals = start + file.Int(start + SURFACE_OFS_XYZ_NORMALS);
    h.ofsEnd = file.Int(start + SURFACE_OFS_END);
    return h;
}

// Why a surface's tables cannot be read, or "" when they all lie inside the file and after the
// surface's header. Empty tables are not looked at: their offsets are never followed.
std::string SurfaceDamage(const Md3Bytes& file, const SurfaceHeader& h, int index) {
    if (h.numVerts < 0 || h.numTriangles < 0 || h.numShaders < 0 || h.numFrames < 0) {
        return FormatString("surface %i has a negative count", index);
    }
    // Invalid indexes fall back to vertex 0, which a surface without vertexes does not have.
    if (h.numTriangles > 0 && h.numVerts == 0) {
        return FormatString("surface %i has triangles but no vertexes", index);
    }
    struct Table {
        const char* what;
        int64_t start;
        int64_t count;
        int64_t size;
    };
    // In the order they usually follow the header. Only frame 0 of the vertexes is read, but
    // every frame the surface claims must be there.
    const int64_t xyzFrames = h.numFrames > 1 ? h.numFrames : 1;
    const Table tables[] = {
        {"shaders", h.shaders, h.numShaders, MD3_SHADER_SIZE},
        {"triangles", h.triangles, h.numTriangles, MD3_TRIANGLE_SIZE},
        {"texture coordinates", h.st, h.numVerts, MD3_ST_SIZE},
        {"vertexes", h.xyzNormals, h.numVerts * xyzFrames, MD3_XYZ_NORMAL_SIZE},
    };
    for (const Table& t : tables) {
        if (t.count == 0) {
            continue;
        }
        if (t.start < h.start + MD3_SURFACE_HEADER_SIZE) {
            return FormatString("the %s of surface %i overlap its header", t.what, index);
        }
        if (!file.Holds(t.start, t.count, t.size)) {
            return FormatString("the %s of surface %i run past the end of the file", t.what, index);
        }
    }
    return std::string();
}

MD3Vertex ReadVertex(const Md3Bytes& file, const SurfaceHeader& h, int i) {
    MD3Vertex v;
    const int64_t at = h.xyzNormals + static_cast<int64_t>(i) * MD3_XYZ_NORMAL_SIZE;
    v.xyz = Vec3{file.Short(at) / 64.0f, file.Short(at + 2) / 64.0f, file.Short(at + 4) / 64.0f};
    const uint16_t packed = static_cast<uint16_t>(file.Short(at + 6));
    const float lat = static_cast<float>(packed >> 8) * MD3_NORMAL_STEP;
    const float lng = static_cast<float>(packed & 0xff) * MD3_NORMAL_STEP;
    v.normal = Vec3{std::cos(lat) * std::sin(lng), std::sin(lat) * std::sin(lng), std::cos(lng)};
    const int64_t stAt = h.st + static_cast<int64_t>(i) * MD3_ST_SIZE;
    v.st[0] = file.Float(stAt);
    v.st[1] = file.Float(stAt + 4);
    return v;
}

// Reads a surface whose tables have been checked; an index outside the vertexes becomes 0.
MD3Surface ReadSurface(const Md3Bytes& file, const SurfaceHeader& h, const std::string& path) {
    MD3Surface surface;
    surface.name = file.Name(h.start + SURFACE_NAME);
    if (h.numShaders > 0) {
        surface.shader = file.Name(h.shaders);
    }
    surface.vertexes.reserve(static_cast<size_t>(h.numVerts));
    for (int i = 0; i < h.numVerts; ++i) {
        surface.vertexes.push_back(ReadVertex(file, h, i));
    }
    surface.indexes.resize(static_cast<size_t>(h.numTriangles) * 3);
    for (size_t i = 0; i < surface.indexes.size(); ++i) {
        int index = file.Int(h.triangles + static_cast<int64_t>(i) * 4);
        if (index < 0 || index >= h.numVerts) {
            PrintMessage("WARNING: MD3 %s has invalid index %d\n", path.c_str(), index);
            index = 0;
        }
        surface.indexes[i] = index;
    }
    return surface;
}

// Why the header's own tables cannot be read, or "" when they can.
std::string HeaderDamage(const Md3Bytes& file, int32_t numFrames) {
    const int64_t frames = file.Int(HEADER_OFS_FRAMES);
    if (frames < MD3_HEADER_SIZE) {
        return "the frames overlap the header";
    }
    if (!file.Holds(frames, numFrames, MD3_FRAME_SIZE)) {
        return "the frames run past the end of the file";
    }
    if (file.Int(HEADER_NUM_SURFACES) < 0) {
        return "the surface count is negative";
    }
    return std::string();
}

// Reads every surface, following each one's end offset to the next. Returns why the file is
// damaged, or "" with `model` filled.
std::string ReadSurfaces(const Md3Bytes& file, const std::string& path, MD3Model& model) {
    const int32_t numSurfaces = file.Int(HEADER_NUM_SURFACES);
    int64_t start = file.Int(HEADER_OFS_SURFACES);
    for (int s = 0; s < numSurfaces; ++s) {
        if (start < MD3_HEADER_SIZE) {
            return FormatString("surface %i overlaps the header", s);
        }
        if (!file.Holds(start, 1, MD3_SURFACE_HEADER_SIZE)) {
            return FormatString("surface %i runs past the end of the file", s);
        }
        const SurfaceHeader h = ReadSurfaceHeader(file, start);
        if (h.numVerts > MD3_MAX_VERTS) {
            FatalError("R_LoadMD3: %s has more than %i verts on a surface (%i)", path.c_str(),
                       MD3_MAX_VERTS, h.numVerts);
        }
        if (static_cast<int64_t>(h.numTriangles) * 3 > MD3_MAX_TRIANGLES * 3) {
            FatalError("R_LoadMD3: %s has more than %i triangles on a surface (%i)", path.c_str(),
                       MD3_MAX_TRIANGLES, h.numTriangles);
        }
        std::string damage = SurfaceDamage(file, h, s);
        if (!damage.empty()) {
            return damage;
        }
        model.surfaces.push_back(ReadSurface(file, h, path));
        // The next surface must begin after this one's header, so the walk always moves on.
        if (s + 1 < numSurfaces && h.ofsEnd < MD3_SURFACE_HEADER_SIZE) {
            return FormatString("surface %i ends inside its header", s);
        }
        start += h.ofsEnd;
    }
    return std::string();
}

}  // namespace

std::unique_ptr<MD3Model> ParseMD3Buffer(const void* data, size_t length, const std::string& path) {
    Md3Bytes file;
    file.data = static_cast<const unsigned char*>(data);
    file.length = static_cast<int64_t>(length);
    std::string damage;
    if (!file.Holds(0, 1, MD3_HEADER_SIZE)) {
        damage = "the header is cut short";
    } else {
        const int32_t version = file.Int(HEADER_VERSION);
        if (version != MD3_VERSION) {
            PrintMessage("R_LoadMD3: %s has wrong version (%i should be %i)\n", path.c_str(),
                         version, MD3_VERSION);
            return nullptr;
        }
        const int32_t numFrames = file.Int(HEADER_NUM_FRAMES);
        if (numFrames < 1) {
            PrintMessage("R_LoadMD3: %s has no frames\n", path.c_str());
            return nullptr;
        }
        auto model = std::make_unique<MD3Model>();
        model->name = file.Name(HEADER_NAME);
        model->numFrames = numFrames;
        damage = HeaderDamage(file, numFrames);
        if (damage.empty()) {
            damage = ReadSurfaces(file, path, *model);
        }
        if (damage.empty()) {
            return model;
        }
    }
    PrintMessage("WARNING: R_LoadMD3: %s is damaged (%s); the model is skipped\n", path.c_str(),
                 damage.c_str());
    return nullptr;
}

std::unique_ptr<MD3Model> R_LoadMD3(const std::string& path, bool* notFound) {
    PrintLevel(MSG_VERBOSE, "Loading model %s...\n", path.c_str());
    std::vector<char> bytes;
    long length = LoadVfsFile(path, bytes, -1);
    if (length <= 0) {
        length = LoadVfsFile(path, bytes, 0);
    }
    if (notFound != nullptr) {
        *notFound = length <= 0;
    }
    if (length <= 0) {
        return nullptr;
    }
    return ParseMD3Buffer(bytes.data(), static_cast<size_t>(length), path);
}

const MD3Model* LoadModel(ModelCache& cache, const std::string& path, bool* notFound) {
    for (const ModelCache::Entry& entry : cache.entries) {
        if (entry.path == path) {
            if (notFound != nullptr) {
                *notFound = entry.notFound;
            }
            return entry.model.get();
        }
    }
    ModelCache::Entry& entry = cache.entries.emplace_back();
    entry.path = path;
    entry.model = R_LoadMD3(path, &entry.notFound);
    if (notFound != nullptr) {
        *notFound = entry.notFound;
    }
    return entry.model.get();
}

}  // namespace korvex
