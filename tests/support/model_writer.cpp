/*
 * Turns plain model descriptions into MD3 bytes and ASE text, and supplies ready-made samples of
 * both. For MD3, each surface is serialized first with offsets relative to itself, then WriteMD3
 * places the surfaces one after another and writes the header with the totals. For ASE, the text
 * is written in order from materials to objects to their meshes. Counts come from the sizes of the
 * vectors, but indexes and material references are written as given, so a test can describe a
 * broken model too.
 */
#include "tests/support/model_writer.h"

#include <cstring>

#include "common/messages.h"

namespace korvex::test {
namespace {

// Copies the value as it lies in memory, so the output is little-endian on a little-endian
// machine.
void AppendBytes(std::string& out, const void* data, size_t size) {
    out.append(static_cast<const char*>(data), size);
}
void AppendInt32(std::string& out, int32_t v) { AppendBytes(out, &v, 4); }
void AppendInt16(std::string& out, int16_t v) { AppendBytes(out, &v, 2); }
void AppendFloat(std::string& out, float v) { AppendBytes(out, &v, 4); }

// A fixed 64-byte name, NUL-padded (a name of 64 characters has no NUL).
void AppendName(std::string& out, const std::string& name) {
    // Cutting and padding keep the field at 64 bytes for any name, which the fixed record sizes
    // depend on.
    std::string field = name.substr(0, 64);
    field.resize(64, '\0');
    out += field;
}

// Serializes one surface and fills `at` with offsets from the surface's own start. The offsets are
// worked out before any byte is written because the header, which comes first, already contains
// them; the blocks below must therefore follow in the same order and with the same sizes.
std::string SurfaceBytes(const Md3WriterSurface& s, Md3Layout::Surface& at) {
    const size_t verts = s.vertexes.size();
    at.shaders = md3::SURFACE_HEADER_SIZE;
    // With one shader, one triangle, three vertexes and one frame, the shaders begin at 108,
    // triangles at 176, texture coordinates at 188 and vertexes at 212, and the surface ends at
    // 236.
    at.triangles = at.shaders + s.shaders.size() * md3::SHADER_SIZE;
    at.st = at.triangles + s.triangles.size() * 12;
    at.xyzNormals = at.st + verts * 8;
    at.end = at.xyzNormals + verts * 8 * static_cast<size_t>(s.frames);

    std::string out = "KMD3";
    AppendName(out, s.name);
    AppendInt32(out, 0);  // flags
    // This is the surface's own frame count. Nothing here ties it to the model's `frames`, so a
    // test that wants them equal sets both.
    AppendInt32(out, s.frames);
    AppendInt32(out, static_cast<int32_t>(s.shaders.size()));
    AppendInt32(out, static_cast<int32_t>(verts));
    AppendInt32(out, static_cast<int32_t>(s.triangles.size()));
    // The header lists the triangle offset before the shader offset, although the shader records
    // come first in the data.
    for (size_t offset : {at.triangles, at.shaders, at.st, at.xyzNormals, at.end}) {
        AppendInt32(out, static_cast<int32_t>(offset));
    }
    for (size_t i = 0; i < s.shaders.size(); ++i) {
        AppendName(out, s.shaders[i]);
        AppendInt32(out, static_cast<int32_t>(i));
    }
    for (const auto& t : s.triangles) {
        for (int32_t index : t) {
            AppendInt32(out, index);
        }
    }
    for (const Md3WriterVertex& v : s.vertexes) {
        AppendFloat(out, v.st[0]);
        AppendFloat(out, v.st[1]);
    }
    // Vertexes are stored frame by frame, while the texture coordinates above are written once for
    // all frames. An x of 64 becomes 66 in frame 2.
    for (int32_t frame = 0; frame < s.frames; ++frame) {
        for (const Md3WriterVertex& v : s.vertexes) {
            AppendInt16(out, static_cast<int16_t>(v.xyz[0] + frame));
            AppendInt16(out, v.xyz[1]);
            AppendInt16(out, v.xyz[2]);
            // Latitude takes the high byte and longitude the low one: 64 and 64 give 0x4040. The
            // cast keeps the 16 bits even when the latitude is 128 or more.
            AppendInt16(out, static_cast<int16_t>(v.latitude << 8 | v.longitude));
        }
    }
    return out;
}

Md3WriterVertex Vertex(int16_t x, int16_t y, int16_t z, uint8_t lat, uint8_t lng, float s,
                       float t) {
    Md3WriterVertex v;
    v.xyz[0] = x;
    v.xyz[1] = y;
    v.xyz[2] = z;
    v.latitude = lat;
    v.longitude = lng;
    v.st[0] = s;
    v.st[1] = t;
    return v;
}

}  // namespace

// Builds the surfaces into `body` before the file header, because the header needs the end offset,
// which is known only once every surface has been measured.
std::string WriteMD3(const Md3WriterModel& model, Md3Layout* layout) {
    Md3Layout local;
    local.frames = md3::HEADER_SIZE;
    std::string body;
    // `cursor` is the file offset of the next surface. With one frame record the first surface
    // starts at 108 + 56 = 164.
    size_t cursor = local.frames + md3::FRAME_SIZE * static_cast<size_t>(model.frames);
    const size_t firstSurface = cursor;
    for (const Md3WriterSurface& s : model.surfaces) {
        Md3Layout::Surface at;
        std::string bytes = SurfaceBytes(s, at);
        at.start = cursor;
        // Only the reported layout is shifted to file offsets; the header inside `bytes` keeps its
        // surface-relative values. A 236-byte surface starting at 164 is reported with its end at
        // 400.
        for (size_t* field : {&at.shaders, &at.triangles, &at.st, &at.xyzNormals, &at.end}) {
            *field += cursor;
        }
        cursor += bytes.size();
        body += bytes;
        local.surfaces.push_back(at);
    }

    std::string out = "KMD3";
    AppendInt32(out, model.version);
    AppendName(out, model.name);
    AppendInt32(out, 0);  // flags
    AppendInt32(out, model.frames);
    AppendInt32(out, 0);  // tags
    AppendInt32(out, static_cast<int32_t>(model.surfaces.size()));
    AppendInt32(out, 0);  // skins
    AppendInt32(out, static_cast<int32_t>(local.frames));
    AppendInt32(out, static_cast<int32_t>(firstSurface));  // tags (none) would begin here
    AppendInt32(out, static_cast<int32_t>(firstSurface));
    AppendInt32(out, static_cast<int32_t>(cursor));
    for (int32_t f = 0; f < model.frames; ++f) {
        // Ten floats take 40 bytes and the name below 16, together the 56 of FRAME_SIZE that the
        // surface offsets were computed with.
        for (float v : {-4.0f, -4.0f, -4.0f, 4.0f, 4.0f, 4.0f, 0.0f, 0.0f, 0.0f, 7.0f}) {
            AppendFloat(out, v);
        }
        std::string name = FormatString("frame%d", f);
        name.resize(16, '\0');
        out += name;
    }
    out += body;
    if (layout != nullptr) {
        *layout = local;
    }
    return out;
}

Md3WriterModel SampleMD3(bool twoSurfaces) {
    Md3WriterModel model;
    Md3WriterSurface hull;
    hull.name = "hull";
    hull.shaders = {"models/test/hull"};
    // Positions are in 1/64 units, so 64, 128 and -192 mean 1, 2 and -3. An angle of 64 steps is a
    // quarter turn: longitude tilts the normal away from +z and latitude turns it about z, so (0,
    // 64) is +x and (64, 64) is +y.
    hull.vertexes = {Vertex(64, 0, 0, 0, 64, 0.25f, 0.5f), Vertex(0, 128, 0, 64, 64, 0.75f, 0.5f),
                     Vertex(0, 0, -192, 0, 0, 0.5f, 1.0f)};
    hull.triangles = {{0, 1, 2}};
    model.surfaces.push_back(hull);
    if (twoSurfaces) {
        Md3WriterSurface fin;
        fin.name = "fin";
        fin.shaders = {"models/test/fin"};
        fin.vertexes = {Vertex(0, 0, 64, 0, 128, 0, 0), Vertex(64, 0, 64, 0, 128, 1, 0),
                        Vertex(64, 64, 64, 0, 128, 1, 1), Vertex(0, 64, 64, 0, 128, 0, 1)};
        fin.triangles = {{0, 1, 2}, {0, 2, 3}};
        model.surfaces.push_back(fin);
    }
    return model;
}

void PokeInt32(std::string& bytes, size_t offset, int32_t value) {
    // memcpy works at any offset, aligned or not.
    std::memcpy(&bytes[offset], &value, 4);
}

int32_t PeekInt32(const std::string& bytes, size_t offset) {
    int32_t value;
    std::memcpy(&value, bytes.data() + offset, 4);
    return value;
}

// ---- ASE

namespace {

// Writes one mesh block, with `indent` put before every line so the same code serves meshes
// directly in an object and meshes nested in an animation block.
void WriteMesh(std::string& out, const AseWriterMesh& m, const char* indent) {
    out += FormatString("%s*MESH {\n", indent);
    out += FormatString("%s\t*TIMEVALUE %d\n", indent, m.timeValue);
    out += FormatString("%s\t*MESH_NUMVERTEX %zu\n", indent, m.vertexes.size());
    out += FormatString("%s\t*MESH_NUMFACES %zu\n", indent, m.faces.size());
    out += FormatString("%s\t*MESH_VERTEX_LIST {\n", indent);
    for (size_t i = 0; i < m.vertexes.size(); ++i) {
        const Vec3& v = m.vertexes[i];
        out +=
            FormatString("%s\t\t*MESH_VERTEX %5zu\t%.4f\t%.4f\t%.4f\n", indent, i, v.x, v.y, v.z);
    }
    out += FormatString("%s\t}\n%s\t*MESH_FACE_LIST {\n", indent, indent);
    for (size_t i = 0; i < m.faces.size(); ++i) {
        const auto& f = m.faces[i];
        // Only the face number and the three vertex indexes vary; edge flags, smoothing group and
        // material id are the same on every line.
        out += FormatString(
            "%s\t\t*MESH_FACE %5zu:    A: %5d B: %5d C: %5d AB:    1 BC:    1 CA:    1\t "
            "*MESH_SMOOTHING 1 \t*MESH_MTLID 0\n",
            indent, i, f[0], f[1], f[2]);
    }
    out += FormatString("%s\t}\n", indent);
    // Without texture vertexes the whole block is left out, count line included. Texture faces are
    // tested separately below, so either block can appear without the other.
    if (!m.tvertexes.empty()) {
        out += FormatString("%s\t*MESH_NUMTVERTEX %zu\n%s\t*MESH_TVERTLIST {\n", indent,
                            m.tvertexes.size(), indent);
        for (size_t i = 0; i < m.tvertexes.size(); ++i) {
            const auto& t = m.tvertexes[i];
            // Four decimals are written, so a test comparing values read back must allow for
            // rounding to 0.0001.
            out += FormatString("%s\t\t*MESH_TVERT %zu\t%.4f\t%.4f\t%.4f\n", indent, i, t[0], t[1],
                                t[2]);
        }
        out += FormatString("%s\t}\n", indent);
    }
    if (!m.tfaces.empty()) {
        out += FormatString("%s\t*MESH_NUMTVFACES %zu\n%s\t*MESH_TFACELIST {\n", indent,
                            m.tfaces.size(), indent);
        for (size_t i = 0; i < m.tfaces.size(); ++i) {
            const auto& t = m.tfaces[i];
            out += FormatString("%s\t\t*MESH_TFACE %zu\t%d\t%d\t%d\n", indent, i, t[0], t[1], t[2]);
        }
        out += FormatString("%s\t}\n", indent);
    }
    out += FormatString("%s\t*MESH_NORMALS {\n", indent);
    if (m.vertexNormals.empty()) {
        out += FormatString("%s\t\t*MESH_FACENORMAL 0\t0.0000\t0.0000\t1.0000\n", indent);
    }
    for (size_t f = 0; f < m.vertexNormals.size(); ++f) {
        out += FormatString("%s\t\t*MESH_FACENORMAL %zu\t0.0000\t0.0000\t1.0000\n", indent, f);
        for (size_t corner = 0; corner < 3; ++corner) {
            const Vec3& n = m.vertexNormals[f][corner];
            // The vertex number comes from the face with the same index. If there are more normal
            // entries than faces, 0 is written instead of reading past the end of `faces`.
            const int vertex = f < m.faces.size() ? m.faces[f][corner] : 0;
            out += FormatString("%s\t\t\t*MESH_VERTEXNORMAL %d\t%.4f\t%.4f\t%.4f\n", indent, vertex,
                                static_cast<double>(n.x), static_cast<double>(n.y), static_cast<double>(n.z));
        }
    }
    out += FormatString("%s\t}\n%s}\n", indent, indent);
}

void WriteObject(std::string& out, const AseWriterObject& o) {
    out += "*GEOMOBJECT {\n";
    out += FormatString("\t*NODE_NAME \"%s\"\n", o.name.c_str());
    out += FormatString(
        "\t*NODE_TM {\n\t\t*NODE_NAME \"%s\"\n\t\t*TM_ROW0 1.0000\t0.0000\t0.0000\n"
        "\t}\n",
        o.name.c_str());
    // An animated object holds all its meshes in one block, one tab deeper; otherwise each mesh
    // stands directly in the object.
    if (o.asAnimation) {
        out += "\t*MESH_ANIMATION {\n";
        for (const AseWriterMesh& m : o.meshes) {
            WriteMesh(out, m, "\t\t");
        }
        out += "\t}\n";
    } else {
        for (const AseWriterMesh& m : o.meshes) {
            WriteMesh(out, m, "\t");
        }
    }
    out += "\t*PROP_MOTIONBLUR 0\n\t*PROP_CASTSHADOW 1\n\t*PROP_RECVSHADOW 1\n";
    out += FormatString("\t*MATERIAL_REF %d\n}\n", o.materialRef);
}

}  // namespace

std::string WriteASE(const AseWriterModel& model) {
    std::string out = "*3DSMAX_ASCIIEXPORT\t200\n*COMMENT \"written by the korvex tests\"\n";
    out += "*SCENE {\n\t*SCENE_FILENAME \"test.max\"\n\t*SCENE_FIRSTFRAME 0\n}\n";
    out += "*MATERIAL_LIST {\n";
    out += FormatString("\t*MATERIAL_COUNT %zu\n", model.bitmaps.size());
    // A material's number is its position in `bitmaps`, and that is the number an object's
    // `materialRef` has to give. Paths go out unchanged, with backslashes not escaped.
    for (size_t i = 0; i < model.bitmaps.size(); ++i) {
        out += FormatString("\t*MATERIAL %zu {\n\t\t*MATERIAL_NAME \"material%zu\"\n", i, i);
        out += FormatString("\t\t*MAP_DIFFUSE {\n\t\t\t*MAP_NAME \"Map #%zu\"\n", i);
        out += FormatString("\t\t\t*BITMAP \"%s\"\n\t\t\t*UVW_U_OFFSET 0.0000\n\t\t}\n\t}\n",
                            model.bitmaps[i].c_str());
    }
    out += "}\n";
    for (const AseWriterObject& o : model.objects) {
        WriteObject(out, o);
    }
    return out;
}

AseWriterModel SampleASE() {
    AseWriterModel model;
    model.bitmaps = {"C:\\Games\\basez3\\textures\\Test\\Plank.TGA"};
    AseWriterObject box;
    box.name = "box01";
    AseWriterMesh mesh;
    mesh.vertexes = {Vec3{1, 2, 3}, Vec3{4, 5, 6}, Vec3{7, 8, 9}};
    mesh.tvertexes = {{0.1f, 0.25f, 0}, {0.5f, 0.75f, 0}, {1, 0, 0}};
    mesh.faces = {{0, 1, 2}};
    mesh.tfaces = {{0, 1, 2}};
    box.meshes.push_back(mesh);
    model.objects.push_back(box);
    return model;
}

namespace {

// Makes a one-mesh object of two triangles. Both wind counter-clockwise seen from above: for face
// (0, 1, 2) the edges (length, 0) and (0, width) have a cross product along +z when both sizes are
// positive.
AseWriterObject FlatRectangle(const std::string& name, int materialRef, float length, float width, float z) {
    AseWriterObject object;
    object.name = name;
    object.materialRef = materialRef;
    AseWriterMesh mesh;
    mesh.vertexes = {Vec3{0, 0, z}, Vec3{length, 0, z}, Vec3{0, width, z}, Vec3{length, width, z}};
    mesh.tvertexes = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    mesh.faces = {{0, 1, 2}, {1, 3, 2}};
    // Texture vertex i belongs to position i, so the same index triples serve both lists.
    mesh.tfaces = mesh.faces;
    object.meshes.push_back(mesh);
    return object;
}

}  // namespace

AseWriterModel PlankASE() {
    AseWriterModel model;
    model.bitmaps = {"..\\textures\\base_trim\\dark_tin2.jpg", ".\\models\\props\\trim.tga"};
    AseWriterObject plank = FlatRectangle("plank", 0, 8, 2, 0);
    // Has unit length (0.36 + 0.64 = 1) but differs from the faces' +z, so normals taken from the
    // file can be told from normals computed from the triangles.
    const Vec3 tilted{0.6f, 0, 0.8f};
    plank.meshes[0].vertexNormals = {{tilted, tilted, tilted}, {tilted, tilted, tilted}};
    model.objects.push_back(plank);
    model.objects.push_back(FlatRectangle("trim", 1, 4, 1, 1));
    return model;
}

}  // namespace korvex::test
