// The floor plan: the world model's surfaces that face up, drawn from above.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "common/bsp_file.h"
#include "common/mesh.h"
#include "common/messages.h"
#include "common/shaders.h"
#include "modes/preview.h"

namespace korvex {

namespace {

// A triangle faces up when its normal's z is above this; walls (z = 0) never do.
constexpr float FACING_UP_Z = 0.05f;
// Curved patches are drawn from a grid this close to their curve.
constexpr float PATCH_PLAN_ERROR = 4.0f;
constexpr float PATCH_PLAN_LENGTH = 32.0f;
// Neighbouring pixels whose heights differ by more than this mark a step and are darkened.
constexpr float PLAN_STEP_HEIGHT = 8.0f;
constexpr int LIGHTMAP_SIDE = 128;
// How far outside a triangle, in corner weights, a pixel centre still counts as inside.
constexpr float EDGE_TOLERANCE = 1e-4f;

Vec3 VertPosition(const DrawVert& v) { return Vec3{v.xyz[0], v.xyz[1], v.xyz[2]}; }
Vec3 VertNormal(const DrawVert& v) { return Vec3{v.normal[0], v.normal[1], v.normal[2]}; }
Vec3 VertColor(const DrawVert& v) {
    return Vec3{v.color[0] / 255.0f, v.color[1] / 255.0f, v.color[2] / 255.0f};
}

// The mean colour (0..1) of a shader's own image. The record's averageColor comes from the
// light image when there is one and stays zero for a shader without any image, whose white
// substitute would then draw black; the pixels are what the surface shows.
Vec3 ShaderImageColor(const ShaderInfo& si) {
    size_t texels = si.pixels.size() / 4;
    if (texels == 0) {
        return Vec3{si.averageColor[0] / 255.0f, si.averageColor[1] / 255.0f, si.averageColor[2] / 255.0f};
    }
    double sum[3] = {};
    for (size_t i = 0; i < texels; ++i) {
        for (int c = 0; c < 3; ++c) {
            sum[c] += si.pixels[i * 4 + static_cast<size_t>(c)];
        }
    }
    double scale = 1.0 / (255.0 * static_cast<double>(texels));
    return Vec3{static_cast<float>(sum[0] * scale), static_cast<float>(sum[1] * scale),
                static_cast<float>(sum[2] * scale)};
}

// The colour of each shader of the file, looked up once per shader.
std::vector<Vec3> ShaderPlanColors() {
    std::vector<Vec3> colors;
    colors.reserve(lumpShaders.size());
    for (const BSPShader& shader : lumpShaders) {
        std::string name(shader.name, strnlen(shader.name, sizeof(shader.name)));
        colors.push_back(ShaderImageColor(*FindShaderInfo(name)));
    }
    return colors;
}

// Walks a vertical segment at (x, y) from z0 up to z1 through the node tree; true when it meets
// a leaf outside every cluster (solid, or the filled outside of a sealed level).
bool MeetsSolidAbove_r(int nodeNum, float x, float y, float z0, float z1, size_t depth) {
    if (nodeNum < 0) {
        size_t leaf = static_cast<size_t>(-(static_cast<int64_t>(nodeNum) + 1));
        if (leaf >= lumpLeafs.size()) {
            FatalError("Node tree: leaf %zu out of range (%zu leafs)", leaf, lumpLeafs.size());
        }
        return lumpLeafs[leaf].cluster < 0;
    }
    if (static_cast<size_t>(nodeNum) >= lumpNodes.size() || depth > lumpNodes.size()) {
        FatalError("Node tree: node %i out of range or in a loop (%zu nodes)", nodeNum, lumpNodes.size());
    }
    const BSPNode& node = lumpNodes[static_cast<size_t>(nodeNum)];
    if (node.planeNum < 0 || static_cast<size_t>(node.planeNum) >= lumpPlanes.size()) {
        FatalError("Node %i: plane %i out of range (%zu planes)", nodeNum, node.planeNum, lumpPlanes.size());
    }
    const BSPPlane& plane = lumpPlanes[static_cast<size_t>(node.planeNum)];
    float flat = plane.normal[0] * x + plane.normal[1] * y - plane.dist;
    float d0 = flat + plane.normal[2] * z0;
    float d1 = flat + plane.normal[2] * z1;
    if (d0 >= 0 && d1 >= 0) {
        return MeetsSolidAbove_r(node.children[0], x, y, z0, z1, depth + 1);
    }
    if (d0 < 0 && d1 < 0) {
        return MeetsSolidAbove_r(node.children[1], x, y, z0, z1, depth + 1);
    }
    float zSplit = z0 + (z1 - z0) * (d0 / (d0 - d1));
    int first = d0 >= 0 ? 0 : 1;
    return MeetsSolidAbove_r(node.children[first], x, y, z0, zSplit, depth + 1) ||
           MeetsSolidAbove_r(node.children[first ^ 1], x, y, zSplit, z1, depth + 1);
}

// True when nothing solid stands above the point up to the top of the world: the outer face
// of a roof in a level that leaked, where the outside was not filled.
bool OpenToVoidAbove(const Vec3& point, float worldTop) {
    if (lumpNodes.empty()) {
        return false;
    }
    return !MeetsSolidAbove_r(0, point.x, point.y, point.z + 1.0f, std::max(worldTop, point.z) + 64.0f, 0);
}

// The surface's triangles as corner triples into `verts`.
struct SurfaceMesh {
    std::vector<DrawVert> verts;
    std::vector<int> corners;
};

void CheckRange(int surfaceNum, const char* what, int32_t first, int32_t count, size_t tableSize) {
    if (first < 0 || count < 0 || static_cast<size_t>(first) + static_cast<size_t>(count) > tableSize) {
        FatalError("Draw surface %i: %s %i .. %lld outside the table of %zu", surfaceNum, what, first,
                   static_cast<long long>(first) + count, tableSize);
    }
}

// Every vertex of the surface must be a point of a level: finite and within the limit, so
// that no pixel position computed from it overflows.
void CheckVertexes(int surfaceNum, const BSPDrawSurface& s) {
    for (int32_t i = 0; i < s.numVerts; ++i) {
        const DrawVert& v = lumpDrawVerts[static_cast<size_t>(s.firstVert + i)];
        for (float c : v.xyz) {
            if (!(std::fabs(c) <= PREVIEW_COORD_LIMIT)) {
                FatalError("Draw surface %i: vertex %i lies outside any level (%g %g %g)", surfaceNum, i, v.xyz[0],
                           v.xyz[1], v.xyz[2]);
            }
        }
    }
}

SurfaceMesh TriangleMesh(int surfaceNum, const BSPDrawSurface& s) {
    SurfaceMesh mesh;
    mesh.verts.assign(lumpDrawVerts.begin() + s.firstVert, lumpDrawVerts.begin() + s.firstVert + s.numVerts);
    for (int32_t i = 0; i + 2 < s.numIndexes; i += 3) {
        for (int k = 0; k < 3; ++k) {
            int32_t index = lumpDrawIndexes[static_cast<size_t>(s.firstIndex + i + k)];
            if (index < 0 || index >= s.numVerts) {
                FatalError("Draw surface %i: index %i outside its %i vertexes", surfaceNum, index, s.numVerts);
            }
            mesh.corners.push_back(index);
        }
    }
    return mesh;
}

// A patch's control grid made into the curve it stands for, two triangles per grid cell.
SurfaceMesh PatchMesh(int surfaceNum, const BSPDrawSurface& s) {
    if (s.patchWidth < 1 || s.patchHeight < 1 || s.patchWidth > MAX_EXPANDED_AXIS ||
        s.patchHeight > MAX_EXPANDED_AXIS || s.patchWidth * s.patchHeight != s.numVerts) {
        FatalError("Draw surface %i: a patch of %i x %i control points with %i vertexes", surfaceNum, s.patchWidth,
                   s.patchHeight, s.numVerts);
    }
    Mesh control{s.patchWidth, s.patchHeight,
                 std::vector<DrawVert>(lumpDrawVerts.begin() + s.firstVert,
                                       lumpDrawVerts.begin() + s.firstVert + s.numVerts)};
    Mesh curve = SubdivideMeshToError(control, PATCH_PLAN_ERROR, PATCH_PLAN_LENGTH);
    ProjectMeshOntoCurve(curve);
    SurfaceMesh mesh;
    for (int r = 0; r + 1 < curve.height; ++r) {
        for (int c = 0; c + 1 < curve.width; ++c) {
            int a = r * curve.width + c;
            int b = a + curve.width;
            mesh.corners.insert(mesh.corners.end(), {a, b, b + 1, a, b + 1, a + 1});
        }
    }
    mesh.verts = std::move(curve.verts);
    return mesh;
}

// Appends the mesh's triangles that face up; a triangle faces the way its vertex normals
// point, since the file does not fix the winding of every surface type.
void AppendFacingUp(const SurfaceMesh& mesh, const BSPDrawSurface& s, const Vec3& color,
                    std::vector<PlanTriangle>& out) {
    Vec3 planeNormal{s.lightmapVecs[2][0], s.lightmapVecs[2][1], s.lightmapVecs[2][2]};
    for (size_t i = 0; i + 2 < mesh.corners.size(); i += 3) {
        const DrawVert* v[3] = {&mesh.verts[static_cast<size_t>(mesh.corners[i])],
                                &mesh.verts[static_cast<size_t>(mesh.corners[i + 1])],
                                &mesh.verts[static_cast<size_t>(mesh.corners[i + 2])]};
        Vec3 normal = CrossProduct(VertPosition(*v[1]) - VertPosition(*v[0]), VertPosition(*v[2]) - VertPosition(*v[0]));
        if (Vec3Normalize(normal, normal) == 0) {
            continue;
        }
        Vec3 facing = VertNormal(*v[0]) + VertNormal(*v[1]) + VertNormal(*v[2]);
        if (DotProduct(facing, facing) == 0) {
            facing = planeNormal;
        }
        if (DotProduct(normal, facing) < 0) {
            normal = -normal;
        }
        if (normal.z <= FACING_UP_Z) {
            continue;
        }
        PlanTriangle& t = out.emplace_back();
        for (int k = 0; k < 3; ++k) {
            t.xyz[k] = VertPosition(*v[k]);
            t.lightmap[k][0] = v[k]->lightmap[0];
            t.lightmap[k][1] = v[k]->lightmap[1];
            t.vertexColor[k] = VertColor(*v[k]);
        }
        t.color = color;
        t.normal = normal;
        t.lightmapNum = s.lightmapNum;
    }
}

Vec3 Lerp3(const Vec3 corners[3], float w0, float w1, float w2) {
    return corners[0] * w0 + corners[1] * w1 + corners[2] * w2;
}

}  // namespace

Vec3 EngineLight(const Vec3& stored) {
    Vec3 light = stored * static_cast<float>(1 << PREVIEW_OVERBRIGHT_BITS);
    float brightest = std::max({light.x, light.y, light.z});
    return brightest > 1.0f ? light * (1.0f / brightest) : light;
}

namespace {

uint8_t ToByte(float v) { return static_cast<uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); }

// The luxel column (row) of a page coordinate, clamped to the page; a coordinate that is no
// number gives 0.
int LuxelIndex(float coordinate) {
    float luxel = coordinate * LIGHTMAP_SIDE;
    if (!(luxel >= 0)) {
        return 0;
    }
    return luxel >= LIGHTMAP_SIDE ? LIGHTMAP_SIDE - 1 : static_cast<int>(luxel);
}

// The lit colour factor at page coordinates (s, t) of `page`, 0..1.
Vec3 LightmapLuxel(int page, float s, float t) {
    int x = LuxelIndex(s);
    int y = LuxelIndex(t);
    size_t at = static_cast<size_t>(page) * LIGHTMAP_BYTES + (static_cast<size_t>(y) * LIGHTMAP_SIDE + x) * 3;
    return Vec3{lumpLightBytes[at] / 255.0f, lumpLightBytes[at + 1] / 255.0f, lumpLightBytes[at + 2] / 255.0f};
}

// What the plan holds while it is drawn: per pixel the height and the triangle that won there.
struct PlanCanvas {
    explicit PlanCanvas(const PlanView& v) : view(v) {}
    const PlanView& view;
    float worldTop = 0;
    std::vector<float> depth;  // the height of the surface drawn at each pixel, -inf for none
    std::vector<int32_t> owner;  // the triangle drawn at each pixel, -1 for none
};

// The weights of a triangle's corners at a pixel centre, in picture pixels.
struct Corners2D {
    float px[3];
    float py[3];
    float area;
};

Corners2D ProjectTriangle(const PlanView& view, const PlanTriangle& t) {
    Corners2D c;
    for (int k = 0; k < 3; ++k) {
        c.px[k] = view.PixelX(t.xyz[k].x);
        c.py[k] = view.PixelY(t.xyz[k].y);
    }
    c.area = (c.px[1] - c.px[0]) * (c.py[2] - c.py[0]) - (c.px[2] - c.px[0]) * (c.py[1] - c.py[0]);
    return c;
}

void Weights(const Corners2D& c, float cx, float cy, float w[3]) {
    w[0] = ((c.px[1] - cx) * (c.py[2] - cy) - (c.px[2] - cx) * (c.py[1] - cy)) / c.area;
    w[1] = ((c.px[2] - cx) * (c.py[0] - cy) - (c.px[0] - cx) * (c.py[2] - cy)) / c.area;
    w[2] = 1.0f - w[0] - w[1];
}

// Claims the pixels whose centres the triangle covers where it is higher than what is there.
// With `cullOpen`, a pixel open to the void above (the outer face of a roof in a level that
// leaked) is not claimed, so the rooms under the roof show, and so do the holes in it.
void RasterizeTriangle(PlanCanvas& canvas, const std::vector<PlanTriangle>& triangles, int32_t index, bool cullOpen) {
    const PlanTriangle& t = triangles[static_cast<size_t>(index)];
    Corners2D c = ProjectTriangle(canvas.view, t);
    if (std::fabs(c.area) < 1e-12f) {
        return;
    }
    const int width = canvas.view.width;
    int x0 = std::max(0, static_cast<int>(std::floor(std::min({c.px[0], c.px[1], c.px[2]}))));
    int x1 = std::min(width - 1, static_cast<int>(std::ceil(std::max({c.px[0], c.px[1], c.px[2]}))));
    int y0 = std::max(0, static_cast<int>(std::floor(std::min({c.py[0], c.py[1], c.py[2]}))));
    int y1 = std::min(canvas.view.height - 1, static_cast<int>(std::ceil(std::max({c.py[0], c.py[1], c.py[2]}))));
    for (int y = y0; y <= y1; ++y) {
        float cy = static_cast<float>(y) + 0.5f;
        for (int x = x0; x <= x1; ++x) {
            float cx = static_cast<float>(x) + 0.5f;
            float w[3];
            Weights(c, cx, cy, w);
            // a little past the edges, so that a pixel centre on the edge two triangles share
            // is not lost to rounding in both
            if (w[0] < -EDGE_TOLERANCE || w[1] < -EDGE_TOLERANCE || w[2] < -EDGE_TOLERANCE) {
                continue;
            }
            float z = t.xyz[0].z * w[0] + t.xyz[1].z * w[1] + t.xyz[2].z * w[2];
            size_t at = static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
            if (z <= canvas.depth[at]) {
                continue;
            }
            if (cullOpen) {
                Vec3 point = t.xyz[0] * w[0] + t.xyz[1] * w[1] + t.xyz[2] * w[2];
                if (OpenToVoidAbove(point, canvas.worldTop)) {
                    continue;
                }
            }
            canvas.depth[at] = z;
            canvas.owner[at] = index;
        }
    }
}

// Draws every triangle into the canvas; false when no pixel was claimed.
bool RasterizeAll(PlanCanvas& canvas, const std::vector<PlanTriangle>& triangles, bool cullOpen) {
    canvas.depth.assign(static_cast<size_t>(canvas.view.width) * static_cast<size_t>(canvas.view.height),
                        -std::numeric_limits<float>::infinity());
    canvas.owner.assign(canvas.depth.size(), -1);
    for (size_t i = 0; i < triangles.size(); ++i) {
        RasterizeTriangle(canvas, triangles, static_cast<int32_t>(i), cullOpen);
    }
    return std::any_of(canvas.owner.begin(), canvas.owner.end(), [](int32_t o) { return o >= 0; });
}

// The colour of a pixel won by triangle t, whose corner weights there are w.
struct PlanShading {
    bool lit = false;
    int pages = 0;
    float zMin = 0;
    float zRange = 1;
};

PreviewColor ShadePixel(const PlanShading& shading, const PlanTriangle& t, const float w[3], float z) {
    Vec3 c = t.color;
    if (shading.lit) {
        Vec3 light;
        if (t.lightmapNum >= 0 && t.lightmapNum < shading.pages) {
            float s = t.lightmap[0][0] * w[0] + t.lightmap[1][0] * w[1] + t.lightmap[2][0] * w[2];
            float u = t.lightmap[0][1] * w[0] + t.lightmap[1][1] * w[1] + t.lightmap[2][1] * w[2];
            light = LightmapLuxel(t.lightmapNum, s, u);
        } else {
            light = Lerp3(t.vertexColor, w[0], w[1], w[2]);
        }
        light = EngineLight(light);
        c = Vec3{c.x * light.x, c.y * light.y, c.z * light.z};
    } else {
        // dark textures lifted so that no floor sinks into the background; higher floors
        // lighter and slopes darker, so that levels and ramps read apart
        float height = (z - shading.zMin) / shading.zRange;
        c = Vec3{0.2f, 0.2f, 0.2f} + c * 0.8f;
        c *= (0.7f + 0.6f * height) * (0.6f + 0.4f * t.normal.z);
    }
    return PreviewColor{ToByte(c.x), ToByte(c.y), ToByte(c.z)};
}

// Colours every claimed pixel from the triangle that won it.
PreviewImage ShadeCanvas(const PlanCanvas& canvas, const std::vector<PlanTriangle>& triangles, bool lit) {
    PlanShading shading;
    shading.lit = lit;
    shading.pages = static_cast<int>(lumpLightBytes.size() / LIGHTMAP_BYTES);
    // the height shade spans what is seen, not the roofs left out
    float zMin = std::numeric_limits<float>::max();
    float zMax = -std::numeric_limits<float>::max();
    for (size_t at = 0; at < canvas.owner.size(); ++at) {
        if (canvas.owner[at] >= 0) {
            zMin = std::min(zMin, canvas.depth[at]);
            zMax = std::max(zMax, canvas.depth[at]);
        }
    }
    shading.zMin = zMin;
    // at least a unit, so that the rounding noise of one flat floor does not streak it
    shading.zRange = std::max(zMax - zMin, 1.0f);

    PreviewImage image(canvas.view.width, canvas.view.height, PREVIEW_BACKGROUND);
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            size_t at = static_cast<size_t>(y) * static_cast<size_t>(image.width) + static_cast<size_t>(x);
            if (canvas.owner[at] < 0) {
                continue;
            }
            const PlanTriangle& t = triangles[static_cast<size_t>(canvas.owner[at])];
            float w[3];
            Weights(ProjectTriangle(canvas.view, t), static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f, w);
            image.Set(x, y, ShadePixel(shading, t, w, canvas.depth[at]));
        }
    }
    return image;
}

// Darkens every drawn pixel next to an empty one or to one a step lower, so that the outlines
// of rooms, ledges and stairs show whatever the colours.
void DarkenSteps(const PlanCanvas& canvas, PreviewImage& image) {
    const int w = image.width;
    const int h = image.height;
    std::vector<uint8_t> edge(canvas.depth.size(), 0);
    constexpr int OFFSETS[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            size_t at = static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x);
            float z = canvas.depth[at];
            if (z == -std::numeric_limits<float>::infinity()) {
                continue;
            }
            for (const auto& o : OFFSETS) {
                int nx = x + o[0];
                int ny = y + o[1];
                if (nx < 0 || ny < 0 || nx >= w || ny >= h) {
                    continue;
                }
                float nz = canvas.depth[static_cast<size_t>(ny) * static_cast<size_t>(w) + static_cast<size_t>(nx)];
                if (z - nz > PLAN_STEP_HEIGHT) {
                    edge[at] = 1;
                }
            }
        }
    }
    for (size_t at = 0; at < edge.size(); ++at) {
        if (edge[at]) {
            for (int k = 0; k < 3; ++k) {
                image.rgb[at * 3 + k] = static_cast<uint8_t>(image.rgb[at * 3 + k] * 11 / 20);
            }
        }
    }
}

// True when the model's x and y bounds are numbers within PREVIEW_COORD_LIMIT of 0, minimum
// below maximum.
bool PlausibleBounds(const BSPModel& model) {
    for (int axis = 0; axis < 2; ++axis) {
        const float lo = model.mins[axis];
        const float hi = model.maxs[axis];
        if (!(lo >= -PREVIEW_COORD_LIMIT && hi <= PREVIEW_COORD_LIMIT && lo <= hi)) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::vector<PlanTriangle> CollectPlanTriangles() {
    if (lumpModels.empty()) {
        FatalError("The compiled file has no world model");
    }
    const BSPModel& world = lumpModels[0];
    if (world.firstSurface < 0 || world.numSurfaces < 0 ||
        static_cast<size_t>(world.firstSurface) + static_cast<size_t>(world.numSurfaces) > lumpDrawSurfaces.size()) {
        FatalError("The world model's surfaces %i .. %lld lie outside the %zu draw surfaces", world.firstSurface,
                   static_cast<long long>(world.firstSurface) + world.numSurfaces, lumpDrawSurfaces.size());
    }
    std::vector<Vec3> colors = ShaderPlanColors();
    std::vector<PlanTriangle> triangles;
    for (int i = world.firstSurface; i < world.firstSurface + world.numSurfaces; ++i) {
        const BSPDrawSurface& s = lumpDrawSurfaces[static_cast<size_t>(i)];
        if (s.surfaceType != MST_PLANAR && s.surfaceType != MST_TRIANGLE_SOUP && s.surfaceType != MST_PATCH) {
            continue;
        }
        if (s.shaderNum < 0 || static_cast<size_t>(s.shaderNum) >= lumpShaders.size()) {
            FatalError("Draw surface %i: shader %i out of range (%zu shaders)", i, s.shaderNum, lumpShaders.size());
        }
        CheckRange(i, "vertexes", s.firstVert, s.numVerts, lumpDrawVerts.size());
        CheckVertexes(i, s);
        SurfaceMesh mesh;
        if (s.surfaceType == MST_PATCH) {
            mesh = PatchMesh(i, s);
        } else {
            CheckRange(i, "indexes", s.firstIndex, s.numIndexes, lumpDrawIndexes.size());
            mesh = TriangleMesh(i, s);
        }
        AppendFacingUp(mesh, s, colors[static_cast<size_t>(s.shaderNum)], triangles);
    }

    return triangles;
}

PlanView FitPlanView(const std::vector<PlanTriangle>& triangles, const std::vector<Vec3>& extraPoints, int size) {
    Vec3 mins;
    Vec3 maxs;
    ResetBounds(mins, maxs);
    for (const PlanTriangle& t : triangles) {
        for (const Vec3& p : t.xyz) {
            ExtendBounds(p, mins, maxs);
        }
    }
    for (const Vec3& p : extraPoints) {
        ExtendBounds(p, mins, maxs);
    }
    // without a triangle the world's bounds place the picture, when they are bounds a level can
    // have: a damaged file's may be no number or lie anywhere, and then the origin stands in
    if (mins.x > maxs.x && !lumpModels.empty() && PlausibleBounds(lumpModels[0])) {
        mins = Vec3{lumpModels[0].mins[0], lumpModels[0].mins[1], 0};
        maxs = Vec3{lumpModels[0].maxs[0], lumpModels[0].maxs[1], 0};
    }
    if (mins.x > maxs.x) {
        mins = Vec3{};
        maxs = Vec3{};
    }
    // at least 64 units across, so a single point still gets a picture
    for (int axis = 0; axis < 2; ++axis) {
        float extent = maxs[axis] - mins[axis];
        if (extent < 64.0f) {
            mins[axis] -= (64.0f - extent) / 2;
            maxs[axis] += (64.0f - extent) / 2;
        }
    }

    PlanView view;
    int margin = std::max(4, size / 64);
    view.legendHeight = 24 * LegendScale(size) + 8;
    float wx = maxs.x - mins.x;
    float wy = maxs.y - mins.y;
    view.pixelsPerUnit = std::min(static_cast<float>(size - 2 * margin) / wx,
                                  static_cast<float>(size - 2 * margin - view.legendHeight) / wy);
    view.width = std::min(size, static_cast<int>(std::lround(wx * view.pixelsPerUnit)) + 2 * margin);
    view.height = std::min(size, static_cast<int>(std::lround(wy * view.pixelsPerUnit)) + 2 * margin + view.legendHeight);
    if (view.width >= view.height) {
        view.width = size;
    } else {
        view.height = size;
    }
    // centred in the space above the legend
    float slackX = static_cast<float>(view.width) - wx * view.pixelsPerUnit;
    float slackY = static_cast<float>(view.height - view.legendHeight) - wy * view.pixelsPerUnit;
    view.minX = mins.x - slackX / 2 / view.pixelsPerUnit;
    view.maxY = maxs.y + slackY / 2 / view.pixelsPerUnit;
    return view;
}

PreviewImage RenderPlan(const std::vector<PlanTriangle>& triangles, const PlanView& view, bool lit) {
    PlanCanvas canvas(view);
    canvas.worldTop = lumpModels.empty() ? 0.0f : lumpModels[0].maxs[2];
    // a level with no roof at all is open everywhere; it is drawn whole
    if (!RasterizeAll(canvas, triangles, true)) {
        RasterizeAll(canvas, triangles, false);
    }
    PreviewImage image = ShadeCanvas(canvas, triangles, lit);
    DarkenSteps(canvas, image);
    return image;
}

}  // namespace korvex
