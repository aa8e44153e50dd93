// The floor plan: the world model's surfaces that face up, drawn from above.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "common/bsp_file.h"
#include "common/mesh.h"
#include "common/messages.h"
#include "common/shaders.h"
#include "convert/preview.h"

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

Vec3 VertPosition(const DrawVert& v) { return Vec3{v.xyz[0], v.xyz[1], v.xyz[2]}; }
Vec3 VertNormal(const DrawVert& v) { return Vec3{v.normal[0], v.normal[1], v.normal[2]}; }
Vec3 VertColor(const DrawVert& v) {
    return Vec3{v.color[0] / 255.0f, v.color[1] / 255.0f, v.color[2] / 255.0f};
}

// The average colour of each shader of the file (0..1), looked up once per shader.
std::vector<Vec3> ShaderPlanColors() {
    std::vector<Vec3> colors;
    colors.reserve(lumpShaders.size());
    for (const BSPShader& shader : lumpShaders) {
        std::string name(shader.name, strnlen(shader.name, sizeof(shader.name)));
        const ShaderInfo* si = FindShaderInfo(name);
        colors.push_back(Vec3{si->averageColor[0] / 255.0f, si->averageColor[1] / 255.0f,
                              si->averageColor[2] / 255.0f});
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
        FatalError("Draw surface %i: %s %i .. %i outside the table of %zu", surfaceNum, what, first,
                   first + count, tableSize);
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

uint8_t ToByte(float v) { return static_cast<uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); }

// The lit colour factor at page coordinates (s, t) of `page`, 0..1.
Vec3 LightmapLuxel(int page, float s, float t) {
    int x = std::clamp(static_cast<int>(std::floor(s * LIGHTMAP_SIDE)), 0, LIGHTMAP_SIDE - 1);
    int y = std::clamp(static_cast<int>(std::floor(t * LIGHTMAP_SIDE)), 0, LIGHTMAP_SIDE - 1);
    size_t at = static_cast<size_t>(page) * LIGHTMAP_BYTES + (static_cast<size_t>(y) * LIGHTMAP_SIDE + x) * 3;
    return Vec3{lumpLightBytes[at] / 255.0f, lumpLightBytes[at + 1] / 255.0f, lumpLightBytes[at + 2] / 255.0f};
}

// What a plan pixel holds while the triangles are drawn.
struct PlanCanvas {
    explicit PlanCanvas(const PlanView& v) : view(v) {}
    const PlanView& view;
    bool lit = false;
    int pages = 0;
    float zMin = 0;
    float zRange = 1;
    std::vector<float> depth;  // the height of the surface drawn at each pixel, -inf for none
    PreviewImage image;
};

PreviewColor ShadeTriangle(const PlanCanvas& canvas, const PlanTriangle& t, float w0, float w1, float w2, float z) {
    Vec3 c = t.color;
    if (canvas.lit) {
        Vec3 light;
        if (t.lightmapNum >= 0 && t.lightmapNum < canvas.pages) {
            float s = t.lightmap[0][0] * w0 + t.lightmap[1][0] * w1 + t.lightmap[2][0] * w2;
            float u = t.lightmap[0][1] * w0 + t.lightmap[1][1] * w1 + t.lightmap[2][1] * w2;
            light = LightmapLuxel(t.lightmapNum, s, u);
        } else {
            light = Lerp3(t.vertexColor, w0, w1, w2);
        }
        c = Vec3{c.x * light.x, c.y * light.y, c.z * light.z};
    } else {
        // dark textures lifted so that no floor sinks into the background; higher floors
        // lighter and slopes darker, so that levels and ramps read apart
        float height = (z - canvas.zMin) / canvas.zRange;
        c = Vec3{0.2f, 0.2f, 0.2f} + c * 0.8f;
        c *= (0.7f + 0.6f * height) * (0.6f + 0.4f * t.normal.z);
    }
    return PreviewColor{ToByte(c.x), ToByte(c.y), ToByte(c.z)};
}

// Fills the pixels whose centres the triangle covers where it is higher than what is drawn.
void RasterizeTriangle(PlanCanvas& canvas, const PlanTriangle& t) {
    float px[3];
    float py[3];
    for (int k = 0; k < 3; ++k) {
        px[k] = canvas.view.PixelX(t.xyz[k].x);
        py[k] = canvas.view.PixelY(t.xyz[k].y);
    }
    float area = (px[1] - px[0]) * (py[2] - py[0]) - (px[2] - px[0]) * (py[1] - py[0]);
    if (std::fabs(area) < 1e-12f) {
        return;
    }
    int x0 = std::max(0, static_cast<int>(std::floor(std::min({px[0], px[1], px[2]}))));
    int x1 = std::min(canvas.image.width - 1, static_cast<int>(std::ceil(std::max({px[0], px[1], px[2]}))));
    int y0 = std::max(0, static_cast<int>(std::floor(std::min({py[0], py[1], py[2]}))));
    int y1 = std::min(canvas.image.height - 1, static_cast<int>(std::ceil(std::max({py[0], py[1], py[2]}))));
    for (int y = y0; y <= y1; ++y) {
        float cy = static_cast<float>(y) + 0.5f;
        for (int x = x0; x <= x1; ++x) {
            float cx = static_cast<float>(x) + 0.5f;
            float w0 = ((px[1] - cx) * (py[2] - cy) - (px[2] - cx) * (py[1] - cy)) / area;
            float w1 = ((px[2] - cx) * (py[0] - cy) - (px[0] - cx) * (py[2] - cy)) / area;
            float w2 = 1.0f - w0 - w1;
            if (w0 < 0 || w1 < 0 || w2 < 0) {
                continue;
            }
            float z = t.xyz[0].z * w0 + t.xyz[1].z * w1 + t.xyz[2].z * w2;
            size_t at = static_cast<size_t>(y) * static_cast<size_t>(canvas.image.width) + static_cast<size_t>(x);
            if (z <= canvas.depth[at]) {
                continue;
            }
            canvas.depth[at] = z;
            canvas.image.Set(x, y, ShadeTriangle(canvas, t, w0, w1, w2, z));
        }
    }
}

// Darkens every drawn pixel next to an empty one or to one a step lower, so that the outlines
// of rooms, ledges and stairs show whatever the colours.
void DarkenSteps(PlanCanvas& canvas) {
    const int w = canvas.image.width;
    const int h = canvas.image.height;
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
                canvas.image.rgb[at * 3 + k] = static_cast<uint8_t>(canvas.image.rgb[at * 3 + k] * 11 / 20);
            }
        }
    }
}

}  // namespace

std::vector<PlanTriangle> CollectPlanTriangles() {
    if (lumpModels.empty()) {
        FatalError("The compiled file has no world model");
    }
    const BSPModel& world = lumpModels[0];
    if (world.firstSurface < 0 || world.numSurfaces < 0 ||
        static_cast<size_t>(world.firstSurface) + static_cast<size_t>(world.numSurfaces) > lumpDrawSurfaces.size()) {
        FatalError("The world model's surfaces %i .. %i lie outside the %zu draw surfaces", world.firstSurface,
                   world.firstSurface + world.numSurfaces, lumpDrawSurfaces.size());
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
        SurfaceMesh mesh;
        if (s.surfaceType == MST_PATCH) {
            mesh = PatchMesh(i, s);
        } else {
            CheckRange(i, "indexes", s.firstIndex, s.numIndexes, lumpDrawIndexes.size());
            mesh = TriangleMesh(i, s);
        }
        AppendFacingUp(mesh, s, colors[static_cast<size_t>(s.shaderNum)], triangles);
    }

    // the outer faces of roofs: a level that leaked keeps them, and they would hide every room
    float worldTop = world.maxs[2];
    std::vector<PlanTriangle> covered;
    for (const PlanTriangle& t : triangles) {
        Vec3 centre = (t.xyz[0] + t.xyz[1] + t.xyz[2]) * (1.0f / 3.0f);
        if (!OpenToVoidAbove(centre, worldTop)) {
            covered.push_back(t);
        }
    }
    // a level with no roof at all is still drawn
    return covered.empty() ? triangles : covered;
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
    if (mins.x > maxs.x && !lumpModels.empty()) {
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
    view.legendHeight = 20 * std::max(1, size / 512) + 8;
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
    canvas.lit = lit;
    canvas.pages = static_cast<int>(lumpLightBytes.size() / LIGHTMAP_BYTES);
    canvas.image = PreviewImage(view.width, view.height, PREVIEW_BACKGROUND);
    canvas.depth.assign(static_cast<size_t>(view.width) * static_cast<size_t>(view.height),
                        -std::numeric_limits<float>::infinity());
    float zMin = std::numeric_limits<float>::max();
    float zMax = -std::numeric_limits<float>::max();
    for (const PlanTriangle& t : triangles) {
        for (const Vec3& p : t.xyz) {
            zMin = std::min(zMin, p.z);
            zMax = std::max(zMax, p.z);
        }
    }
    canvas.zMin = zMin;
    canvas.zRange = zMax > zMin ? zMax - zMin : 1.0f;
    for (const PlanTriangle& t : triangles) {
        RasterizeTriangle(canvas, t);
    }
    DarkenSteps(canvas);
    return std::move(canvas.image);
}

}  // namespace korvex
