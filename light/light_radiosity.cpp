/*
 * Relights the level from its own surfaces, once per bounce. RunRadiosity stores and saves the
 * light so far, frees the old light list, has RadCreateDiffuseLights build a new one and then runs
 * the grid, lightmap and vertex passes over it. The lights are made per surface on the worker pool
 * and linked into the shared list afterwards on the calling thread. SampleBounceLight gives the
 * colour one piece of a surface reflects, and how much it varies.
 */
#include "light/light_radiosity.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "common/image_sample.h"
#include "common/messages.h"
#include "common/surface_parms.h"
#include "common/util.h"
#include "common/work_items.h"
#include "light/light_dirt.h"
#include "light/light_driver.h"
#include "light/light_grid.h"
#include "light/light_raw.h"
#include "light/light_sample.h"
#include "light/light_sources.h"
#include "light/light_store.h"

namespace korvex {

int numDiffuseSurfaces = 0;
int radiosityDumpCount = 0;

void ResetRadiosity() {
    numDiffuseSurfaces = 0;
    radiosityDumpCount = 0;
}

namespace {

constexpr int MAX_BOUNCE_SAMPLES = 150;
constexpr float BYTE_SCALE = 0.003921569f;  // 1/255
constexpr float BOUNCE_SUBDIVIDE = 256;

// The texel at st, or the shader's average colour when it has no image.
void TexelAt(const ShaderInfo* si, const float st[2], float rgba[4]) {
    if (!SampleImage(si->pixels.data(), si->imageWidth, si->imageHeight, st, rgba)) {
        for (int k = 0; k < 3; ++k) {
            rgba[k] = si->averageColor[k];
        }
        // The average counts as opaque; both callers here read the colour channels alone.
        rgba[3] = 255;
    }
}

// Running sum and bounds of the samples. The bounds must go through ResetBounds before the first
// Add: left at zero they would take in black and overstate the spread.
struct BounceSamples {
    Vec3 sum;
    Vec3 mins;
    Vec3 maxs;
    int count = 0;
    void Add(const Vec3& s) {
        ExtendBounds(s, mins, maxs);
        sum += s;
        ++count;
    }
};

// Samples a lightmapped piece at weight triples over each fan triangle, at most 150 in all.
void SampleBounceLuxels(const RawLightmap& lm, const ShaderInfo* si, const RadWinding& w, BounceSamples& out) {
    // Vertex lightmap coordinates are in supersampled luxels while bounceLuxels is a w by h grid,
    // hence the division below: coordinate 9 at a factor of 2 is 4.5, which falls in luxel 4.
    float super = static_cast<float>(HeldSuperSample(lightOptions));
    for (int k = 1; k + 1 < w.numVerts; ++k) {
        const RadVert* p[3] = {&w.verts[0], &w.verts[k], &w.verts[k + 1]};
        // The 125 triples, divided by their sum, are barycentric weights between 1/11 and 5/7, so
        // no sample lies on an edge. Equal triples such as 1 1 1 and 5 5 5 all hit the centre,
        // which therefore weighs more.
        for (int a = 1; a <= 5; ++a) {
            for (int b = 1; b <= 5; ++b) {
                for (int c = 1; c <= 5; ++c) {
                    // The limit spans the whole piece: when every sample counts, the first
                    // triangle uses 125, the second the remaining 25, and later triangles get
                    // none.
                    if (out.count >= MAX_BOUNCE_SAMPLES) {
                        return;
                    }
                    float sum = static_cast<float>(a + b + c);
                    float wt[3] = {static_cast<float>(a) / sum, static_cast<float>(b) / sum, static_cast<float>(c) / sum};
                    float st[2], lmst[2];
                    for (int i = 0; i < 2; ++i) {
                        st[i] = wt[0] * p[0]->st[i] + wt[1] * p[1]->st[i] + wt[2] * p[2]->st[i];
                        lmst[i] = wt[0] * p[0]->lightmap[i] + wt[1] * p[1]->lightmap[i] + wt[2] * p[2]->lightmap[i];
                    }
                    auto cell = [](float v, int size) {
                        // Too large a float is caught before the cast, which would be undefined
                        // for it; NaN fails the first test and gives 0. The result lies in the
                        // grid as long as size is above 0, which SampleBounceLight checks.
                        int i = v > 0 ? (v < 1e6f ? static_cast<int>(v) : size - 1) : 0;
                        return i < size ? i : size - 1;
                    };
                    int x = cell(lmst[0] / super, lm.w);
                    int y = cell(lmst[1] / super, lm.h);
                    const float* l = &lm.bounceLuxels[3 * (y * lm.w + x)];
                    // A negative first channel marks a luxel to leave out. It is not taken as
                    // black, so it neither darkens the mean nor uses up the limit.
                    if (l[0] < 0) {
                        continue;
                    }
                    float t[4];
                    TexelAt(si, st, t);
                    // Light and texel are each scaled by 1/255 before multiplying: a luxel of 255
                    // on a texel of 128 gives about 0.5.
                    out.Add(Vec3{l[0] * BYTE_SCALE * t[0] * BYTE_SCALE, l[1] * BYTE_SCALE * t[1] * BYTE_SCALE,
                                 l[2] * BYTE_SCALE * t[2] * BYTE_SCALE});
                }
            }
        }
    }
}

// Writes the diffuse lights of the list as a prefab, one light entity each.
void DumpDiffuseLights(const std::string& bspPath) {
    std::string name = bspPath;
    RemoveExtension(name);
    name += FormatString("_bounce_%03d.pfb", radiosityDumpCount);
    PrintMessage("Writing %s...\n", name.c_str());
    AtomicFileWriter writer(name, std::nothrow);
    if (writer.file() == nullptr) {
        return;
    }
    for (const Light* light = lights; light != nullptr; light = light->next) {
        // The prefab is approximate: any fraction of the intensity is cut off and the origin is
        // rounded to whole units.
        std::fprintf(writer.file(),
                     "{\n\"classname\" \"light\"\n\"light\" \"%d\"\n\"origin\" \"%.0f %.0f %.0f\"\n"
                     "\"_color\" \"%.3f %.3f %.3f\"\n}\n",
                     static_cast<int>(light->emitIntensity), static_cast<double>(light->origin.x),
                     static_cast<double>(light->origin.y), static_cast<double>(light->origin.z),
                     static_cast<double>(light->color.x), static_cast<double>(light->color.y),
                     static_cast<double>(light->color.z));
    }
    writer.Commit();
}

}  // namespace

void SampleBounceLight(int, const BSPDrawSurface&, const RawLightmap* lm, const ShaderInfo* si,
                       const RadWinding* w, Vec3& colour, Vec3& variation) {
    colour = Vec3{};
    variation = Vec3{};
    if (w == nullptr || w->numVerts < 3) {
        return;
    }
    BounceSamples samples;
    ResetBounds(samples.mins, samples.maxs);
    // A lightmapped surface without bounce luxels takes neither branch and gives black; vertex
    // colours are used only when there is no lightmap at all.
    if (lm != nullptr && !lm->bounceLuxels.empty() && lm->w > 0 && lm->h > 0) {
        SampleBounceLuxels(*lm, si, *w, samples);
    } else if (lm == nullptr) {
        for (int k = 0; k < w->numVerts; ++k) {
            float t[4];
            TexelAt(si, w->verts[k].st, t);
            const Vec3& c = w->verts[k].color;
            samples.Add(Vec3{t[0] * BYTE_SCALE * (c.x * BYTE_SCALE), t[1] * BYTE_SCALE * (c.y * BYTE_SCALE),
                             t[2] * BYTE_SCALE * (c.z * BYTE_SCALE)});
        }
    }
    if (samples.count == 0) {
        return;
    }
    colour = samples.sum * (1.0f / static_cast<float>(samples.count));
    // The spread is taken per channel: red samples of 0.2 and 0.5 give 0.3, and an evenly lit
    // piece gives 0.
    variation = samples.maxs - samples.mins;
}

bool RadCreateDiffuseLightsForSurface(int n, std::vector<Light*>& added) {
    const BSPDrawSurface& ds = lumpDrawSurfaces[n];
    const ShaderInfo* si = surfaceLightInfos[n].shader;
    // Written as a negated comparison so that a bounceScale of NaN is refused too.
    if (si == nullptr || !(si->bounceScale > 0) || (si->surfaceFlags & SURF_SKY) || si->autosprite) {
        return false;
    }
    float size = si->lightSubdivide > 0 ? si->lightSubdivide : BOUNCE_SUBDIVIDE;
    if (ds.surfaceType == MST_PLANAR || ds.surfaceType == MST_TRIANGLE_SOUP) {
        AreaLightsForTriangles(n, ds, si, size, added);
    } else if (ds.surfaceType == MST_PATCH) {
        AreaLightsForPatch(n, ds, si, size, added);
    }
    // Surface types handled by neither branch still return true, so they count as diffuse surfaces
    // although they add no lights.
    return true;
}

void RadCreateDiffuseLights(const std::string& bspPath) {
    PrintLevel(MSG_VERBOSE, "--- RadCreateDiffuseLights ---\n");
    numDiffuseSurfaces = 0;
    numAreaLights = 0;
    numPlanarAreaLights = 0;
    numPatchAreaLights = 0;
    numTriangleAreaLights = 0;
    // each surface keeps its lights apart and the list gets them in surface order afterwards,
    // so the list, and every later sum over it, is the same for any number of threads; its
    // counts are added up here too, once the pool is done
    int count = static_cast<int>(lumpDrawSurfaces.size());
    std::vector<std::vector<Light*>> perSurface(static_cast<size_t>(count));
    // Bytes and not vector<bool>, whose packed bits would make workers writing neighbouring
    // surfaces race.
    std::vector<char> diffuse(static_cast<size_t>(count), 0);
    RunWorkItems(count, true, [&perSurface, &diffuse](int n) {
        diffuse[n] = RadCreateDiffuseLightsForSurface(n, perSurface[n]) ? 1 : 0;
    });
    for (int n = 0; n < count; ++n) {
        numDiffuseSurfaces += diffuse[n];
        CountAreaLights(perSurface[n], 0, lumpDrawSurfaces[n].surfaceType);
        PrependLights(perSurface[n]);
    }
    if (lightOptions.dumpRadiosity) {
        DumpDiffuseLights(bspPath);
    }
    // Advances even when no prefab is written, so the number in a file name tells how many calls
    // came before it since the reset: 000 for the first bounce.
    ++radiosityDumpCount;
    PrintMessage("%8d diffuse surfaces\n", numDiffuseSurfaces);
    PrintLevel(MSG_VERBOSE, "%8d total diffuse lights\n", numAreaLights);
    PrintLevel(MSG_VERBOSE, "%8d brush diffuse lights\n", numPlanarAreaLights);
    PrintLevel(MSG_VERBOSE, "%8d patch diffuse lights\n", numPatchAreaLights);
    PrintLevel(MSG_VERBOSE, "%8d triangle diffuse lights\n", numTriangleAreaLights);
}

bool RunRadiosity(const std::string& bspPath, const LightRun& run, LightPassCounts& totals) {
    const int requested = lightOptions.bounce;
    for (int i = 1; i <= requested; ++i) {
        // the pass before is stored and written, so the file on disk holds every finished pass
        bouncing = true;
        // Each bounce is added to the light already stored, so an ambient colour left set would be
        // counted again every time.
        ambientColor = Vec3{};
        PrintMessage("\n--- Radiosity (bounce %d of %d) ---\n", i, requested);
        StoreSurfaceLightmaps(run.minimum);
        PrintMessage("writing %s\n", bspPath.c_str());
        SaveBSPFile(bspPath);

        FreeLights();
        RadCreateDiffuseLights(bspPath);
        SetupEnvelopes(false, lightOptions.fastBounce);
        if (numLights == 0) {
            PrintMessage("No diffuse light to calculate, ending radiosity.\n");
            // Nothing has been added since the store and save above, so the file is already
            // complete.
            return true;
        }
        if (lightOptions.bounceGrid && !lightOptions.noGridLighting) {
            PrintMessage("--- BounceGrid ---\n");
            // The grid's culls are only printed here; they do not go into totals.
            const LightCulls culls = TraceGridPoints(PrepareDirtPass(run.dirt));
            PrintLevel(MSG_VERBOSE, "%9d grid points envelope culled\n", culls.envelope);
            PrintLevel(MSG_VERBOSE, "%9d grid points bounds culled\n", culls.bounds);
        }
        IlluminateLightmapsPhase(run, totals);
        IlluminateVertexesPhase(run, totals);
    }
    // The last bounce's light has not been stored or saved at this point, so that is left to the
    // caller. The same holds for the direct light when no bounces were requested and the loop
    // never ran.
    return false;
}

}  // namespace korvex
