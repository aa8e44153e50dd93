#include "compile/surface_patch.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "common/entities.h"
#include "common/feedback.h"
#include "common/messages.h"
#include "common/planes.h"
#include "common/shaders.h"
#include "common/tokenizer.h"
#include "compile/compile_options.h"
#include "compile/map_brush.h"
#include "compile/map_parser.h"
#include "compile/surface.h"

namespace korvex {

namespace {

// Width or height of the block as written: a number truncated to an integer, refused outside
// 0 .. MAX_PATCH_SIZE before the truncation could overflow.
int PatchDimension(float value, int line) {
    if (!(value > -1.0f && value < static_cast<float>(MAX_PATCH_SIZE + 1))) {
        FatalError("ParsePatch: bad size (%g at line %i in file %s)", static_cast<double>(value), line,
                   CurrentScriptName().c_str());
    }
    return static_cast<int>(value);
}

// Reads the control points, column by column, into the row-major grid.
void ReadControlPoints(Mesh& mesh) {
    MatchToken("(");
    for (int column = 0; column < mesh.width; ++column) {
        MatchToken("(");
        for (int row = 0; row < mesh.height; ++row) {
            float values[5];
            ParseFloatList(5, values);
            DrawVert& vert = mesh.verts[static_cast<size_t>(row) * static_cast<size_t>(mesh.width) +
                                        static_cast<size_t>(column)];
            vert.xyz[0] = values[0];
            vert.xyz[1] = values[1];
            vert.xyz[2] = values[2];
            vert.st[0] = values[3];
            vert.st[1] = values[4];
            for (uint8_t& channel : vert.color) {
                channel = 255;
            }
        }
        MatchToken(")");
    }
    MatchToken(")");
}

bool ControlPointsInRange(const Mesh& mesh) {
    for (const DrawVert& vert : mesh.verts) {
        for (float coordinate : vert.xyz) {
            if (!(std::fabs(coordinate) <= MAX_SOURCE_COORD)) {
                return false;
            }
        }
    }
    return true;
}

// True when the control points span a surface: some direction from point 0 that is neither
// the first direction found nor its opposite. No points, one point and one line all fail.
bool SpansSurface(const Mesh& mesh) {
    const std::vector<DrawVert>& v = mesh.verts;
    if (v.empty()) {
        return false;
    }
    Vec3 origin{v[0].xyz[0], v[0].xyz[1], v[0].xyz[2]};
    auto direction = [&](size_t i, Vec3& out) {
        return Vec3Normalize(Vec3{v[i].xyz[0], v[i].xyz[1], v[i].xyz[2]} - origin, out) != 0;
    };
    Vec3 first;
    size_t i = 1;
    while (i < v.size() && !direction(i, first)) {
        ++i;
    }
    if (i == v.size()) {
        return false;
    }
    for (size_t k = 1; k < v.size(); ++k) {
        Vec3 d;
        if (direction(k, d) && !Vec3Equal(d, first) && !Vec3Equal(d, -first)) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::optional<MapPatch> ParsePatch(int entityNum, int blockIndex, bool bracketedForm) {
    MatchToken("{");
    NextToken(true);
    std::string shaderName = currentToken;
    float info[5];
    ParseFloatList(5, info);
    MapPatch patch;
    patch.mesh.width = PatchDimension(info[0], scriptLine);
    patch.mesh.height = PatchDimension(info[1], scriptLine);
    patch.mesh.verts.resize(static_cast<size_t>(patch.mesh.width) * static_cast<size_t>(patch.mesh.height));
    ReadControlPoints(patch.mesh);

    // a "brushDef" map may carry one key/value pair before the closing braces
    NextToken(true);
    if (bracketedForm && currentToken != "}") {
        ParseEpar();
    } else {
        PushBackToken();
    }
    MatchToken("}");
    MatchToken("}");

    if (compileOptions.nocurves) {
        return std::nullopt;
    }
    if (!ControlPointsInRange(patch.mesh)) {
        SendSelectMessage(entityNum, blockIndex, "patch control point beyond the coordinate limit", false);
        return std::nullopt;
    }
    // a patch is made of 3 x 3 pieces sharing their edges: an even side is no such grid, and the
    // engine cannot draw it
    if (patch.mesh.width % 2 == 0 || patch.mesh.height % 2 == 0) {
        SendSelectMessage(entityNum, blockIndex,
                          FormatString("patch of %d x %d control points: a side of even length cannot be drawn; "
                                       "skipped",
                                       patch.mesh.width, patch.mesh.height),
                          false);
        return std::nullopt;
    }
    if (!SpansSurface(patch.mesh)) {
        SendSelectMessage(entityNum, blockIndex, "degenerate patch", false);
        return std::nullopt;
    }
    patch.shader = FindShaderInfo("textures/" + shaderName);
    return patch;
}

// ---- patch surfaces

namespace {

Vec3 VertPosition(const DrawVert& v) { return Vec3{v.xyz[0], v.xyz[1], v.xyz[2]}; }
Vec3 VertNormal(const DrawVert& v) { return Vec3{v.normal[0], v.normal[1], v.normal[2]}; }
void SetNormal(DrawVert& v, const Vec3& n) {
    v.normal[0] = n.x;
    v.normal[1] = n.y;
    v.normal[2] = n.z;
}

struct PatchBounds {
    Vec3 mins;
    Vec3 maxs;
};

PatchBounds ControlPointBounds(const Mesh& mesh) {
    PatchBounds b;
    ResetBounds(b.mins, b.maxs);
    for (const DrawVert& v : mesh.verts) {
        ExtendBounds(VertPosition(v), b.mins, b.maxs);
    }
    return b;
}

// True when some control point of `b` lies closer than PATCH_TOUCH_DISTANCE to one of `a` on
// every axis. The bounds test first rejects most pairs of a large level cheaply.
bool PatchesTouch(const Mesh& a, const PatchBounds& boundsA, const Mesh& b, const PatchBounds& boundsB) {
    for (int axis = 0; axis < 3; axis++) {
        if (boundsB.mins[axis] >= boundsA.maxs[axis] + PATCH_TOUCH_DISTANCE ||
            boundsB.maxs[axis] <= boundsA.mins[axis] - PATCH_TOUCH_DISTANCE) {
            return false;
        }
    }
    for (const DrawVert& vb : b.verts) {
        for (const DrawVert& va : a.verts) {
            if (std::fabs(vb.xyz[0] - va.xyz[0]) < PATCH_TOUCH_DISTANCE &&
                std::fabs(vb.xyz[1] - va.xyz[1]) < PATCH_TOUCH_DISTANCE &&
                std::fabs(vb.xyz[2] - va.xyz[2]) < PATCH_TOUCH_DISTANCE) {
                return true;
            }
        }
    }
    return false;
}

// For every patch, the patches it touches. A sweep over the patches sorted by their lowest x
// only pairs patches whose x ranges come within the touch distance, so a large level does not
// test every pair. The order of the lists does not matter: only reachability is used.
std::vector<std::vector<int>> TouchingPatches(const PatchList& patches, const std::vector<PatchBounds>& bounds) {
    std::vector<int> order(patches.size());
    for (size_t i = 0; i < order.size(); i++) {
        order[i] = static_cast<int>(i);
    }
    std::sort(order.begin(), order.end(), [&bounds](int a, int b) {
        return bounds[static_cast<size_t>(a)].mins.x < bounds[static_cast<size_t>(b)].mins.x;
    });
    std::vector<std::vector<int>> touching(patches.size());
    for (size_t k = 0; k < order.size(); k++) {
        size_t i = static_cast<size_t>(order[k]);
        for (size_t m = k + 1; m < order.size(); m++) {
            size_t j = static_cast<size_t>(order[m]);
            if (bounds[j].mins.x >= bounds[i].maxs.x + PATCH_TOUCH_DISTANCE) {
                break;  // every later patch starts further along x
            }
            if (PatchesTouch(patches[i]->mesh, bounds[i], patches[j]->mesh, bounds[j])) {
                touching[i].push_back(static_cast<int>(j));
                touching[j].push_back(static_cast<int>(i));
            }
        }
    }
    return touching;
}

// Marks every patch reachable from `start` through touching pairs with `group` and returns the
// bounds of their control points. Depth first with an explicit stack: a long chain of touching
// patches must not exhaust the call stack.
PatchBounds GrowPatchGroup(int start, int group, const std::vector<std::vector<int>>& touching,
                           const std::vector<PatchBounds>& bounds, std::vector<int>& groupOf) {
    PatchBounds total;
    ResetBounds(total.mins, total.maxs);
    std::vector<int> stack{start};
    groupOf[static_cast<size_t>(start)] = group;
    while (!stack.empty()) {
        int i = stack.back();
        stack.pop_back();
        ExtendBounds(bounds[static_cast<size_t>(i)].mins, total.mins, total.maxs);
        ExtendBounds(bounds[static_cast<size_t>(i)].maxs, total.mins, total.maxs);
        const std::vector<int>& next = touching[static_cast<size_t>(i)];
        for (auto it = next.rbegin(); it != next.rend(); ++it) {
            if (groupOf[static_cast<size_t>(*it)] < 0) {
                groupOf[static_cast<size_t>(*it)] = group;
                stack.push_back(*it);
            }
        }
    }
    return total;
}

// Normals from the control points, replaced by those of the grid put on the curve wherever
// the two disagree by more than 0.5 in a component (a sharp crease in the control net).
void PatchNormals(Mesh& mesh) {
    Mesh flat = DuplicateMesh(mesh);
    ComputeMeshNormals(flat);
    Mesh curved = DuplicateMesh(mesh);
    ProjectMeshOntoCurve(curved);
    ComputeMeshNormals(curved);
    for (size_t i = 0; i < mesh.verts.size(); i++) {
        Vec3 n = VertNormal(flat.verts[i]);
        Vec3 c = VertNormal(curved.verts[i]);
        bool differs = std::fabs(n.x - c.x) > 0.5f || std::fabs(n.y - c.y) > 0.5f || std::fabs(n.z - c.z) > 0.5f;
        SetNormal(mesh.verts[i], differs ? c : n);
    }
}

// Puts a patch whose control points all lie on vertex 0's plane, with its normal, onto that
// plane: a plane number and one snapped normal for every vertex.
void FixPlanarPatch(DrawSurf& ds) {
    Vec3 normal = VertNormal(ds.verts[0]);
    if (Vec3Length(normal) == 0) {
        return;  // a patch without a normal has no plane to be put on
    }
    float dist = DotProduct(VertPosition(ds.verts[0]), normal);
    for (size_t i = 1; i < ds.verts.size(); i++) {
        const DrawVert& v = ds.verts[i];
        if (!Vec3Equal(VertNormal(v), normal) ||
            std::fabs(DotProduct(VertPosition(v), normal) - dist) > PATCH_PLANAR_EPSILON) {
            return;
        }
    }
    int planeNum = FindOrCreatePlane(normal, dist);
    if (planeNum < 0) {
        return;
    }
    ds.planeIndex = planeNum;
    ds.lightmapVecs[2] = normal;
    for (DrawVert& v : ds.verts) {
        SetNormal(v, normal);
    }
}

}  // namespace

DrawSurf* DrawSurfaceForPatch(int entityNum, MapPatch* patch, Mesh* mesh) {
    if (patch == nullptr) {
        return nullptr;
    }
    if (mesh == nullptr) {
        mesh = &patch->mesh;
    }
    ShaderInfo* si = patch->shader;
    if (si == nullptr || mesh->width < 0 || mesh->height < 0 ||
        mesh->verts.size() != static_cast<size_t>(mesh->width) * static_cast<size_t>(mesh->height)) {
        return nullptr;
    }

    PatchNormals(*mesh);

    // an indexed shader picks its layer shader from the index map; the alphas stay
    if (si->indexed && patch->indexmap) {
        std::vector<uint8_t> values(mesh->verts.size());
        for (size_t i = 0; i < values.size(); i++) {
            values[i] = IndexMapValue(patch->indexmap.get(), patch->entityMins, patch->entityMaxs,
                                      VertPosition(mesh->verts[i]));
        }
        si = ShaderForIndexes(si, patch->indexmap.get(), static_cast<int>(values.size()), values.data());
    }

    DrawSurf* ds = AllocDrawSurf(DS_PATCH);
    ds->shader = si;
    ds->patch = patch;
    ds->sampleScale = patch->lightmapscale;
    ds->patchWidth = mesh->width;
    ds->patchHeight = mesh->height;
    ds->verts = mesh->verts;
    ds->lightmapIndex = -1;
    ds->fogIndex = -1;
    ds->planeIndex = -1;

    if (!compileOptions.nopatchfix && !ds->verts.empty()) {
        FixPlanarPatch(*ds);
    }

    if (compileOptions.flat) {
        for (DrawVert& v : ds->verts) {
            v.st[0] = si->flatST[0];
            v.st[1] = si->flatST[1];
        }
    } else if (si->tcGen) {
        const Vec3& origin = entities[static_cast<size_t>(entityNum)].origin;
        for (DrawVert& v : ds->verts) {
            Vec3 p = VertPosition(v) + origin;
            v.st[0] = DotProduct(p, si->tcGenVecs[0]);
            v.st[1] = DotProduct(p, si->tcGenVecs[1]);
        }
    }

    if (patch->celshader != nullptr) {
        CelShadeSurface(ds, patch->celshader);
    }
    if (!si->cloneShader.empty()) {
        CopyDrawSurf(ds, FindShaderInfo(si->cloneShader));
    }
    return ds;
}

void PatchMapDrawSurfs(int entityNum) {
    PrintLevel(MSG_VERBOSE, "----- PatchMapDrawSurfs -----\n");
    PatchList& patches = entityGeometry[static_cast<size_t>(entityNum)].patches;
    if (patches.empty()) {
        return;
    }
    if (patches.size() > static_cast<size_t>(MAX_PATCHES)) {
        FatalError("MAX_PATCHES");
    }
    int count = static_cast<int>(patches.size());

    // which patches touch: lists of neighbours stand in for the square matrix, which would
    // take count * count bytes
    std::vector<PatchBounds> bounds;
    bounds.reserve(patches.size());
    for (const auto& patch : patches) {
        bounds.push_back(ControlPointBounds(patch->mesh));
    }
    std::vector<std::vector<int>> touching = TouchingPatches(patches, bounds);

    // one LOD group per set of patches reachable through touching pairs
    std::vector<int> groupOf(patches.size(), -1);
    std::vector<PatchBounds> groupBounds;
    for (int i = 0; i < count; i++) {
        if (groupOf[static_cast<size_t>(i)] < 0) {
            int group = static_cast<int>(groupBounds.size());
            groupBounds.push_back(GrowPatchGroup(i, group, touching, bounds, groupOf));
        }
        MapPatch& patch = *patches[static_cast<size_t>(i)];
        patch.grouped = 1;
        // the group's bounds go to the patch's surface and to its cel and clone copies alike:
        // a copy without them would be drawn at another level of detail than its original
        size_t firstNew = drawSurfs.size();
        DrawSurfaceForPatch(entityNum, &patch, nullptr);
        const PatchBounds& b = groupBounds[static_cast<size_t>(groupOf[static_cast<size_t>(i)])];
        for (size_t k = firstNew; k < drawSurfs.size(); k++) {
            drawSurfs[k].patchBounds[0] = b.mins;
            drawSurfs[k].patchBounds[1] = b.maxs;
        }
    }
    PrintLevel(MSG_VERBOSE, "%9d patches\n", count);
    PrintLevel(MSG_VERBOSE, "%9d patch LOD groups\n", static_cast<int>(groupBounds.size()));
}

}  // namespace korvex
