// Light sources: the one list of lights made from light entities, from emitting shaders (area
// lights, sprite point lights, back-splash lights), and their reach (SetupEnvelopes).
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "common/bsp_file.h"
#include "common/shaders.h"
#include "common/vec_math.h"
#include "common/winding.h"

namespace korvex {

struct RawLightmap;

constexpr int LIGHT_TYPE_POINT = 0;
constexpr int LIGHT_TYPE_AREA = 1;
constexpr int LIGHT_TYPE_SPOT = 2;

// Light flags.
constexpr int LIGHT_LINEAR = 0x1;      // linear falloff with `fade` instead of inverse square
constexpr int LIGHT_ANGLE = 0x2;       // scaled by the cosine of the angle of incidence
constexpr int LIGHT_TWOSIDED = 0x4;    // an area light that lights both sides of its plane
constexpr int LIGHT_GRID = 0x8;        // lights the light grid
constexpr int LIGHT_SURFACES = 0x10;   // lights lightmaps and vertexes
constexpr int LIGHT_FAST = 0x100;      // contributions at or below the tolerance are dropped
constexpr int LIGHT_FAST_TEMP = 0x200; // the same, set by the current SetupEnvelopes in fast mode

constexpr float LIGHT_FALLOFF_TOLERANCE = 1.0f;  // one unit of light
constexpr float LINEAR_SCALE = 0.000125f;        // 1/8000
constexpr float DEFAULT_LIGHT_INTENSITY = 300;
constexpr float DEFAULT_SPOT_RADIUS = 64;
constexpr float DEFAULT_LIGHT_SUBDIVIDE = 999;
constexpr float MAX_AREA_LIGHT_AREA = 20000000;

// One light. Records are made only by AddLight (zero-filled, at the head of `lights`).
struct Light {
    Light* next = nullptr;
    int type = LIGHT_TYPE_POINT;
    int flags = 0;
    const ShaderInfo* shader = nullptr;  // area and back-splash lights
    Vec3 origin;
    Vec3 normal;        // spot direction, or area plane normal
    float dist = 0;     // area plane: dot(normal, origin)
    int photons = 0;
    int style = 0;
    Vec3 color;
    float radiusByDist = 0;
    float fade = 0;
    float emitIntensity = 0;
    float envelope = 0;
    float envelope2 = 0;
    float falloffReach2 = 0;  // squared reach of the falloff alone, before the world's box clips it
    Vec3 mins;
    Vec3 maxs;
    int cluster = 0;
    std::unique_ptr<Winding> winding;  // area lights
};

// A point of a polygon handed through area light subdivision.
struct RadVert {
    Vec3 xyz;
    float st[2] = {};
    float lightmap[2] = {};
    Vec3 normal;
    Vec3 color;
    float alpha = 0;
};

// Points a radiosity polygon holds. It starts as a triangle or quad of a surface and is only cut
// along the axes, which adds a point a cut at most, so it stays far below this.
constexpr int MAX_RAD_WINDING_POINTS = 64;

struct RadWinding {
    int numVerts = 0;
    RadVert verts[MAX_RAD_WINDING_POINTS];
};

// ---- owned here: the light list and its counts
extern Light* lights;       // head of the list, newest first
extern int numLights;       // lights left after the last SetupEnvelopes
// (counted on the thread that runs a light pass, after any work on the pool: CountAreaLights)
extern int numPointLights;
extern int numAreaLights;
extern int numPlanarAreaLights;   // area lights from planar faces
extern int numPatchAreaLights;    // from patches
extern int numTriangleAreaLights; // from triangle soups

// A number key of an entity as the light stage reads it: EntityKeyFloat, with a value that is
// no finite number (nan, inf, out of float range) read as 0, like a missing key.
float LightKeyFloat(const struct Entity& entity, const char* key);

// A vector key likewise: up to three numbers, each that is not finite read as 0.
void LightKeyVector(const struct Entity& entity, const char* key, Vec3& out);

// A new zero-filled light appended to `added`, which the caller hands to PrependLights when its
// step is done; until then `added` owns it. Work items fill lists of their own, which the caller
// adds in item order, so the list is the same whatever the thread timing.
Light* AddLight(std::vector<Light*>& added);

// Puts the lights of `added` at the head of the list one after another, as AddLight would have
// in that order; the list owns them from then on.
void PrependLights(const std::vector<Light*>& added);

// Releases every light and its winding; `lights` becomes empty and numLights 0.
void FreeLights();

// Empties the list and every count (tests, between runs).
void ResetLights();

// The first entity, in entity order, whose "targetname" equals `name` exactly; null when none.
const struct Entity* EntityWithTargetName(const std::string& name);

// Point and spot lights from every entity whose classname begins with "light".
void LightsFromEntities();

// Area lights (and sprite point lights) from every draw surface whose shader emits light.
void LightsFromSurfaces();

// Area lights for the triangles of a planar surface or triangle soup, and for the cells of a
// patch's light mesh, appended to `added`.
void AreaLightsForTriangles(int num, const BSPDrawSurface& ds, const ShaderInfo* si, float subdivide,
                            std::vector<Light*>& added);
void AreaLightsForPatch(int num, const BSPDrawSurface& ds, const ShaderInfo* si, float subdivide,
                        std::vector<Light*>& added);

// Counts the area lights in `added` from index `from` on as area lights of a surface of type
// `surfaceType`, into numAreaLights and the count of that type.
void CountAreaLights(const std::vector<Light*>& added, size_t from, int surfaceType);

// Cuts `w` along the axes until it fits `size` on each, then makes one area light per piece (and
// at the top level a back-splash light). In a bounce a piece is measured (SampleBounceLight), cut
// finer where its light varies, and shines with the measured colour at the shader's bounce scale.
void SubdivideAreaLight(int num, const BSPDrawSurface& ds, const ShaderInfo* si, float size, bool topLevel,
                        const RadWinding& w, std::vector<Light*>& added);

// Splits `in` by a plane into the front and back pieces, points within epsilon on both.
// Fatal "RadClipWindingEpsilon: points exceeded estimate" or "...: MAX_POINTS_ON_WINDING".
void RadClipWindingEpsilon(const RadWinding& in, const Vec3& normal, float dist, float epsilon,
                           RadWinding& front, RadWinding& back);

// The form factor of polygon `w` seen from `point` facing `normal` (its sign says from which
// side); 0 when the angles sum past a full turn.
float PolygonFormFactor(const Vec3& point, const Vec3& normal, const Winding& w);

// The same one corner and one edge at a time; PolygonFormFactor gives its result to the bit.
float PolygonFormFactorOneByOne(const Vec3& point, const Vec3& normal, const Winding& w);

// The first of the distances 100, 110, 120 ... below 130000 at which area light `light`, seen
// straight ahead along its normal, adds no more than the tolerance by its form factor; 0 when
// none does. `quick` skips, where the falloff can only fall, the steps that a later step well
// above the tolerance vouches for: the same answer from far fewer form factors.
float AreaLightToleranceDistance(const Light& light, bool quick);

// Gives every light its cluster, reach and bounds, and removes the lights that cannot light
// anything (outside the world, inside an opaque brush, no reach, or the wrong kind for the
// pass). Prints the totals.
void SetupEnvelopes(bool forGrid, bool fast);

}  // namespace korvex
