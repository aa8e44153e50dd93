#include "light/light_sources.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/entities.h"
#include "common/mesh.h"
#include "common/messages.h"
#include "common/surface_parms.h"
#include "common/vfs.h"
#include "common/work_items.h"
#include "light/light_driver.h"
#include "light/light_entities.h"
#include "light/light_radiosity.h"
#include "light/light_raw.h"
#include "light/light_trace.h"

namespace korvex {

Light* lights = nullptr;
int numLights = 0;
int numPointLights = 0;
int numAreaLights = 0;
int numPlanarAreaLights = 0;
int numPatchAreaLights = 0;
int numTriangleAreaLights = 0;

namespace {

// Truncates toward zero into the int range (a float beyond it would be undefined behaviour);
// NaN gives 0.
int TruncateToIntRange(float v) {
    if (!(v == v)) {
        return 0;
    }
    if (v >= static_cast<float>(INT_MAX)) {
        return INT_MAX;
    }
    if (v <= static_cast<float>(INT_MIN)) {
        return INT_MIN;
    }
    return static_cast<int>(v);
}

// Up to three numbers of `text` into out, missing ones left as they are and those that are
// not finite read as 0.
void ScanVector(const std::string& text, Vec3& out) {
    std::sscanf(text.c_str(), "%f %f %f", &out.x, &out.y, &out.z);
    for (int k = 0; k < 3; ++k) {
        if (!std::isfinite(out[k])) {
            out[k] = 0;
        }
    }
}

Vec3 VertPosition(const DrawVert& v) { return Vec3{v.xyz[0], v.xyz[1], v.xyz[2]}; }
Vec3 VertNormal(const DrawVert& v) { return Vec3{v.normal[0], v.normal[1], v.normal[2]}; }

void ReleaseLight(Light* light) { delete light; }

}  // namespace

float LightKeyFloat(const Entity& entity, const char* key) {
    float v = EntityKeyFloat(entity, key);
    return std::isfinite(v) ? v : 0.0f;
}

void LightKeyVector(const Entity& entity, const char* key, Vec3& out) {
    EntityKeyVector(entity, key, out);
    for (int k = 0; k < 3; ++k) {
        if (!std::isfinite(out[k])) {
            out[k] = 0;
        }
    }
}

Light* AddLight(std::vector<Light*>& added) {
    Light* light = new Light{};
    added.push_back(light);
    return light;
}

void PrependLights(const std::vector<Light*>& added) {
    for (Light* light : added) {
        light->next = lights;
        lights = light;
    }
}

void FreeLights() {
    while (lights != nullptr) {
        Light* next = lights->next;
        ReleaseLight(lights);
        lights = next;
    }
    numLights = 0;
}

void ResetLights() {
    FreeLights();
    numPointLights = 0;
    numAreaLights = 0;
    numPlanarAreaLights = 0;
    numPatchAreaLights = 0;
    numTriangleAreaLights = 0;
}

const Entity* EntityWithTargetName(const std::string& name) {
    for (const Entity& e : entities) {
        if (EntityKeyValue(e, "targetname") == name) {
            return &e;
        }
    }
    return nullptr;
}

// ---- entity lights

namespace {

int EntityLightFlags(int spawnflags, bool junior) {
    constexpr int linear = LIGHT_LINEAR | LIGHT_GRID | LIGHT_SURFACES | LIGHT_FAST;
    constexpr int angle = LIGHT_ANGLE | LIGHT_GRID | LIGHT_SURFACES | LIGHT_FAST;
    bool wantLinear = (spawnflags & 0x1) != 0;
    if (activeGame->linearLightsDefault == 1) {
        wantLinear = !wantLinear;
    }
    int flags = wantLinear ? linear : angle;
    if (spawnflags & 0x2) {
        flags |= LIGHT_ANGLE;
    }
    if (spawnflags & 0x10) {
        flags &= ~LIGHT_GRID;
    }
    if (junior) {
        flags &= ~LIGHT_SURFACES;
        flags |= LIGHT_GRID;
    }
    return flags;
}

// A light entity whose target exists becomes a spot light aimed at it.
void MakeSpotLight(Light& light, const Entity& e, const Entity& target) {
    Vec3 dest;
    LightKeyVector(target, "origin", dest);
    float d = Vec3Normalize(dest - light.origin, light.normal);
    float radius = LightKeyFloat(e, "radius");
    if (radius == 0) {
        radius = DEFAULT_SPOT_RADIUS;
    }
    if (d == 0) {
        d = 64;
    }
    light.radiusByDist = (radius + 16) / d;
    light.type = LIGHT_TYPE_SPOT;
    light.fade = 1;
    light.flags &= ~LIGHT_LINEAR;
    light.flags |= LIGHT_ANGLE;
}

}  // namespace

void LightsFromEntities() {
    std::vector<Light*> added;
    for (const Entity& e : entities) {
        if (!IsLightEntity(e)) {
            continue;
        }
        bool junior = EntityKeyValue(e, "classname").starts_with("lightJunior");
        ++numPointLights;
        Light* light = AddLight(added);
        int spawnflags = TruncateToIntRange(LightKeyFloat(e, "spawnflags"));
        light->flags = EntityLightFlags(spawnflags, junior);
        light->fade = 1;
        if (light->flags & LIGHT_LINEAR) {
            light->fade = LightKeyFloat(e, "fade");
            if (light->fade <= 0) {
                light->fade = 1;
            }
        }
        LightKeyVector(e, "origin", light->origin);
        light->style = TruncateToIntRange(LightKeyFloat(e, "_style"));
        if (light->style == 0) {
            light->style = TruncateToIntRange(LightKeyFloat(e, "style"));
        }
        if (light->style < 0) {
            light->style = 0;
        }
        float intensity = LightKeyFloat(e, "light");
        if (intensity == 0) {
            intensity = LightKeyFloat(e, "_light");
        }
        if (intensity == 0) {
            intensity = DEFAULT_LIGHT_INTENSITY;
        }
        const std::string& color = EntityKeyValue(e, "_color");
        if (!color.empty()) {
            Vec3 c;
            ScanVector(color, c);
            ColorScaleToMax(c, light->color);
        } else {
            light->color = Vec3{1, 1, 1};
        }
        light->photons = TruncateToIntRange(lightOptions.pointScale * intensity);
        light->type = LIGHT_TYPE_POINT;

        const std::string& targetName = EntityKeyValue(e, "target");
        if (targetName.empty()) {
            continue;
        }
        const Entity* target = EntityWithTargetName(targetName);
        if (target == nullptr) {
            PrintMessage("WARNING: light at (%i %i %i) has missing target\n", TruncateToIntRange(light->origin.x),
                         TruncateToIntRange(light->origin.y), TruncateToIntRange(light->origin.z));
            continue;
        }
        MakeSpotLight(*light, e, *target);
    }
    PrependLights(added);
}

// ---- surface lights

void LightsFromSurfaces() {
    LumpShaderInfos shaders;
    std::vector<Light*> added;
    for (size_t n = 0; n < lumpDrawSurfaces.size(); ++n) {
        const BSPDrawSurface& ds = lumpDrawSurfaces[n];
        const ShaderInfo* si = shaders[ds.shaderNum];
        if (si->surfaceLight <= 0) {
            continue;
        }
        if (si->autosprite) {
            Vec3 mins, maxs;
            ResetBounds(mins, maxs);
            for (int k = 0; k < ds.numVerts; ++k) {
                ExtendBounds(VertPosition(lightVerts[ds.firstVert + k]), mins, maxs);
            }
            Light* light = AddLight(added);
            light->origin = (mins + maxs) * 0.5f;
            light->color = si->color;
            light->photons = TruncateToIntRange(static_cast<float>(si->surfaceLight) * lightOptions.pointScale);
            light->flags = LIGHT_ANGLE | LIGHT_GRID | LIGHT_SURFACES | LIGHT_FAST;
            light->fade = 1;
            ++numPointLights;
            continue;
        }
        float subdivide = si->lightSubdivide > 0 ? si->lightSubdivide : DEFAULT_LIGHT_SUBDIVIDE;
        const size_t from = added.size();
        if (ds.surfaceType == MST_PLANAR || ds.surfaceType == MST_TRIANGLE_SOUP) {
            AreaLightsForTriangles(static_cast<int>(n), ds, si, subdivide, added);
        } else if (ds.surfaceType == MST_PATCH) {
            AreaLightsForPatch(static_cast<int>(n), ds, si, subdivide, added);
        }
        CountAreaLights(added, from, ds.surfaceType);
    }
    PrependLights(added);
}

namespace {

// The light vertex v received in the last pass (none before vertex light has run).
Vec3 PassLight(int v) {
    return static_cast<size_t>(v) < vertexLightPass.size() ? vertexLightPass[v] : Vec3{};
}

// A point of a radiosity winding from a vertex; its light is the vertex's light of this pass,
// `light` (zero until vertex light runs).
RadVert RadVertFrom(const DrawVert& v, const Vec3& light) {
    RadVert out;
    out.color = light;
    out.xyz = VertPosition(v);
    out.st[0] = v.st[0];
    out.st[1] = v.st[1];
    out.lightmap[0] = v.lightmap[0];
    out.lightmap[1] = v.lightmap[1];
    out.normal = VertNormal(v);
    out.alpha = v.color[3];
    return out;
}

}  // namespace

void AreaLightsForTriangles(int num, const BSPDrawSurface& ds, const ShaderInfo* si, float subdivide,
                            std::vector<Light*>& added) {
    for (int i = 0; i + 2 < ds.numIndexes; i += 3) {
        RadWinding w;
        w.numVerts = 3;
        for (int k = 0; k < 3; ++k) {
            int v = ds.firstVert + lumpDrawIndexes[ds.firstIndex + i + k];
            w.verts[k] = RadVertFrom(lightVerts[v], PassLight(v));
        }
        SubdivideAreaLight(num, ds, si, subdivide, true, w, added);
    }
}

void AreaLightsForPatch(int num, const BSPDrawSurface& ds, const ShaderInfo* si, float subdivide,
                        std::vector<Light*>& added) {
    Mesh control;
    control.width = ds.patchWidth;
    control.height = ds.patchHeight;
    control.verts.assign(lightVerts.begin() + ds.firstVert,
                         lightVerts.begin() + ds.firstVert + ds.patchWidth * ds.patchHeight);
    // each control point carries its own number in its first colour byte through the mesh
    // operations, so that a mesh point finds the pass light of the control point it came from
    for (size_t k = 0; k < control.verts.size(); ++k) {
        control.verts[k].color[0] = static_cast<uint8_t>(k < 255 ? k : 255);
    }
    Mesh mesh = PatchLightMesh(control);
    auto light = [&ds](const DrawVert& v) {
        int carried = std::min<int>(v.color[0], ds.numVerts - 1);
        return PassLight(ds.firstVert + carried);
    };
    for (int i = 0; i + 1 < mesh.width; ++i) {
        for (int j = 0; j + 1 < mesh.height; ++j) {
            const DrawVert* c[4] = {&mesh.verts[j * mesh.width + i], &mesh.verts[(j + 1) * mesh.width + i],
                                    &mesh.verts[(j + 1) * mesh.width + i + 1],
                                    &mesh.verts[j * mesh.width + i + 1]};
            Vec3 normal;
            float dist = 0;
            bool quad = PlaneFromTriangle(normal, dist, VertPosition(*c[0]), VertPosition(*c[1]),
                                          VertPosition(*c[2])) &&
                        std::fabs(DotProduct(normal, VertPosition(*c[3])) - dist) <= 0.1f;
            if (quad) {
                RadWinding w;
                w.numVerts = 4;
                for (int k = 0; k < 4; ++k) {
                    w.verts[k] = RadVertFrom(*c[k], light(*c[k]));
                }
                SubdivideAreaLight(num, ds, si, subdivide, true, w, added);
                continue;
            }
            const int tris[2][3] = {{0, 1, 2}, {0, 2, 3}};
            for (const auto& tri : tris) {
                RadWinding w;
                w.numVerts = 3;
                for (int k = 0; k < 3; ++k) {
                    w.verts[k] = RadVertFrom(*c[tri[k]], light(*c[tri[k]]));
                }
                SubdivideAreaLight(num, ds, si, subdivide, true, w, added);
            }
        }
    }
}

namespace {

RadVert LerpRadVert(const RadVert& a, const RadVert& b, float t) {
    RadVert out;
    out.xyz = a.xyz + t * (b.xyz - a.xyz);
    for (int k = 0; k < 2; ++k) {
        out.st[k] = a.st[k] + t * (b.st[k] - a.st[k]);
        out.lightmap[k] = a.lightmap[k] + t * (b.lightmap[k] - a.lightmap[k]);
    }
    Vec3Normalize(a.normal + t * (b.normal - a.normal), out.normal);
    out.color = a.color + t * (b.color - a.color);
    out.alpha = a.alpha + t * (b.alpha - a.alpha);
    return out;
}

void AppendRadVert(RadWinding& w, const RadVert& v) {
    if (w.numVerts >= MAX_RAD_WINDING_POINTS) {
        FatalError("RadClipWindingEpsilon: MAX_POINTS_ON_WINDING");
    }
    w.verts[w.numVerts++] = v;
}

}  // namespace

void RadClipWindingEpsilon(const RadWinding& in, const Vec3& normal, float dist, float epsilon,
                           RadWinding& front, RadWinding& back) {
    constexpr int kFront = 0, kBack = 1, kOn = 2;
    float dists[MAX_RAD_WINDING_POINTS + 1];
    int sides[MAX_RAD_WINDING_POINTS + 1];
    int counts[3] = {0, 0, 0};
    for (int i = 0; i < in.numVerts; ++i) {
        dists[i] = DotProduct(in.verts[i].xyz, normal) - dist;
        sides[i] = dists[i] > epsilon ? kFront : (dists[i] < -epsilon ? kBack : kOn);
        counts[sides[i]]++;
    }
    front.numVerts = 0;
    back.numVerts = 0;
    if (counts[kFront] == 0) {
        back = in;
        return;
    }
    if (counts[kBack] == 0) {
        front = in;
        return;
    }
    for (int i = 0; i < in.numVerts; ++i) {
        const RadVert& v = in.verts[i];
        int next = (i + 1) % in.numVerts;
        if (sides[i] == kOn) {
            AppendRadVert(front, v);
            AppendRadVert(back, v);
            continue;
        }
        if (sides[i] == kFront) {
            AppendRadVert(front, v);
        } else {
            AppendRadVert(back, v);
        }
        if (sides[next] == kOn || sides[next] == sides[i]) {
            continue;
        }
        float t = dists[i] / (dists[i] - dists[next]);
        RadVert mid = LerpRadVert(v, in.verts[next], t);
        AppendRadVert(front, mid);
        AppendRadVert(back, mid);
    }
    if (front.numVerts > in.numVerts + 4) {
        FatalError("RadClipWindingEpsilon: points exceeded estimate");
    }
}

// The rule as it reads: one corner, then one edge, at a time.
float PolygonFormFactorOneByOne(const Vec3& point, const Vec3& normal, const Winding& w) {
    if (w.numpoints < 1) {
        return 0;
    }
    WindingScratch<Vec3> dirs(w.numpoints + 1);
    for (int k = 0; k < w.numpoints; ++k) {
        Vec3Normalize(w.p[k] - point, dirs[k]);
    }
    dirs[w.numpoints] = dirs[0];
    float total = 0;
    for (int k = 0; k < w.numpoints; ++k) {
        float c = DotProduct(dirs[k], dirs[k + 1]);
        c = c < -1 ? -1 : (c > 1 ? 1 : c);
        Vec3 x;
        if (Vec3Normalize(CrossProduct(dirs[k], dirs[k + 1]), x) < 0.0001f) {
            continue;
        }
        total += std::acos(c) * DotProduct(x, normal);
        if (total > 6.3f || total < -6.3f) {
            return 0;
        }
    }
    return total * 0.15915494f;
}


#if defined(__SSE2__)

namespace {

// a < lo ? lo : (a > hi ? hi : a) per lane, a value that is no number kept as it is
inline __m128 ClampLanes(__m128 a, __m128 lo, __m128 hi) {
    __m128 below = _mm_cmplt_ps(a, lo);
    __m128 above = _mm_cmpgt_ps(a, hi);
    __m128 r = _mm_or_ps(_mm_and_ps(above, hi), _mm_andnot_ps(above, a));
    return _mm_or_ps(_mm_and_ps(below, lo), _mm_andnot_ps(below, r));
}

// (x * x + y * y) + z * z per lane, as Vec3Length sums it
inline __m128 SquaredLengths(__m128 x, __m128 y, __m128 z) {
    return _mm_add_ps(_mm_add_ps(_mm_mul_ps(x, x), _mm_mul_ps(y, y)), _mm_mul_ps(z, z));
}

}  // namespace

// Four corners or edges at a time in the lanes of SSE registers, with the very operations of
// the one-at-a-time form (Vec3Normalize's length, reciprocal and scaling, DotProduct's and
// CrossProduct's sums in their order; IEEE single precision lane by lane is the same as one by
// one), so the result is the same to the bit; only the arc cosines and the running total go
// one edge at a time, in order.
float PolygonFormFactor(const Vec3& point, const Vec3& normal, const Winding& w) {
    const int n = w.numpoints;
    if (n < 1) {
        return 0;
    }
    // the lanes below have room for an area light's polygon; a larger winding goes one by one
    constexpr int ROOM = MAX_RAD_WINDING_POINTS + 8;
    if (n > MAX_RAD_WINDING_POINTS) {
        return PolygonFormFactorOneByOne(point, normal, w);
    }
    alignas(16) float dx[ROOM];
    alignas(16) float dy[ROOM];
    alignas(16) float dz[ROOM];
    const __m128 zero = _mm_setzero_ps();
    const __m128 one = _mm_set1_ps(1.0f);
    for (int k = 0; k < n; k += 4) {
        // lanes past the last corner repeat it; they are never read
        const Vec3& p0 = w.p[k];
        const Vec3& p1 = w.p[std::min(k + 1, n - 1)];
        const Vec3& p2 = w.p[std::min(k + 2, n - 1)];
        const Vec3& p3 = w.p[std::min(k + 3, n - 1)];
        __m128 x = _mm_sub_ps(_mm_setr_ps(p0.x, p1.x, p2.x, p3.x), _mm_set1_ps(point.x));
        __m128 y = _mm_sub_ps(_mm_setr_ps(p0.y, p1.y, p2.y, p3.y), _mm_set1_ps(point.y));
        __m128 z = _mm_sub_ps(_mm_setr_ps(p0.z, p1.z, p2.z, p3.z), _mm_set1_ps(point.z));
        __m128 length = _mm_sqrt_ps(SquaredLengths(x, y, z));
        __m128 keep = _mm_cmpneq_ps(length, zero);  // a zero length gives the zero vector
        __m128 inverse = _mm_div_ps(one, length);
        _mm_store_ps(dx + k, _mm_and_ps(keep, _mm_mul_ps(x, inverse)));
        _mm_store_ps(dy + k, _mm_and_ps(keep, _mm_mul_ps(y, inverse)));
        _mm_store_ps(dz + k, _mm_and_ps(keep, _mm_mul_ps(z, inverse)));
    }
    // the edge after the last corner closes on the first; one lane further is read, unused
    dx[n] = dx[0];
    dy[n] = dy[0];
    dz[n] = dz[0];
    for (int k = n + 1; k < ((n + 4) & ~3) + 1; ++k) {
        dx[k] = dy[k] = dz[k] = 0;
    }
    alignas(16) float cosines[ROOM];
    alignas(16) float facing[ROOM];
    alignas(16) float crossLength[ROOM];
    const __m128 nx = _mm_set1_ps(normal.x);
    const __m128 ny = _mm_set1_ps(normal.y);
    const __m128 nz = _mm_set1_ps(normal.z);
    for (int k = 0; k < n; k += 4) {
        __m128 ax = _mm_load_ps(dx + k), ay = _mm_load_ps(dy + k), az = _mm_load_ps(dz + k);
        __m128 bx = _mm_loadu_ps(dx + k + 1), by = _mm_loadu_ps(dy + k + 1), bz = _mm_loadu_ps(dz + k + 1);
        __m128 c = _mm_add_ps(_mm_add_ps(_mm_mul_ps(ax, bx), _mm_mul_ps(ay, by)), _mm_mul_ps(az, bz));
        _mm_store_ps(cosines + k, ClampLanes(c, _mm_set1_ps(-1.0f), one));
        __m128 cx = _mm_sub_ps(_mm_mul_ps(ay, bz), _mm_mul_ps(az, by));
        __m128 cy = _mm_sub_ps(_mm_mul_ps(az, bx), _mm_mul_ps(ax, bz));
        __m128 cz = _mm_sub_ps(_mm_mul_ps(ax, by), _mm_mul_ps(ay, bx));
        __m128 length = _mm_sqrt_ps(SquaredLengths(cx, cy, cz));
        __m128 keep = _mm_cmpneq_ps(length, zero);
        __m128 inverse = _mm_div_ps(one, length);
        __m128 ux = _mm_and_ps(keep, _mm_mul_ps(cx, inverse));
        __m128 uy = _mm_and_ps(keep, _mm_mul_ps(cy, inverse));
        __m128 uz = _mm_and_ps(keep, _mm_mul_ps(cz, inverse));
        _mm_store_ps(facing + k, _mm_add_ps(_mm_add_ps(_mm_mul_ps(ux, nx), _mm_mul_ps(uy, ny)), _mm_mul_ps(uz, nz)));
        _mm_store_ps(crossLength + k, length);
    }
    float total = 0;
    for (int k = 0; k < n; ++k) {
        if (crossLength[k] < 0.0001f) {
            continue;
        }
        total += std::acos(cosines[k]) * facing[k];
        if (total > 6.3f || total < -6.3f) {
            return 0;
        }
    }
    return total * 0.15915494f;
}

#else

float PolygonFormFactor(const Vec3& point, const Vec3& normal, const Winding& w) {
    return PolygonFormFactorOneByOne(point, normal, w);
}

#endif

namespace {

float RadWindingArea(const RadWinding& w) {
    float area = 0;
    for (int k = 2; k < w.numVerts; ++k) {
        Vec3 cross = CrossProduct(w.verts[k - 1].xyz - w.verts[0].xyz, w.verts[k].xyz - w.verts[0].xyz);
        area += 0.5f * Vec3Length(cross);
    }
    return area;
}

}  // namespace

void CountAreaLights(const std::vector<Light*>& added, size_t from, int surfaceType) {
    int count = 0;
    for (size_t k = from; k < added.size(); ++k) {
        count += added[k]->type == LIGHT_TYPE_AREA ? 1 : 0;
    }
    numAreaLights += count;
    if (surfaceType == MST_PLANAR) {
        numPlanarAreaLights += count;
    } else if (surfaceType == MST_PATCH) {
        numPatchAreaLights += count;
    } else if (surfaceType == MST_TRIANGLE_SOUP) {
        numTriangleAreaLights += count;
    }
}

void SubdivideAreaLight(int num, const BSPDrawSurface& ds, const ShaderInfo* si, float size, bool topLevel,
                        const RadWinding& w, std::vector<Light*>& added) {
    if (w.numVerts < 3) {
        return;
    }
    // cut along the first axis on which the polygon is larger than the subdivision size
    Vec3 mins, maxs;
    ResetBounds(mins, maxs);
    for (int k = 0; k < w.numVerts; ++k) {
        ExtendBounds(w.verts[k].xyz, mins, maxs);
    }
    for (int axis = 0; axis < 3; ++axis) {
        if (maxs[axis] - mins[axis] <= size) {
            continue;
        }
        Vec3 planeNormal;
        planeNormal[axis] = 1;
        float planeDist = (mins[axis] + maxs[axis]) * 0.5f;
        auto front = std::make_unique<RadWinding>();
        auto back = std::make_unique<RadWinding>();
        RadClipWindingEpsilon(w, planeNormal, planeDist, 0.1f, *front, *back);
        // a cut that leaves the whole polygon on one side (a sliver thinner than the clip's
        // epsilon, a subdivision size below it, coordinates that are no number) would repeat
        // itself without end: the polygon is not cut on this axis
        if (front->numVerts < 3 || back->numVerts < 3) {
            continue;
        }
        SubdivideAreaLight(num, ds, si, size, false, *front, added);
        SubdivideAreaLight(num, ds, si, size, false, *back, added);
        return;
    }

    float area = RadWindingArea(w);
    if (!(area > 0 && area <= MAX_AREA_LIGHT_AREA)) {
        return;
    }
    // a bounce piece whose light varies much is cut finer, down to 32 units
    Vec3 bounceColour, variation;
    if (bouncing) {
        int lm = static_cast<size_t>(num) < surfaceLightInfos.size() ? surfaceLightInfos[num].rawLightmap : -1;
        SampleBounceLight(num, ds, lm >= 0 ? &rawLightmaps[lm] : nullptr, si, &w, bounceColour, variation);
        if (Vec3Length(variation) > 0.25f && size > 32) {
            SubdivideAreaLight(num, ds, si, size * 0.5f, false, w, added);
            return;
        }
    }
    auto winding = std::make_unique<Winding>();
    winding->Resize(w.numVerts);
    Vec3 normalSum;
    for (int k = 0; k < w.numVerts; ++k) {
        winding->p[k] = w.verts[k].xyz;
        normalSum += w.verts[k].normal;
    }
    Vec3 n;
    if (Vec3Normalize(normalSum * (1.0f / static_cast<float>(w.numVerts)), n) == 0) {
        return;
    }
    if (bouncing && Vec3Length(bounceColour) < 0.0001f) {
        return;
    }

    Light* light = AddLight(added);
    light->type = LIGHT_TYPE_AREA;
    light->flags = LIGHT_ANGLE | LIGHT_GRID | LIGHT_SURFACES;
    light->shader = si;
    light->fade = 1;
    light->winding = std::move(winding);
    light->normal = n;
    light->origin = (mins + maxs) * 0.5f + n;
    light->dist = DotProduct(n, light->origin);
    float v = bouncing ? si->bounceScale * 500 : static_cast<float>(si->surfaceLight);
    light->color = bouncing ? bounceColour : si->color;
    light->photons = TruncateToIntRange(v * lightOptions.areaScale * area);
    light->emitIntensity = v * 3 * lightOptions.areaScale;
    if ((si->contentFlags & CONTENTS_FOG) != 0 || si->twoSided) {
        light->flags |= LIGHT_TWOSIDED;
    }

    // a little light thrown back off the emitting surface
    if (topLevel && !bouncing && si->backsplashFraction > 0) {
        Light* splash = AddLight(added);
        splash->type = LIGHT_TYPE_POINT;
        splash->flags = LIGHT_ANGLE | LIGHT_GRID | LIGHT_SURFACES | LIGHT_FAST;
        splash->fade = 1;
        splash->shader = si;
        splash->origin = Vec3MulAdd(light->origin, si->backsplashDistance, n);
        splash->color = si->color;
        splash->photons = TruncateToIntRange(static_cast<float>(light->photons) * si->backsplashFraction);
    }
}

// ---- envelopes

namespace {

constexpr int ENVELOPE_STEPS = 12990;  // the distances 100, 110, ... below 130000

// The envelope step k's distance: the running sum 100 + 10 + 10 ... exactly, as every value is
// a whole number far below 2^24.
float EnvelopeStepDistance(int k) { return 100.0f + 10.0f * static_cast<float>(k); }

// What the light adds straight ahead of it at step k's distance, by its form factor.
float LightAheadAtStep(const Light& light, int k) {
    Vec3 point = Vec3MulAdd(light.origin, EnvelopeStepDistance(k), light.normal);
    return std::fabs(PolygonFormFactor(point, -light.normal, *light.winding)) * light.emitIntensity;
}

// The step from which on the light's form factor straight ahead can only fall, and falls
// smoothly enough that a value well above the tolerance vouches for every step before it; or
// ENVELOPE_STEPS when there is none such. Along its normal n at r from its origin the form
// factor is the sum over the polygon of (r - a)(c r + b) / d^4, d^2 = r^2 - 2 r a + s^2, with c
// the cosine between n and the polygon's plane and a, b, s at most the polygon's reach E from
// the origin; with c >= 0.5 each term falls from r = 8 E on. Past 1000 of emission a value near
// the tolerance is a sliver of a turn, where the rounding of the angle sums grows too coarse.
int FirstMonotoneStep(const Light& light, float extent) {
    const Winding& w = *light.winding;
    if (!(light.emitIntensity > 0 && light.emitIntensity <= 1000) || w.numpoints < 3) {
        return ENVELOPE_STEPS;
    }
    Vec3 plane;  // the polygon's normal, from its fan triangles
    for (int k = 1; k + 1 < w.numpoints; ++k) {
        plane += CrossProduct(w.p[k] - w.p[0], w.p[k + 1] - w.p[0]);
    }
    if (Vec3Normalize(plane, plane) == 0 || !(std::fabs(DotProduct(plane, light.normal)) >= 0.5f) ||
        !(extent < 16384)) {
        return ENVELOPE_STEPS;
    }
    float from = 8 * extent + 16;
    return from <= 100 ? 0 : std::min(ENVELOPE_STEPS, static_cast<int>((from - 100) / 10) + 1);
}

}  // namespace

float AreaLightToleranceDistance(const Light& light, bool quick) {
    float extent = 0;
    for (int k = 0; k < light.winding->numpoints; ++k) {
        extent = std::max(extent, Vec3Length(light.winding->p[k] - light.origin));
    }
    const int monotone = quick ? FirstMonotoneStep(light, extent) : ENVELOPE_STEPS;
    int k = 0;
    for (; k < monotone; ++k) {
        if (LightAheadAtStep(light, k) <= LIGHT_FALLOFF_TOLERANCE) {
            return EnvelopeStepDistance(k);
        }
    }
    // Past that a step whose value is clearly above the tolerance vouches for every step
    // before it, however far back: strides double while they land above it and halve when
    // they do not, and single steps test the band just above the tolerance one by one.
    constexpr float VOUCHES = 1.1f * LIGHT_FALLOFF_TOLERANCE;
    int stride = 1;
    while (k < ENVELOPE_STEPS) {
        int probe = std::min(k + stride - 1, ENVELOPE_STEPS - 1);
        float ahead = LightAheadAtStep(light, probe);
        if (ahead > VOUCHES) {
            k = probe + 1;
            stride *= 2;
        } else if (probe > k) {
            stride = std::max(1, stride / 2);
        } else if (ahead <= LIGHT_FALLOFF_TOLERANCE) {
            return EnvelopeStepDistance(k);
        } else {
            ++k;
        }
    }
    return 0;
}

namespace {

// The distance at which an area light's form factor falls to the tolerance straight ahead of
// it (the last distance stepped when it never does), plus the piece's own reach from its
// centre, so that a point beside the piece's edge is as near as one in front of its centre.
float AreaLightEnvelope(const Light& light) {
    // without fast falloff the reach is the whole world, whatever the steps would find
    if (!(light.flags & (LIGHT_FAST | LIGHT_FAST_TEMP))) {
        return 65536;
    }
    float envelope = AreaLightToleranceDistance(light, true);
    if (envelope == 0) {
        envelope = 130000;
    }
    float extent = 0;
    for (int k = 0; k < light.winding->numpoints; ++k) {
        extent = std::max(extent, Vec3Length(light.winding->p[k] - light.origin));
    }
    return envelope + extent;
}

// The box of every leaf in a cluster that `cluster` sees (empty as ResetBounds leaves it when
// none), from one box per leaf cluster: the leaves of one cluster are either all seen or none.
// The boxes meet by min and max, so the order they are met in does not change the result.
class VisibleLeafBounds {
public:
    // One box per cluster of lumpLeafs, read once per SetupEnvelopes.
    VisibleLeafBounds() {
        int top = -1;
        for (const BSPLeaf& leaf : lumpLeafs) {
            top = std::max(top, leaf.cluster);
        }
        // a cluster number far past the leaf count (a level without visibility does not bound
        // it) would make the table huge: such a level walks the leaves for every light
        perCluster_ = top < static_cast<int>(std::min<size_t>(lumpLeafs.size(), 1u << 22)) + 1;
        if (!perCluster_) {
            return;
        }
        boxes_.resize(static_cast<size_t>(top + 1));
        for (Box& box : boxes_) {
            ResetBounds(box.mins, box.maxs);
        }
        for (const BSPLeaf& leaf : lumpLeafs) {
            if (leaf.cluster < 0) {
                continue;
            }
            Box& box = boxes_[static_cast<size_t>(leaf.cluster)];
            box.used = true;
            for (int k = 0; k < 3; ++k) {
                box.mins[k] = std::min(box.mins[k], static_cast<float>(leaf.mins[k]));
                box.maxs[k] = std::max(box.maxs[k], static_cast<float>(leaf.maxs[k]));
            }
        }
    }
    // The box of the leaves `cluster` sees into mins and maxs.
    void Of(int cluster, Vec3& mins, Vec3& maxs) const {
        ResetBounds(mins, maxs);
        if (!perCluster_) {
            for (const BSPLeaf& leaf : lumpLeafs) {
                if (leaf.cluster < 0 || !ClustersSeeEachOther(cluster, leaf.cluster)) {
                    continue;
                }
                for (int k = 0; k < 3; ++k) {
                    mins[k] = std::min(mins[k], static_cast<float>(leaf.mins[k]));
                    maxs[k] = std::max(maxs[k], static_cast<float>(leaf.maxs[k]));
                }
            }
            return;
        }
        for (size_t c = 0; c < boxes_.size(); ++c) {
            const Box& box = boxes_[c];
            if (!box.used || !ClustersSeeEachOther(cluster, static_cast<int>(c))) {
                continue;
            }
            for (int k = 0; k < 3; ++k) {
                mins[k] = std::min(mins[k], box.mins[k]);
                maxs[k] = std::max(maxs[k], box.maxs[k]);
            }
        }
    }

private:
    struct Box {
        Vec3 mins;
        Vec3 maxs;
        bool used = false;
    };
    bool perCluster_ = false;
    std::vector<Box> boxes_;  // per cluster number
};

// The box of every leaf the light's cluster sees (`seen`), and the envelope clipped to reach no
// further than that box's far corner.
void EnvelopeBounds(Light& light, const Vec3& seenMins, const Vec3& seenMaxs) {
    Vec3 mins = seenMins, maxs = seenMaxs;
    for (int k = 0; k < 3; ++k) {
        if (light.origin[k] < mins[k] || light.origin[k] > maxs[k]) {
            mins[k] = std::min(mins[k], light.origin[k]);
            maxs[k] = std::max(maxs[k], light.origin[k]);
        }
    }
    light.mins = mins;
    light.maxs = maxs;
    // The far corner lies, on each axis, on whichever side of the origin the box reaches
    // further. (Mirroring the box's corners through the world origin instead of through the
    // light's, as "origin - maxs" does, clipped the reach of every light standing nearer the
    // box's upper side to its distance from that side: the grid points by the far walls, floors
    // and ceilings it lights lay beyond it and went unlit.)
    Vec3 far;
    for (int k = 0; k < 3; ++k) {
        far[k] = std::max(maxs[k] - light.origin[k], light.origin[k] - mins[k]);
    }
    float reach = Vec3Length(far);
    if (reach < light.envelope) {
        light.envelope = reach;
    }
}

// A light's cluster and its reach by its falloff alone; the bounds of what its cluster sees
// clip the reach afterwards (ClipEnvelope). A light left with a cluster below 0 is removed.
void SetupEnvelope(Light& light, bool fast) {
    light.cluster = PointCluster(light.origin, -0.125f);
    if (light.cluster < 0) {
        return;
    }
    if (fast) {
        light.flags |= LIGHT_FAST_TEMP;
    } else {
        light.flags &= ~LIGHT_FAST_TEMP;
    }
    if (light.shader != nullptr && light.shader->noFast) {
        light.flags &= ~(LIGHT_FAST | LIGHT_FAST_TEMP);
    }
    light.envelope = 0;
    if (light.type == LIGHT_TYPE_AREA) {
        light.envelope = AreaLightEnvelope(light);
    } else if (light.flags & LIGHT_LINEAR) {
        light.envelope = (static_cast<float>(light.photons) * LINEAR_SCALE - LIGHT_FALLOFF_TOLERANCE) / light.fade;
    } else {
        light.envelope = std::sqrt(static_cast<float>(light.photons) / LIGHT_FALLOFF_TOLERANCE);
    }
    light.falloffReach2 = light.envelope * light.envelope;
}

// The reach clipped to the box of what the light's cluster sees, and none for a light of the
// wrong kind for the pass; a light left without reach is removed.
void ClipEnvelope(Light& light, bool forGrid, const Vec3& seenMins, const Vec3& seenMaxs) {
    EnvelopeBounds(light, seenMins, seenMaxs);
    if ((forGrid && !(light.flags & LIGHT_GRID)) || (!forGrid && !(light.flags & LIGHT_SURFACES))) {
        light.envelope = 0;
    }
    light.envelope2 = light.envelope * light.envelope;
}

}  // namespace

void SetupEnvelopes(bool forGrid, bool fast) {
    if (lights == nullptr) {
        return;
    }
    PrintLevel(MSG_VERBOSE, "--- SetupEnvelopes%s ---\n", fast ? " (fast)" : "");
    // every light on its own, side by side; then the list is thinned in its order
    std::vector<Light*> list;
    for (Light* light = lights; light != nullptr; light = light->next) {
        list.push_back(light);
    }
    RunLightWorkItems(static_cast<int>(list.size()), [&list, fast](int n) { SetupEnvelope(*list[n], fast); });
    // the box each cluster that holds a light sees, once per cluster
    std::vector<int> clusters;
    for (const Light* light : list) {
        if (light->cluster >= 0) {
            clusters.push_back(light->cluster);
        }
    }
    std::sort(clusters.begin(), clusters.end());
    clusters.erase(std::unique(clusters.begin(), clusters.end()), clusters.end());
    std::vector<Vec3> seenMins(clusters.size()), seenMaxs(clusters.size());
    const VisibleLeafBounds seen;
    RunLightWorkItems(static_cast<int>(clusters.size()), [&](int n) {
        // built in locals: neighbouring items' boxes share cache lines
        Vec3 mins, maxs;
        seen.Of(clusters[n], mins, maxs);
        seenMins[n] = mins;
        seenMaxs[n] = maxs;
    });
    for (Light* light : list) {
        if (light->cluster >= 0) {
            size_t n = static_cast<size_t>(std::lower_bound(clusters.begin(), clusters.end(), light->cluster) - clusters.begin());
            ClipEnvelope(*light, forGrid, seenMins[n], seenMaxs[n]);
        }
    }
    numLights = 0;
    int culled = 0;
    Light** link = &lights;
    while (Light* light = *link) {
        // a NaN reach counts as none
        if (light->cluster < 0 || !(light->envelope > 0)) {
            *link = light->next;
            ReleaseLight(light);
            ++culled;
            continue;
        }
        ++numLights;
        link = &light->next;
    }
    PrintMessage("%9d total lights\n", numLights);
    PrintMessage("%9d culled lights\n", culled);
}

}  // namespace korvex
