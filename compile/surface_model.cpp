#include "compile/surface_model.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/ase_reader.h"
#include "common/bsp_file.h"
#include "common/entities.h"
#include "common/messages.h"
#include "common/util.h"
#include "common/vfs.h"
#include "compile/compile_options.h"
#include "compile/map_parser.h"
#include "compile/surface.h"
#include "compile/surface_model_clip.h"

namespace korvex {

namespace {

constexpr float DEGREES_TO_RADIANS = 0.017453292f;

// Turns a model vector by the placement's turn (no scale, no move).
Vec3 TurnVector(const ModelPlacement& place, const Vec3& v) {
    if (!place.tilted) {
        return Vec3{place.cosA * v.x - place.sinA * v.y, place.sinA * v.x + place.cosA * v.y, v.z};
    }
    return place.axis[0] * v.x + place.axis[1] * v.y + place.axis[2] * v.z;
}

// A model position turned, then scaled along the world axes, then moved to the origin.
Vec3 PlacePoint(const ModelPlacement& place, const Vec3& v) {
    const Vec3 turned = TurnVector(place, v);
    return Vec3{turned.x * place.scale.x + place.origin.x, turned.y * place.scale.y + place.origin.y,
                turned.z * place.scale.z + place.origin.z};
}

void SetXyz(DrawVert& v, const Vec3& p) {
    v.xyz[0] = p.x;
    v.xyz[1] = p.y;
    v.xyz[2] = p.z;
}

void SetNormal(DrawVert& v, const Vec3& n) {
    v.normal[0] = n.x;
    v.normal[1] = n.y;
    v.normal[2] = n.z;
}

// The ASE reader keeps a file vector (x, y, z) as (-y, x, z), a quarter turn about z; undone
// here (exactly: only signs and places change) so that ASE and MD3 models share one placement.
Vec3 AseFileVector(const Vec3& kept) { return Vec3{kept.y, -kept.x, kept.z}; }

// A vertex with the parts every model vertex shares: no lightmap coordinates, opaque white.
DrawVert WhiteVertex() {
    DrawVert v;
    v.color[0] = v.color[1] = v.color[2] = v.color[3] = 255;
    return v;
}

// Texture coordinates: with -flat the shader's one flat colour position, else the model's own.
void SetTextureCoordinates(DrawVert& v, const ShaderInfo& shader, const float st[2]) {
    const float* source = compileOptions.flat ? shader.flatST : st;
    v.st[0] = source[0];
    v.st[1] = source[1];
}

// A new triangle surface with `shader`, no lightmap and no fog.
DrawSurf* NewTriangleSurface(ShaderInfo* shader) {
    DrawSurf* ds = AllocDrawSurf(DS_TRIANGLES);
    ds->shader = shader;
    ds->lightmapIndex = -1;
    ds->fogIndex = -1;
    return ds;
}

// The cel-shaded copy and the clone copy a finished model surface asks for.
void AddShaderCopies(const DrawSurf* ds, ShaderInfo* celShader) {
    if (celShader != nullptr) {
        CelShadeSurface(ds, celShader);
    }
    if (!ds->shader->cloneShader.empty()) {
        CopyDrawSurf(ds, FindShaderInfo(ds->shader->cloneShader));
    }
}

// What the entity and the shader ask of a placed surface: lightmapping, collision brushes. Then
// the shader copies, which take the lightmapping with them but make no brushes of their own.
void FinishModelSurface(TriangleModelRun& run, DrawSurf* ds, ShaderInfo* celShader) {
    const ModelEntitySettings& entity = run.entity;
    ds->sampleScale = entity.sampleScale;
    ds->shadowEntity = entity.shadowEntity;
    if (entity.lightmapped || ds->shader->forceMetaTriangles != 0) {
        ds->forceMeta = 1;
    }
    if (run.clipBrushes != nullptr && !compileOptions.noclipmodel && (entity.clipAll || ds->shader->clipModel != 0)) {
        run.counts.clipBrushes += AddSurfaceClipBrushes(*run.clipBrushes, entity.entityNum, *ds);
    }
    AddShaderCopies(ds, celShader);
}

// One MD3 surface placed.
void InsertMD3Surface(TriangleModelRun& run, const MD3Surface& surface, const ModelPlacement& place,
                      ShaderInfo* celShader) {
    DrawSurf* ds = NewTriangleSurface(FindShaderInfo(surface.shader));
    ds->indexes = surface.indexes;
    run.counts.indexes += ds->indexCount();
    ds->verts.reserve(surface.vertexes.size());
    for (const MD3Vertex& in : surface.vertexes) {
        DrawVert v = WhiteVertex();
        SetXyz(v, PlacePoint(place, in.xyz));
        // the normal turns with the model but ignores the scale
        SetNormal(v, TurnVector(place, in.normal));
        SetTextureCoordinates(v, *ds->shader, in.st);
        ds->verts.push_back(v);
    }
    run.counts.vertexes += ds->vertCount();
    FinishModelSurface(run, ds, celShader);
}

// "textures/" + the entity's "_celshader", or the world's when the entity has none; none when
// neither names one.
ShaderInfo* CelShaderOf(const Entity& entity) {
    std::string cel = EntityKeyValue(entity, "_celshader");
    if (cel.empty()) {
        cel = EntityKeyValue(entities[0], "_celshader");
    }
    return cel.empty() ? nullptr : FindShaderInfo("textures/" + cel);
}

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// The turn and scale of a "misc_model": "angles" (pitch yaw roll) when set, else "angle" about
// z; "modelscale", replaced by "modelscale_vec" when that is not zero.
ModelPlacement ReadPlacement(const Entity& entity) {
    Vec3 origin;
    EntityKeyVector(entity, "origin", origin);
    Vec3 scale{1, 1, 1};
    float uniform = EntityKeyFloat(entity, "modelscale");
    if (uniform != 0) {
        scale = Vec3{uniform, uniform, uniform};
    }
    Vec3 scaleVec;
    EntityKeyVector(entity, "modelscale_vec", scaleVec);
    if (Vec3Length(scaleVec) != 0) {
        scale = scaleVec;
    }
    if (EntityKeyValue(entity, "angles").empty()) {
        return YawPlacement(origin, scale, EntityKeyFloat(entity, "angle"));
    }
    Vec3 angles;
    EntityKeyVector(entity, "angles", angles);
    return TiltedPlacement(origin, scale, angles);
}

// One "misc_model" entity (number `entityNum`): its keys read and its model inserted, or a
// warning.
void InsertEntityModel(TriangleModelRun& run, int entityNum, const Entity& entity) {
    const ModelPlacement place = ReadPlacement(entity);
    const long spawnflags = std::strtol(EntityKeyValue(entity, "spawnflags").c_str(), nullptr, 10);
    run.entity.entityNum = entityNum;
    run.entity.clipAll = (spawnflags & MODEL_SPAWNFLAG_CLIP) != 0;
    run.entity.lightmapped = (spawnflags & MODEL_SPAWNFLAG_LIGHTMAPPED) != 0;
    run.entity.sampleScale = LightmapScaleOf(entity);
    run.entity.shadowEntity = ModelHasOwnShadows(entity) ? entityNum : 0;
    if (run.entity.shadowEntity != 0) {
        // the list is the compile's: one the level source holds names nothing of this compile
        entities[static_cast<size_t>(entityNum)].pairs.remove_if(
            [](const EPair& pair) { return pair.key == MODEL_SURFACES_KEY; });
    }
    const int x = static_cast<int>(place.origin.x);
    const int y = static_cast<int>(place.origin.y);
    const int z = static_cast<int>(place.origin.z);
    ShaderInfo* celShader = CelShaderOf(entity);

    const std::string& model = EntityKeyValue(entity, "model");
    if (model.empty()) {
        PrintMessage("WARNING: misc_model at %i %i %i without a model key\n", x, y, z);
    } else if (Contains(model, ".md3") || Contains(model, ".MD3")) {
        if (!InsertMD3Model(run, model, place, celShader)) {
            PrintMessage("WARNING: misc_model at %i %i %i: model %s not found\n", x, y, z, model.c_str());
        }
    } else if (Contains(model, ".ase") || Contains(model, ".ASE")) {
        // a missing ASE model ends the compile: name the entity to fix before the reader does
        if (!FileExists(model) && VfsCountFiles(model) == 0) {
            PrintMessage("Entity %i (misc_model at %i %i %i): ASE model %s\n", entityNum, x, y, z, model.c_str());
        }
        InsertASEModel(run, model, place, celShader);
    } else {
        // only these two letter cases count: ".Md3" is no model type
        PrintMessage("Unknown misc_model type: %s\n", model.c_str());
    }
}

}  // namespace

ModelPlacement YawPlacement(const Vec3& origin, const Vec3& scale, float angle) {
    ModelPlacement place;
    place.origin = origin;
    place.scale = scale;
    float a = angle * DEGREES_TO_RADIANS;
    place.sinA = std::sin(a);
    place.cosA = std::cos(a);
    return place;
}

ModelPlacement TiltedPlacement(const Vec3& origin, const Vec3& scale, const Vec3& angles) {
    ModelPlacement place;
    place.origin = origin;
    place.scale = scale;
    place.tilted = true;
    // yaw about z, pitch about y (positive tips the front down), roll about x, applied to the
    // model roll first: the columns are where the model's front (x), left (y) and up (z) go
    const float pitch = angles.x * DEGREES_TO_RADIANS;
    const float yaw = angles.y * DEGREES_TO_RADIANS;
    const float roll = angles.z * DEGREES_TO_RADIANS;
    const float sp = std::sin(pitch);
    const float cp = std::cos(pitch);
    const float sy = std::sin(yaw);
    const float cy = std::cos(yaw);
    const float sr = std::sin(roll);
    const float cr = std::cos(roll);
    place.axis[0] = Vec3{cp * cy, cp * sy, -sp};
    place.axis[1] = Vec3{sr * sp * cy - cr * sy, sr * sp * sy + cr * cy, sr * cp};
    place.axis[2] = Vec3{cr * sp * cy + sr * sy, cr * sp * sy - sr * cy, cr * cp};
    return place;
}

bool InsertMD3Model(TriangleModelRun& run, const std::string& path, const ModelPlacement& place,
                    ShaderInfo* celShader) {
    bool notFound = false;
    const MD3Model* model = LoadModel(run.cache, path, &notFound);
    if (model == nullptr) {
        return !notFound;
    }
    run.counts.models++;
    run.counts.surfaces += static_cast<int>(model->surfaces.size());
    for (const MD3Surface& surface : model->surfaces) {
        InsertMD3Surface(run, surface, place, celShader);
    }
    return true;
}

void InsertASEModel(TriangleModelRun& run, const std::string& path, const ModelPlacement& place,
                    ShaderInfo* celShader) {
    ASE_ReadFile(path, false, false);
    int numSurfaces = ASE_CountSurfaces();
    run.counts.models++;
    run.counts.surfaces += numSurfaces;
    for (int i = 0; i < numSurfaces; ++i) {
        int numFrames = 0;
        std::vector<ASEPolyset> polysets = ASE_GetSurfaceAnimation(i, numFrames, -1, -1, -1);
        if (!ASE_SurfaceName(i) || polysets.empty()) {
            continue;
        }
        const ASEPolyset& set = polysets[0];
        DrawSurf* ds = NewTriangleSurface(FindShaderInfo(set.materialName));
        int count = 3 * static_cast<int>(set.triangles.size());
        ds->verts.reserve(static_cast<size_t>(count));
        ds->indexes.reserve(static_cast<size_t>(count));
        for (int j = 0; j < count; ++j) {
            const ASETriangle& tri = set.triangles[static_cast<size_t>(j / 3)];
            int corner = j % 3;
            DrawVert v = WhiteVertex();
            // placed from the file's own axes, as an MD3 is: the reader's winding stays
            SetXyz(v, PlacePoint(place, AseFileVector(tri.xyz[corner])));
            SetNormal(v, TurnVector(place, AseFileVector(tri.normal[corner])));
            SetTextureCoordinates(v, *ds->shader, tri.st[corner]);
            ds->verts.push_back(v);
            ds->indexes.push_back(j);
        }
        run.counts.vertexes += count;
        run.counts.indexes += count;
        FinishModelSurface(run, ds, celShader);
    }
}

void ListModelSurface(int entityNum, int surfaceNum) {
    Entity& entity = entities.at(static_cast<size_t>(entityNum));
    std::string list = EntityKeyValue(entity, MODEL_SURFACES_KEY);
    if (!AddSurfaceToRanges(list, surfaceNum)) {
        FatalError("Entity %i (misc_model): the list of its surfaces for its shadow keys passes %i characters; "
                   "remove its _castshadows and _receiveshadows",
                   entityNum, static_cast<int>(MAX_VALUE_CHARS));
    }
    SetEntityKey(entity, MODEL_SURFACES_KEY, list);
}

std::vector<ModelSurfaceList> TakeModelSurfaceLists() {
    std::vector<ModelSurfaceList> lists;
    // a text without lists is not parsed: -onlyents then replaces even a text that is damaged
    const std::string quotedKey = std::string("\"") + MODEL_SURFACES_KEY + "\"";
    if (std::search(lumpEntityText.begin(), lumpEntityText.end(), quotedKey.begin(), quotedKey.end()) ==
        lumpEntityText.end()) {
        return lists;
    }
    ParseEntityText();
    for (const Entity& entity : entities) {
        const std::string& surfaces = EntityKeyValue(entity, MODEL_SURFACES_KEY);
        if (!surfaces.empty() && CompareNoCase(EntityKeyValue(entity, "classname").c_str(), "misc_model") == 0) {
            lists.push_back({EntityKeyValue(entity, "model"), EntityKeyValue(entity, "origin"), surfaces});
        }
    }
    return lists;
}

void CarryModelSurfaceLists(const std::vector<ModelSurfaceList>& lists) {
    std::vector<bool> used(lists.size(), false);
    for (Entity& entity : entities) {
        if (CompareNoCase(EntityKeyValue(entity, "classname").c_str(), "misc_model") != 0) {
            continue;
        }
        const std::string& model = EntityKeyValue(entity, "model");
        const std::string& origin = EntityKeyValue(entity, "origin");
        bool carried = false;
        for (size_t i = 0; i < lists.size() && !carried; ++i) {
            if (!used[i] && lists[i].model == model && lists[i].origin == origin) {
                used[i] = true;
                carried = true;
                SetEntityKey(entity, MODEL_SURFACES_KEY, lists[i].surfaces);
            }
        }
        if (!carried && ModelHasOwnShadows(entity)) {
            // as in a compile, a list of the level source's own names nothing of the file
            entity.pairs.remove_if([](const EPair& pair) { return pair.key == MODEL_SURFACES_KEY; });
        }
    }
}

TriangleModelCounts AddTriangleModels([[maybe_unused]] const Tree& tree, BrushList* clipBrushes) {
    PrintLevel(MSG_VERBOSE, "----- AddTriangleModels -----\n");
    TriangleModelRun run;
    run.clipBrushes = clipBrushes;
    for (size_t i = 1; i < entities.size(); ++i) {
        if (CompareNoCase(EntityKeyValue(entities[i], "classname").c_str(), "misc_model") == 0) {
            InsertEntityModel(run, static_cast<int>(i), entities[i]);
        }
    }
    PrintLevel(MSG_VERBOSE, "%9d triangle models\n", run.counts.models);
    PrintMessage("%9d triangle surfaces\n", run.counts.surfaces);
    PrintMessage("%9d triangle vertexes\n", run.counts.vertexes);
    PrintLevel(MSG_VERBOSE, "%9d triangle indexes\n", run.counts.indexes);
    return run.counts;
}

}  // namespace korvex
