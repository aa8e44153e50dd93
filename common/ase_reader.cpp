#include "common/ase_reader.h"

#include <array>
#include <climits>
#include <cstdlib>
#include <utility>

#include "common/messages.h"
#include "common/util.h"
#include "common/vfs.h"

namespace korvex {
namespace {

// One frame of an object as the file gives it, already in the engine's axes and winding.
struct ASEMesh {
    int numFaces = 0;
    int numVertexes = 0;
    int numTVertexes = 0;
    int timeValue = 0;
    std::vector<Vec3> vertexes;                   // sized by "*MESH_NUMVERTEX" when its list starts
    std::vector<std::array<float, 2>> tvertexes;  // s, t
    std::vector<std::array<int, 3>> faces;        // vertex indexes
    std::vector<std::array<int, 3>> tfaces;       // texture vertex indexes
    // "*MESH_VERTEXNORMAL" of every face corner, in the file's corner order (a, b, c) and
    // already in the engine's axes; a corner the file gives none keeps hasNormal false.
    std::vector<std::array<Vec3, 3>> normals;
    std::vector<std::array<bool, 3>> hasNormal;
};

// One "*GEOMOBJECT": its frames are its meshes, in file order.
struct ASEObject {
    std::string name;
    int materialRef = 0;
    bool sawMeshAnimation = false;
    std::vector<ASEMesh> meshes;  // meshes.size() is the frame count, below MAX_ASE_FRAMES
};

// Everything one read holds; ASE_ReadFile starts it afresh.
struct AseReader {
    std::string path;
    std::vector<char> text;
    size_t length = 0;
    size_t position = 0;
    std::string token;
    // Set when the byte that ended the last token was a line end, so that a rest-of-line read
    // right after it finds the line already over instead of taking the next one.
    bool tokenEndedLine = true;
    bool verboseNotes = false;
    bool grabAnimations = false;
    // Material names by number; "*MATERIAL_COUNT" starts the numbering over, so a name may stay
    // behind from an earlier list.
    std::vector<std::string> materials;
    int materialCount = 0;           // the number the next "*MATERIAL" gets
    std::vector<ASEObject> objects;  // the kept objects
};

AseReader& Reader() {
    static AseReader reader;
    return reader;
}

// ---- tokens

// Blanks are the bytes whose signed value is 32 or less, so the bytes 128-255 too.
bool IsBlank(char c) { return static_cast<signed char>(c) <= 32; }
bool IsLineEnd(char c) { return c == '\n' || c == '\r'; }

// Reads the next blank-separated token into ase.token; false at the end of the text. The byte
// that ends a token is consumed with it.
bool GetToken(AseReader& ase) {
    ase.token.clear();
    while (ase.position < ase.length && IsBlank(ase.text[ase.position])) {
        ++ase.position;
    }
    if (ase.position >= ase.length) {
        return false;
    }
    while (ase.position < ase.length && !IsBlank(ase.text[ase.position])) {
        ase.token += ase.text[ase.position++];
    }
    ase.tokenEndedLine = ase.position >= ase.length || IsLineEnd(ase.text[ase.position]);
    if (ase.position < ase.length) {
        ++ase.position;
    }
    return true;
}

// Reads what is left of the current line, blanks included, into ase.token (empty when the line
// is already over). A line that ends right after the last token must not swallow the next line.
void GetRestOfLine(AseReader& ase) {
    ase.token.clear();
    if (ase.tokenEndedLine) {
        return;
    }
    while (ase.position < ase.length && IsBlank(ase.text[ase.position]) &&
           !IsLineEnd(ase.text[ase.position])) {
        ++ase.position;
    }
    while (ase.position < ase.length && !IsLineEnd(ase.text[ase.position])) {
        ase.token += ase.text[ase.position++];
    }
    if (ase.position < ase.length) {
        ++ase.position;
    }
    ase.tokenEndedLine = true;
}

// The next token as a decimal integer (clamped to the int range); 0 when it is not a number.
int GetInt(AseReader& ase) {
    GetToken(ase);
    long value = std::strtol(ase.token.c_str(), nullptr, 10);
    if (value > INT_MAX) {
        return INT_MAX;
    }
    if (value < INT_MIN) {
        return INT_MIN;
    }
    return static_cast<int>(value);
}

// The next token as a float; 0 when it is not a number.
float GetFloat(AseReader& ase) {
    GetToken(ase);
    return std::strtof(ase.token.c_str(), nullptr);
}

// A count that sizes a table: no file can list more entries than it has bytes, and a negative
// count would size nothing, so both are a damaged file.
int GetCount(AseReader& ase, const char* keyword) {
    int count = GetInt(ase);
    if (count < 0 || static_cast<size_t>(count) > ase.length) {
        FatalError("Bad %s count %i in '%s'", keyword, count, ase.path.c_str());
    }
    return count;
}

// ---- blocks

// Reads a brace block: "{" and "}" keep the depth, every other token goes to `handler`, which
// may read further tokens itself. The "}" that brings the depth back from 1 ends the block.
template <typename Handler>
void ParseBlock(AseReader& ase, Handler&& handler) {
    int depth = 0;
    while (GetToken(ase)) {
        if (ase.token == "}") {
            if (depth == 1) {
                return;
            }
            if (--depth < 0) {
                FatalError("Unexpected '}'");
            }
        } else if (ase.token == "{") {
            ++depth;
        } else {
            handler(std::string(ase.token));
        }
    }
}

void SkipBlock(AseReader& ase) {
    ParseBlock(ase, [](const std::string&) {});
}

void VerboseNote(const AseReader& ase, const char* text) {
    if (ase.verboseNotes) {
        PrintMessage("%s", text);
    }
}

// ---- materials

// The game directories a bitmap path may run through: the registered game paths, then the
// active profile's base directory; lower case with "/" around them.
std::vector<std::string> GameDirectoryMarkers() {
    std::vector<std::string> names = gamePaths;
    names.emplace_back(activeGame->baseGameDir);
    std::vector<std::string> markers;
    for (const std::string& name : names) {
        std::string lower = LowerCase(name);
        while (!lower.empty() && lower.back() == '/') {
            lower.pop_back();
        }
        if (!lower.empty()) {
            markers.push_back("/" + lower + "/");
        }
    }
    return markers;
}

// The shader name of a "*BITMAP" path: unquoted, "/" separators, lower case, and what follows
// the first game directory in it (a path that begins with the directory counts too); without a
// game directory, a relative path into "textures/" or "models/".
std::string MaterialNameFromBitmap(std::string path) {
    if (!path.empty() && path[0] == '"') {
        path.erase(0, 1);
    }
    path = path.substr(0, path.find('"'));
    for (char& c : path) {
        if (c == '\\') {
            c = '/';
        }
    }
    path = LowerCase(path);
    const std::string searched = "/" + path;
    for (const std::string& marker : GameDirectoryMarkers()) {
        size_t at = searched.find(marker);
        if (at != std::string::npos) {
            return searched.substr(at + marker.size());
        }
    }
    // A path relative to the model ("../textures/..."), as model packs write them: without its
    // leading "../" and "./" parts it names the shader the absolute path would.
    std::string relative = path;
    while (relative.compare(0, 3, "../") == 0 || relative.compare(0, 2, "./") == 0) {
        relative.erase(0, relative[1] == '.' ? 3 : 2);
    }
    if (relative.compare(0, 9, "textures/") == 0 || relative.compare(0, 7, "models/") == 0) {
        return relative;
    }
    PrintMessage("WARNING: illegal material name '%s'\n", path.c_str());
    return FormatString("(not converted: '%s')", path.c_str());
}

void ParseMaterial(AseReader& ase) {
    const size_t slot = static_cast<size_t>(ase.materialCount);
    if (ase.materials.size() <= slot) {
        ase.materials.resize(slot + 1);
    }
    ParseBlock(ase, [&](const std::string& token) {
        if (token != "*MAP_DIFFUSE") {
            return;
        }
        ParseBlock(ase, [&](const std::string& inner) {
            if (inner == "*BITMAP") {
                GetToken(ase);
                ase.materials[slot] = MaterialNameFromBitmap(ase.token);
            }
        });
    });
    if (ase.verboseNotes) {
        PrintMessage("..material %d ", ase.materialCount);
    }
    ++ase.materialCount;
}

void ParseMaterialList(AseReader& ase) {
    ParseBlock(ase, [&](const std::string& token) {
        if (token == "*MATERIAL_COUNT") {
            GetInt(ase);  // only the list's own entries count
            if (ase.verboseNotes) {
                PrintMessage("..num materials: %s\n", ase.token.c_str());
            }
            ase.materialCount = 0;
        } else if (token == "*MATERIAL") {
            ParseMaterial(ase);
        }
    });
}

// ---- meshes

void ParseVertexList(AseReader& ase, ASEMesh& mesh) {
    VerboseNote(ase, ".....parsing MESH_VERTEX_LIST\n");
    mesh.vertexes.assign(static_cast<size_t>(mesh.numVertexes), Vec3{});
    size_t current = 0;
    ParseBlock(ase, [&](const std::string& token) {
        if (token != "*MESH_VERTEX") {
            FatalError("Unknown token '%s' while parsing MESH_VERTEX_LIST", token.c_str());
        }
        GetToken(ase);  // the entry's own index is not used: entries fill the list in order
        float x = GetFloat(ase);
        float y = GetFloat(ase);
        float z = GetFloat(ase);
        if (current >= mesh.vertexes.size()) {
            FatalError("pMesh->currentVertex >= pMesh->numVertexes");
        }
        mesh.vertexes[current++] = Vec3{-y, x, z};
    });
}

void ParseTVertexList(AseReader& ase, ASEMesh& mesh) {
    VerboseNote(ase, ".....parsing MESH_TVERTLIST\n");
    mesh.tvertexes.assign(static_cast<size_t>(mesh.numTVertexes), std::array<float, 2>{});
    size_t current = 0;
    ParseBlock(ase, [&](const std::string& token) {
        if (token != "*MESH_TVERT") {
            FatalError("Unknown token '%s' while parsing MESH_TVERTLIST", token.c_str());
        }
        GetToken(ase);
        float u = GetFloat(ase);
        float v = GetFloat(ase);
        GetToken(ase);  // w
        // The entry is refused before it would be stored one past the list's end.
        if (current >= mesh.tvertexes.size()) {
            FatalError("pMesh->currentVertex > pMesh->numTVertexes");
        }
        mesh.tvertexes[current++] = {u, 1.0f - v};
    });
}

void ParseFaceList(AseReader& ase, ASEMesh& mesh) {
    VerboseNote(ase, ".....parsing MESH_FACE_LIST\n");
    mesh.faces.assign(static_cast<size_t>(mesh.numFaces), std::array<int, 3>{});
    size_t current = 0;
    ParseBlock(ase, [&](const std::string& token) {
        if (token != "*MESH_FACE") {
            FatalError("Unknown token '%s' while parsing MESH_FACE_LIST", token.c_str());
        }
        GetToken(ase);  // index
        GetToken(ase);  // "A:"
        int a = GetInt(ase);
        GetToken(ase);  // "B:"
        int b = GetInt(ase);
        GetToken(ase);  // "C:"
        int c = GetInt(ase);
        GetRestOfLine(ase);  // edge flags, smoothing group, material id
        if (current >= mesh.faces.size()) {
            FatalError("More MESH_FACE entries than MESH_NUMFACES in '%s'", ase.path.c_str());
        }
        mesh.faces[current++] = {a, c, b};
    });
}

void ParseTFaceList(AseReader& ase, ASEMesh& mesh) {
    VerboseNote(ase, ".....parsing MESH_TFACE_LIST\n");
    mesh.tfaces.assign(static_cast<size_t>(mesh.numFaces), std::array<int, 3>{});
    size_t current = 0;
    ParseBlock(ase, [&](const std::string& token) {
        if (token != "*MESH_TFACE") {
            FatalError("Unknown token '%s' in MESH_TFACE", token.c_str());
        }
        GetToken(ase);  // index
        int a = GetInt(ase);
        int b = GetInt(ase);
        int c = GetInt(ase);
        if (current >= mesh.tfaces.size()) {
            FatalError("More MESH_TFACE entries than MESH_NUMFACES in '%s'", ase.path.c_str());
        }
        mesh.tfaces[current++] = {a, c, b};
    });
}

// The normals block: each "*MESH_FACENORMAL" f starts face f, and the "*MESH_VERTEXNORMAL"
// entries after it are its corners a, b, c in that order. The face normal itself is not kept: a
// corner without a normal of its own takes its triangle's. Normals only shade, so entries that
// name no face or corner of the mesh are passed over rather than failing the model.
void ParseNormals(AseReader& ase, ASEMesh& mesh) {
    mesh.normals.assign(static_cast<size_t>(mesh.numFaces), std::array<Vec3, 3>{});
    mesh.hasNormal.assign(static_cast<size_t>(mesh.numFaces), std::array<bool, 3>{});
    int face = -1;
    int corner = 0;
    ParseBlock(ase, [&](const std::string& token) {
        if (token == "*MESH_FACENORMAL") {
            face = GetInt(ase);
            corner = 0;
            GetRestOfLine(ase);
        } else if (token == "*MESH_VERTEXNORMAL") {
            GetToken(ase);  // the vertex's index: the corners come in the face's order
            float x = GetFloat(ase);
            float y = GetFloat(ase);
            float z = GetFloat(ase);
            const Vec3 normal{-y, x, z};
            // a zero normal faces nowhere: the corner takes its triangle's instead
            if (face >= 0 && face < mesh.numFaces && corner < 3 && Vec3Length(normal) > 0) {
                mesh.normals[static_cast<size_t>(face)][static_cast<size_t>(corner)] = normal;
                mesh.hasNormal[static_cast<size_t>(face)][static_cast<size_t>(corner)] = true;
            }
            ++corner;
        }
    });
}

void ParseMeshToken(AseReader& ase, ASEMesh& mesh, const std::string& token) {
    if (token == "*TIMEVALUE") {
        mesh.timeValue = GetInt(ase);
        if (ase.verboseNotes) {
            PrintMessage(".....timevalue: %d\n", mesh.timeValue);
        }
    } else if (token == "*MESH_NUMVERTEX") {
        mesh.numVertexes = GetCount(ase, "MESH_NUMVERTEX");
        if (ase.verboseNotes) {
            PrintMessage(".....TIMEVALUE: %d\n", mesh.timeValue);
            PrintMessage(".....num vertexes: %d\n", mesh.numVertexes);
        }
    } else if (token == "*MESH_NUMFACES") {
        mesh.numFaces = GetCount(ase, "MESH_NUMFACES");
        if (ase.verboseNotes) {
            PrintMessage(".....num faces: %d\n", mesh.numFaces);
        }
    } else if (token == "*MESH_NUMTVFACES") {
        if (GetInt(ase) != mesh.numFaces) {
            FatalError("MESH_NUMTVFACES != MESH_NUMFACES");
        }
    } else if (token == "*MESH_NUMTVERTEX") {
        mesh.numTVertexes = GetCount(ase, "MESH_NUMTVERTEX");
        if (ase.verboseNotes) {
            PrintMessage(".....num tvertexes: %d\n", mesh.numTVertexes);
        }
    } else if (token == "*MESH_VERTEX_LIST") {
        ParseVertexList(ase, mesh);
    } else if (token == "*MESH_TVERTLIST") {
        ParseTVertexList(ase, mesh);
    } else if (token == "*MESH_FACE_LIST") {
        ParseFaceList(ase, mesh);
    } else if (token == "*MESH_TFACELIST") {
        ParseTFaceList(ase, mesh);
    } else if (token == "*MESH_NORMALS") {
        ParseNormals(ase, mesh);
    }
}

// Every index a polyset will follow must name an entry the mesh has, and the face lists must
// hold the faces the mesh declares: the counts and lists may come in any order in the text.
void ValidateMesh(const AseReader& ase, const ASEMesh& mesh) {
    const char* path = ase.path.c_str();
    if (mesh.faces.size() != static_cast<size_t>(mesh.numFaces)) {
        FatalError("MESH_NUMFACES is %i but the face list holds %zu in '%s'", mesh.numFaces,
                   mesh.faces.size(), path);
    }
    const bool textured = !mesh.tvertexes.empty() && !mesh.tfaces.empty();
    if (textured && mesh.tfaces.size() != mesh.faces.size()) {
        FatalError("MESH_NUMFACES is %i but the texture face list holds %zu in '%s'", mesh.numFaces,
                   mesh.tfaces.size(), path);
    }
    for (size_t f = 0; f < mesh.faces.size(); ++f) {
        for (int corner = 0; corner < 3; ++corner) {
            int v = mesh.faces[f][static_cast<size_t>(corner)];
            if (v < 0 || static_cast<size_t>(v) >= mesh.vertexes.size()) {
                FatalError("Face %zu uses vertex %i of %zu in '%s'", f, v, mesh.vertexes.size(),
                           path);
            }
            // an untextured mesh may still carry a texture face list of another length
            int t = textured ? mesh.tfaces[f][static_cast<size_t>(corner)] : 0;
            if (textured && (t < 0 || static_cast<size_t>(t) >= mesh.tvertexes.size())) {
                FatalError("Face %zu uses texture vertex %i of %zu in '%s'", f, t,
                           mesh.tvertexes.size(), path);
            }
        }
    }
}

// Reads one "*MESH" block as the object's next frame.
void ParseMeshFrame(AseReader& ase, ASEObject& object) {
    if (object.meshes.size() >= static_cast<size_t>(MAX_ASE_FRAMES)) {
        FatalError("Too many MESHes");
    }
    ASEMesh& mesh = object.meshes.emplace_back();
    ParseBlock(ase, [&](const std::string& token) { ParseMeshToken(ase, mesh, token); });
    ValidateMesh(ase, mesh);
    if (object.meshes.size() >= static_cast<size_t>(MAX_ASE_FRAMES)) {
        FatalError("Too many animation frames");
    }
}

// ---- objects

// "tag" names keep their first two "_"-separated parts and nothing from the first space on.
void ShortenTagName(std::string& name) {
    while (name.find('_') != name.rfind('_')) {
        name.erase(name.rfind('_'));
    }
    size_t space = name.find(' ');
    if (space != std::string::npos) {
        name.erase(space);
    }
}

void ParseNodeName(AseReader& ase, ASEObject& object) {
    GetRestOfLine(ase);
    std::string name = ase.token;
    if (!name.empty() && name[0] == '"') {
        name.erase(0, 1);
    }
    object.name = name.substr(0, name.find('"'));
    if (ase.verboseNotes) {
        PrintMessage(" %s\n", object.name.c_str());
    }
    if (object.name.compare(0, 3, "tag") == 0) {
        ShortenTagName(object.name);
    }
}

void ParseMeshAnimation(AseReader& ase, ASEObject& object) {
    if (object.sawMeshAnimation) {
        FatalError("Multiple MESH_ANIMATIONS within a single GEOM_OBJECT");
    }
    object.sawMeshAnimation = true;
    VerboseNote(ase, "..found MESH_ANIMATION\n");
    ParseBlock(ase, [&](const std::string& token) {
        if (token != "*MESH") {
            FatalError("Unknown token '%s' while parsing MESH_ANIMATION", token.c_str());
        }
        VerboseNote(ase, "...found MESH\n");
        ParseMeshFrame(ase, object);
    });
}

void ParseObjectToken(AseReader& ase, ASEObject& object, const std::string& token) {
    if (token == "*NODE_NAME") {
        ParseNodeName(ase, object);
    } else if (token == "*NODE_PARENT" || token == "*PROP_MOTIONBLUR" ||
               token == "*PROP_CASTSHADOW" || token == "*PROP_RECVSHADOW") {
        GetRestOfLine(ase);
    } else if (token == "*NODE_TM" || token == "*TM_ANIMATION") {
        SkipBlock(ase);
    } else if (token == "*MESH" && !ase.grabAnimations) {
        ParseMeshFrame(ase, object);
    } else if (token == "*MATERIAL_REF") {
        object.materialRef = GetInt(ase);
    } else if (token == "*MESH_ANIMATION") {
        if (ase.grabAnimations) {
            ParseMeshAnimation(ase, object);
        } else {
            SkipBlock(ase);
        }
    }
}

bool StartsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

void KeepObject(AseReader& ase, ASEObject&& object) {
    if (object.name.find("Bip") != std::string::npos ||
        object.name.find("ignore_") != std::string::npos) {
        VerboseNote(ase, "(discarding BIP/ignore object)\n");
        return;
    }
    if (ase.grabAnimations && !StartsWith(object.name, "h_") && !StartsWith(object.name, "l_") &&
        !StartsWith(object.name, "u_") && !StartsWith(object.name, "tag")) {
        if (ase.verboseNotes) {
            PrintMessage("(ignoring improperly labeled object '%s')\n", object.name.c_str());
        }
        return;
    }
    ase.objects.push_back(std::move(object));
}

void ParseFile(AseReader& ase) {
    while (GetToken(ase)) {
        const std::string token = ase.token;
        if (token == "*3DSMAX_ASCIIEXPORT" || token == "*COMMENT") {
            GetRestOfLine(ase);
        } else if (token == "*SCENE") {
            SkipBlock(ase);
        } else if (token == "*MATERIAL_LIST") {
            VerboseNote(ase, "MATERIAL_LIST\n");
            ParseMaterialList(ase);
        } else if (token == "*GEOMOBJECT") {
            VerboseNote(ase, "GEOMOBJECT");
            ASEObject object;
            ParseBlock(ase,
                       [&](const std::string& inner) { ParseObjectToken(ase, object, inner); });
            KeepObject(ase, std::move(object));
        } else if (!token.empty()) {
            PrintMessage("Unknown token '%s'\n", token.c_str());
        }
    }
    if (ase.objects.empty()) {
        FatalError("No animation data!");
    }
}

ASEPolyset MakePolyset(const AseReader& ase, const ASEObject& object, const ASEMesh& mesh) {
    ASEPolyset set;
    set.name = object.name;
    if (object.materialRef >= 0 &&
        static_cast<size_t>(object.materialRef) < ase.materials.size()) {
        set.materialName = ase.materials[static_cast<size_t>(object.materialRef)];
    }
    const bool textured = !mesh.tvertexes.empty() && !mesh.tfaces.empty();
    // no normals block, or one read while the mesh declared another face count: no normals
    const bool hasNormals = mesh.hasNormal.size() == mesh.faces.size();
    // a kept corner k was the file's corner FILE_CORNER[k]: faces are kept as (a, c, b)
    constexpr size_t FILE_CORNER[3] = {0, 2, 1};
    set.triangles.resize(mesh.faces.size());
    for (size_t f = 0; f < mesh.faces.size(); ++f) {
        ASETriangle& triangle = set.triangles[f];
        for (size_t corner = 0; corner < 3; ++corner) {
            triangle.xyz[corner] = mesh.vertexes[static_cast<size_t>(mesh.faces[f][corner])];
            if (textured) {
                const auto& st = mesh.tvertexes[static_cast<size_t>(mesh.tfaces[f][corner])];
                triangle.st[corner][0] = st[0];
                triangle.st[corner][1] = st[1];
            }
        }
        // the triangle's own normal, facing the way the engine draws it
        Vec3 own;
        float dist = 0;
        PlaneFromTriangle(own, dist, triangle.xyz[0], triangle.xyz[1], triangle.xyz[2]);
        for (size_t corner = 0; corner < 3; ++corner) {
            const size_t from = FILE_CORNER[corner];
            triangle.normal[corner] =
                hasNormals && mesh.hasNormal[f][from] ? mesh.normals[f][from] : own;
        }
    }
    return set;
}

}  // namespace

void ASE_ReadFile(const std::string& path, bool verboseOutput, bool grabAnimations) {
    ASE_Free();
    AseReader& ase = Reader();
    ase.path = path;
    ase.verboseNotes = verboseOutput;
    ase.grabAnimations = grabAnimations;
    long length = LoadVfsFile(path, ase.text, -1);
    if (length < 0) {
        length = LoadVfsFile(path, ase.text, 0);
    }
    if (length < 0) {
        FatalError("File not found '%s'", path.c_str());
    }
    ase.length = static_cast<size_t>(length);
    PrintMessage("Processing '%s'\n", path.c_str());
    ParseFile(ase);
}

int ASE_CountSurfaces() { return static_cast<int>(Reader().objects.size()); }

std::optional<std::string> ASE_SurfaceName(int index) {
    const AseReader& ase = Reader();
    if (index < 0 || static_cast<size_t>(index) >= ase.objects.size() ||
        ase.objects[static_cast<size_t>(index)].meshes.empty()) {
        return std::nullopt;
    }
    return ase.objects[static_cast<size_t>(index)].name;
}

std::vector<ASEPolyset> ASE_GetSurfaceAnimation(int index, int& numFrames, int skipStart,
                                                int skipEnd, int maxFrames) {
    numFrames = 0;
    const AseReader& ase = Reader();
    if (index < 0 || static_cast<size_t>(index) >= ase.objects.size() ||
        ase.objects[static_cast<size_t>(index)].meshes.empty()) {
        return {};
    }
    const ASEObject& object = ase.objects[static_cast<size_t>(index)];
    const int frames = static_cast<int>(object.meshes.size());
    int used = maxFrames;
    if (maxFrames < 0 || maxFrames >= frames) {
        if (maxFrames >= frames) {
            PrintMessage("WARNING: ASE_GetSurfaceAnimation maxFrames > numFramesInAnimation\n");
        }
        used = frames;
    }
    // The polysets are counted as they are kept, so a skip range reaching past the frames used
    // (or reversed) can never make more polysets than were counted.
    std::vector<ASEPolyset> sets;
    for (int i = 0; i < used; ++i) {
        if (skipStart == -1 || i < skipStart || i > skipEnd) {
            sets.push_back(MakePolyset(ase, object, object.meshes[static_cast<size_t>(i)]));
        }
    }
    numFrames = static_cast<int>(sets.size());
    return sets;
}

void ASE_Free() { Reader() = AseReader(); }

}  // namespace korvex
