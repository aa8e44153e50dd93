/*
 * Turns placed map models into triangle draw surfaces. AddTriangleModels walks the entities,
 * InsertEntityModel reads each one's placement keys and picks a loader by the text of the model
 * path, and the two loaders fill one new surface per model surface. A TriangleModelRun passes by
 * reference through the whole chain, carrying the MD3 cache and the totals. Both loaders build a
 * surface in the same order: shader first, then vertexes and indexes, and last the cel and clone
 * copies, which need the finished geometry.
 */
#include "compiler/surface_model.h"

#include <cmath>
#include <string>
#include <vector>

#include "common/ase_reader.h"
#include "common/entities.h"
#include "common/messages.h"
#include "common/util.h"
#include "compiler/compile_options.h"
#include "compiler/surface.h"

namespace korvex {

namespace {

constexpr float DEGREES_TO_RADIANS = 0.017453292f;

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
    // Must be set before vertexes are added: SetTextureCoordinates reads flatST through this
    // shader, and AddShaderCopies later reads its cloneShader name.
    ds->shader = shader;
    ds->lightmapIndex = -1;
    ds->fogIndex = -1;
    return ds;
}

// The cel-shaded copy and the clone copy a finished model surface asks for.
void AddShaderCopies(const DrawSurf* ds, ShaderInfo* celShader) {
    // Runs only once the surface holds all its vertexes and indexes, since both copies start from
    // what `ds` contains at that moment. The two are independent, so a surface can get both,
    // either or neither.
    if (celShader != nullptr) {
        CelShadeSurface(ds, celShader);
    }
    if (!ds->shader->cloneShader.empty()) {
        CopyDrawSurf(ds, FindShaderInfo(ds->shader->cloneShader));
    }
}

// One MD3 surface turned (sine, cosine of the angle), scaled and moved.
void InsertMD3Surface(TriangleModelRun& run, const MD3Surface& surface, const Vec3& origin, const Vec3& scale,
                      float sinA, float cosA, ShaderInfo* celShader) {
    DrawSurf* ds = NewTriangleSurface(FindShaderInfo(surface.shader));
    // The model's indexes stay valid unchanged because the loop below adds exactly one vertex per
    // MD3 vertex, in the same order. Skipping or reordering vertexes there would break the
    // triangles.
    ds->indexes = surface.indexes;
    run.counts.indexes += ds->indexCount();
    ds->verts.reserve(surface.vertexes.size());
    for (const MD3Vertex& in : surface.vertexes) {
        DrawVert v = WhiteVertex();
        // the turn first, then the scale along the world axes
        v.xyz[0] = (cosA * in.xyz.x - sinA * in.xyz.y) * scale.x + origin.x;
        // With angle 90, scale (2, 1, 1) and origin (100, 0, 0), the model point (10, 0, 0) turns
        // to (0, 10, 0) and ends at (100, 10, 0): the x scale acts on the world's x, not the
        // model's own.
        v.xyz[1] = (sinA * in.xyz.x + cosA * in.xyz.y) * scale.y + origin.y;
        v.xyz[2] = in.xyz.z * scale.z + origin.z;
        // the normal turns with the model but ignores the scale
        v.normal[0] = cosA * in.normal.x - sinA * in.normal.y;
        v.normal[1] = sinA * in.normal.x + cosA * in.normal.y;
        v.normal[2] = in.normal.z;
        SetTextureCoordinates(v, *ds->shader, in.st);
        ds->verts.push_back(v);
    }
    run.counts.vertexes += ds->vertCount();
    AddShaderCopies(ds, celShader);
}

// "textures/" + the entity's "_celshader", or the world's when the entity has none; none when
// neither names one.
ShaderInfo* CelShaderOf(const Entity& entity) {
    std::string cel = EntityKeyValue(entity, "_celshader");
    // An empty value counts as no key, so an entity cannot switch off the world's cel shader by
    // setting its own to nothing.
    if (cel.empty()) {
        cel = EntityKeyValue(entities[0], "_celshader");
    }
    return cel.empty() ? nullptr : FindShaderInfo("textures/" + cel);
}

// Matches anywhere in the text, not just at its end. InsertEntityModel tests for MD3 first, so a
// path holding both extensions is loaded as MD3.
bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// One "misc_model" entity: its keys read and its model inserted, or a warning.
void InsertEntityModel(TriangleModelRun& run, const Entity& entity) {
    float angle = EntityKeyFloat(entity, "angle");
    Vec3 origin;
    EntityKeyVector(entity, "origin", origin);
    Vec3 scale{1, 1, 1};
    float uniform = EntityKeyFloat(entity, "modelscale");
    // Zero means no uniform scale was given and leaves 1, 1, 1 in place.
    if (uniform != 0) {
        scale = Vec3{uniform, uniform, uniform};
    }
    Vec3 scaleVec;
    EntityKeyVector(entity, "modelscale_vec", scaleVec);
    // A vector of nonzero length replaces the uniform scale outright rather than multiplying it:
    // "modelscale" 3 with "modelscale_vec" 1 1 2 gives (1, 1, 2), not (3, 3, 6).
    if (Vec3Length(scaleVec) != 0) {
        scale = scaleVec;
    }
    ShaderInfo* celShader = CelShaderOf(entity);

    const std::string& model = EntityKeyValue(entity, "model");
    if (model.empty()) {
        PrintMessage("WARNING: misc_model at %i %i %i without a model key\n", static_cast<int>(origin.x),
                     static_cast<int>(origin.y), static_cast<int>(origin.z));
    } else if (Contains(model, ".md3") || Contains(model, ".MD3")) {
        InsertMD3Model(run, model, origin, scale, angle, celShader);
    } else if (Contains(model, ".ase") || Contains(model, ".ASE")) {
        InsertASEModel(run, model, origin, angle, celShader);
    } else {
        // only these two letter cases count: ".Md3" is no model type
        PrintMessage("Unknown misc_model type: %s\n", model.c_str());
    }
}

}  // namespace

void InsertMD3Model(TriangleModelRun& run, const std::string& path, const Vec3& origin, const Vec3& scale,
                    float angle, ShaderInfo* celShader) {
    float a = angle * DEGREES_TO_RADIANS;
    // Worked out once here, as every surface of the model shares the same turn.
    float sinA = std::sin(a);
    float cosA = std::cos(a);
    const MD3Model* model = LoadModel(run.cache, path);
    // Leaves before the counters change, so a model that fails to load adds nothing to the totals.
    if (model == nullptr) {
        return;
    }
    run.counts.models++;
    run.counts.surfaces += static_cast<int>(model->surfaces.size());
    for (const MD3Surface& surface : model->surfaces) {
        InsertMD3Surface(run, surface, origin, scale, sinA, cosA, celShader);
    }
}

void InsertASEModel(TriangleModelRun& run, const std::string& path, const Vec3& origin, [[maybe_unused]] float angle,
                    ShaderInfo* celShader) {
    // The reader keeps the parsed file itself, and the ASE calls below take only a surface number,
    // so they refer to the file read last. Nothing is cached here: each entity naming the same
    // file reads it again.
    ASE_ReadFile(path, false, false);
    int numSurfaces = ASE_CountSurfaces();
    run.counts.models++;
    // Takes in every object of the file, including those the loop below passes over for lack of a
    // name or frames.
    run.counts.surfaces += numSurfaces;
    for (int i = 0; i < numSurfaces; ++i) {
        int numFrames = 0;
        std::vector<ASEPolyset> polysets = ASE_GetSurfaceAnimation(i, numFrames, -1, -1, -1);
        if (!ASE_SurfaceName(i) || polysets.empty()) {
            continue;
        }
        const ASEPolyset& set = polysets[0];
        DrawSurf* ds = NewTriangleSurface(FindShaderInfo(set.materialName));
        // Each triangle gets three vertexes of its own and the indexes simply count up. Two
        // triangles give 6 vertexes with indexes 0 to 5, and j = 4 is corner 1 of triangle 1.
        int count = 3 * static_cast<int>(set.triangles.size());
        ds->verts.reserve(static_cast<size_t>(count));
        ds->indexes.reserve(static_cast<size_t>(count));
        for (int j = 0; j < count; ++j) {
            const ASETriangle& tri = set.triangles[static_cast<size_t>(j / 3)];
            int corner = j % 3;
            DrawVert v = WhiteVertex();
            v.xyz[0] = tri.xyz[corner].x + origin.x;
            v.xyz[1] = tri.xyz[corner].y + origin.y;
            v.xyz[2] = tri.xyz[corner].z + origin.z;
            v.normal[0] = tri.normal[corner].x;
            v.normal[1] = tri.normal[corner].y;
            v.normal[2] = tri.normal[corner].z;
            SetTextureCoordinates(v, *ds->shader, tri.st[corner]);
            ds->verts.push_back(v);
            ds->indexes.push_back(j);
        }
        run.counts.vertexes += count;
        run.counts.indexes += count;
        AddShaderCopies(ds, celShader);
    }
}

TriangleModelCounts AddTriangleModels([[maybe_unused]] const Tree& tree) {
    PrintLevel(MSG_VERBOSE, "----- AddTriangleModels -----\n");
    // Lives for this one call, so entities naming the same MD3 path share one load. The draw
    // surfaces hold their own vertexes and indexes and do not depend on the cache afterwards.
    TriangleModelRun run;
    for (size_t i = 1; i < entities.size(); ++i) {
        if (CompareNoCase(EntityKeyValue(entities[i], "classname").c_str(), "misc_model") == 0) {
            InsertEntityModel(run, entities[i]);
        }
    }
    PrintLevel(MSG_VERBOSE, "%9d triangle models\n", run.counts.models);
    PrintMessage("%9d triangle surfaces\n", run.counts.surfaces);
    PrintMessage("%9d triangle vertexes\n", run.counts.vertexes);
    PrintLevel(MSG_VERBOSE, "%9d triangle indexes\n", run.counts.indexes);
    return run.counts;
}

}  // namespace korvex
