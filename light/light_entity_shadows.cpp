#include "light/light_entity_shadows.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "common/bsp_file.h"
#include "common/entities.h"
#include "common/messages.h"
#include "common/vec_math.h"

namespace korvex {

EntityShadowTables entityShadows;

namespace {

// A surface's bounds reach a leaf when they come this close to it.
constexpr float CASTER_EPSILON = 1.0f;

// The brush model number of a "*N" model key, or 0 for none (the world is never a brush entity).
int BrushModelOf(const Entity& entity) {
    const std::string& model = EntityKeyValue(entity, "model");
    if (model.size() < 2 || model[0] != '*') {
        return 0;
    }
    const long n = std::strtol(model.c_str() + 1, nullptr, 10);
    return n > 0 && static_cast<size_t>(n) < lumpModels.size() ? static_cast<int>(n) : 0;
}

// Appends `surfaceNum` to every non-solid world leaf the box mins..maxs reaches under `node`.
void AddCasterToLeaves_r(int node, const Vec3& mins, const Vec3& maxs, int32_t surfaceNum, int depth) {
    // a damaged tree must not send the walk round in circles
    while (node >= 0 && depth < 4096) {
        const BSPNode& n = lumpNodes.at(static_cast<size_t>(node));
        const BSPPlane& plane = lumpPlanes.at(static_cast<size_t>(n.planeNum));
        // the box corner furthest along the normal, and the nearest one
        float front = -plane.dist;
        float back = -plane.dist;
        for (int k = 0; k < 3; ++k) {
            const float a = plane.normal[k] * mins[k];
            const float b = plane.normal[k] * maxs[k];
            front += a > b ? a : b;
            back += a > b ? b : a;
        }
        if (back >= CASTER_EPSILON) {
            node = n.children[0];
        } else if (front <= -CASTER_EPSILON) {
            node = n.children[1];
        } else {
            AddCasterToLeaves_r(n.children[0], mins, maxs, surfaceNum, depth + 1);
            node = n.children[1];
        }
        ++depth;
    }
    if (node >= 0) {
        return;
    }
    const size_t leaf = static_cast<size_t>(-(node + 1));
    if (leaf < lumpLeafs.size() && lumpLeafs[leaf].cluster != -1) {
        entityShadows.leafCasters[leaf].push_back(surfaceNum);
    }
}

// The bounds of a surface's stored vertexes; false for a surface without any in range.
bool SurfaceBounds(const BSPDrawSurface& ds, Vec3& mins, Vec3& maxs) {
    ResetBounds(mins, maxs);
    if (ds.firstVert < 0 || ds.numVerts <= 0 ||
        static_cast<size_t>(ds.firstVert) + static_cast<size_t>(ds.numVerts) > lumpDrawVerts.size()) {
        return false;
    }
    for (int v = ds.firstVert; v < ds.firstVert + ds.numVerts; ++v) {
        const DrawVert& dv = lumpDrawVerts[static_cast<size_t>(v)];
        ExtendBounds(Vec3{dv.xyz[0], dv.xyz[1], dv.xyz[2]}, mins, maxs);
    }
    return true;
}

// Marks surface `s` in `table`, sized to the surface table first.
void MarkSurface(std::vector<uint8_t>& table, int s) {
    table.resize(lumpDrawSurfaces.size(), 0);
    table[static_cast<size_t>(s)] = 1;
}

// A placed model that asks for its own shadows: its listed surfaces (which must lie in the
// world's) marked as it asks. A list that is missing or names other surfaces is warned about and
// nothing is marked: the model then casts and receives as the world does.
void SetupModelShadows(int entityNum, const Entity& entity) {
    std::vector<SurfaceRange> ranges;
    const std::string& listed = EntityKeyValue(entity, MODEL_SURFACES_KEY);
    int64_t first = 0;
    int64_t end = 0;
    if (!lumpModels.empty()) {
        first = std::max<int64_t>(lumpModels[0].firstSurface, 0);
        end = std::min(int64_t{lumpModels[0].firstSurface} + lumpModels[0].numSurfaces,
                       static_cast<int64_t>(lumpDrawSurfaces.size()));
    }
    const bool read = ReadSurfaceRanges(listed, ranges);
    bool inWorld = read;
    for (const SurfaceRange& r : ranges) {
        inWorld = inWorld && r.first >= first && r.last < end;
    }
    if (listed.empty() || !inWorld) {
        Vec3 origin;
        EntityKeyVector(entity, "origin", origin);
        PrintMessage("WARNING: misc_model %i at %i %i %i asks for its own shadows, but the compiled file %s: "
                     "compile the level again to honour _castshadows and _receiveshadows\n",
                     entityNum, static_cast<int>(origin.x), static_cast<int>(origin.y), static_cast<int>(origin.z),
                     listed.empty() ? "does not list its surfaces" : "lists surfaces outside the world's");
        return;
    }
    const bool unshadowed = EntityShadowKey(entity, "_receiveshadows", "_rs", 1) == 0;
    const bool castsNone = EntityShadowKey(entity, "_castshadows", "_cs", 1) == 0;
    for (const SurfaceRange& r : ranges) {
        for (int s = r.first; s <= r.last; ++s) {
            if (unshadowed) {
                MarkSurface(entityShadows.surfaceUnshadowed, s);
            }
            if (castsNone) {
                MarkSurface(entityShadows.surfaceCastsNone, s);
            }
        }
    }
}

// The surfaces of brush model `model`, clipped to the surface table.
template <typename F>
void ForModelSurfaces(int model, F&& f) {
    const BSPModel& m = lumpModels[static_cast<size_t>(model)];
    for (int s = m.firstSurface; s < m.firstSurface + m.numSurfaces; ++s) {
        if (s >= 0 && static_cast<size_t>(s) < lumpDrawSurfaces.size()) {
            f(s);
        }
    }
}

}  // namespace

void ResetEntityShadows() {
    entityShadows.surfaceUnshadowed.clear();
    entityShadows.surfaceCastsNone.clear();
    entityShadows.leafCasters.clear();
}

void SetupEntityShadows() {
    ResetEntityShadows();
    for (size_t e = 1; e < entities.size(); ++e) {
        const Entity& entity = entities[e];
        if (ModelHasOwnShadows(entity)) {
            SetupModelShadows(static_cast<int>(e), entity);
            continue;
        }
        const int model = BrushModelOf(entity);
        if (model == 0) {
            continue;
        }
        if (EntityShadowKey(entity, "_receiveshadows", "_rs", 1) == 0) {
            entityShadows.surfaceUnshadowed.resize(lumpDrawSurfaces.size(), 0);
            ForModelSurfaces(model, [](int s) { entityShadows.surfaceUnshadowed[static_cast<size_t>(s)] = 1; });
        }
        if (EntityShadowKey(entity, "_castshadows", "_cs", 0) == 1 && !lumpNodes.empty()) {
            entityShadows.leafCasters.resize(lumpLeafs.size());
            ForModelSurfaces(model, [](int s) {
                Vec3 mins, maxs;
                if (SurfaceBounds(lumpDrawSurfaces[static_cast<size_t>(s)], mins, maxs)) {
                    AddCasterToLeaves_r(0, mins, maxs, s, 0);
                }
            });
        }
    }
}

}  // namespace korvex
