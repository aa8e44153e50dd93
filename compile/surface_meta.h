// Meta surfaces: an entity's faces and patches broken into triangles, their coincident vertex
// normals smoothed up to each shader's shade angle, and the triangles regrouped into DS_META
// triangle soups of at most MAX_META_SURFACE_VERTS vertexes and MAX_META_SURFACE_INDEXES
// indexes that share shader, fog, sample size, lightmap axis and (unless nonPlanar) plane.
//
// Road for one model, after ClassifyEntitySurfaces and before lightmap allocation:
//   ClearMetaTriangles();                    // start of the model
//   MakeEntityMetaTriangles(entityNum);      // faces and patches -> metaTriangles
//   SmoothMetaTriangles();                   // normals of coincident vertexes
//   MergeEntityMetaTriangles();              // metaTriangles -> new DS_META surfaces, then cleared
// Faces are taken with "-meta" or a forceMeta shader; placed models' triangles when marked
// forceMeta (compile/surface_model.h). Patches are triangulated only with
// "-patchmeta", which takes them on its own, without "-meta"; other patches stay as they are.
//
// Reads and writes `drawSurfs` (the entity's run: emptied sources are tidied away, merged
// surfaces appended); owns `metaVerts` and `metaTriangles`.
#pragma once

#include <vector>

#include "common/bsp_file.h"
#include "common/messages.h"
#include "common/vec_math.h"

namespace korvex {

struct DrawSurf;
struct ShaderInfo;

// A merged surface holds at most this many vertexes.
constexpr int MAX_META_SURFACE_VERTS = 64;
// An index append that would bring a merged surface to this many indexes is undone, so a merged
// surface ends with at most 765 (255 triangles).
constexpr int MAX_META_SURFACE_INDEXES = 768;
// A triangle with an edge shorter than this is dropped.
constexpr float MIN_META_EDGE = 0.125f;

// One triangle waiting to be merged: the settings of the surface it came from, its plane and
// three vertex numbers into metaVerts. `shader` becomes none once the triangle is placed.
struct MetaTriangle {
    ShaderInfo* shader = nullptr;
    int planeIndex = -1;  // plane table number, -1 for none
    int fogIndex = -1;
    int sampleSize = 0;
    Vec3 planeNormal;     // the table plane's, or the triangle's own
    float planeDist = 0;
    Vec3 lightmapAxis;
    int shadowEntity = 0;  // the surface's: triangles of other values never merge
    int indexes[3] = {};
};

// ---- owned here: the meta tables (one entity's triangles at a time)
extern std::vector<DrawVert> metaVerts;          // numMetaVerts = metaVerts.size(); no limit
extern std::vector<MetaTriangle> metaTriangles;  // numMetaTriangles = metaTriangles.size(); no limit

// Empties both meta tables (the reset of the tables, and the start of every model).
void ClearMetaTriangles();

// What MakeEntityMetaTriangles did (also printed at the verbose level).
struct MetaTriangleCounts {
    int metaSurfaces = 0;       // source surfaces that gave triangles
    int strippedSurfaces = 0;   // faces cut into a strip
    int fannedSurfaces = 0;     // faces cut into a fan around a new centre vertex
    int patchMetaSurfaces = 0;  // patches triangulated
};

// Breaks every face (and, with "-patchmeta", patch) of entity `entityNum` that is taken (see
// above; never autosprite shaders) into metaTriangles and drops the emptied surfaces with
// TidyEntitySurfaces. Fatal "MAX_indexes exceeded for surface" for a face past 1024 indexes.
MetaTriangleCounts MakeEntityMetaTriangles(int entityNum);

// Turns a DS_PATCH surface (table index) into a DS_META grid of triangles: its mesh subdivided
// to error 8, put on the curve, flat lines removed; with the shader's patchTessSize the spans
// are at most that long and no line is removed. Only with "-patchmeta"; returns whether it
// did. A patch whose vertex count is not patchWidth x patchHeight is left alone.
bool TriangulatePatchSurface(int surfaceNum);

// Appends the triangles of a DS_FACE, DS_TERRAIN or DS_META surface (table index) to
// metaTriangles, sharing byte-equal vertexes within the surface, and clears the surface.
// Returns whether it had 3 vertexes and 3 indexes (a meta surface, even if every triangle was
// dropped); other types are left alone. Index triples outside the vertexes are skipped.
bool SurfaceToMetaTriangles(int surfaceNum);

// Appends the triangles of a DS_TRIANGLES surface (table index) marked forceMeta, each with the
// lightmap axis of its own plane and the surface's sample size, to metaTriangles, and clears
// the surface. Returns false, leaving it alone, for other surfaces and for shaders that are
// vertex-lit ("pointlight", "nolightmap").
bool ModelSurfaceToMetaTriangles(int surfaceNum);

// Averages the normals of coincident meta vertexes (groups of at most 128) whose normals lie
// within the smaller of their shaders' shade angles. Returns the number of groups smoothed.
int SmoothMetaTriangles();

// How MergeEntityMetaTriangles looks for the next triangle of a surface. Both give the same
// surfaces: Neighbours only tries triangles that touch the surface while a triangle could not
// exhaust its vertexes, Full walks every later triangle of the run.
enum class MetaMergeScan { Neighbours, Full };

// What MergeEntityMetaTriangles did (also printed at the verbose level).
struct MetaMergeCounts {
    int mergedSurfaces = 0;  // DS_META surfaces appended to drawSurfs
    int mergedVerts = 0;     // vertexes reused inside a surface
};

// Sorts metaTriangles (placed model with shadow keys of its own, shader, fog, lowest corner) and
// grows DS_META surfaces from each run of one model, shader and fog; then ClearMetaTriangles. Nothing without triangles. Fatal
// "MAX_MAP_DRAW_SURFS" when the surface table is full.
MetaMergeCounts MergeEntityMetaTriangles(MetaMergeScan scan = MetaMergeScan::Neighbours);

// Prints "%d..." at the verbose level each time a meta pass crosses another tenth of its work.
class MetaProgress {
public:
    explicit MetaProgress(size_t total) : total_(total) {}
    void Step(size_t done) {
        if (total_ == 0) {
            return;
        }
        int tenth = static_cast<int>(10 * done / total_);
        if (tenth != last_) {
            last_ = tenth;
            PrintLevel(MSG_VERBOSE, "%d...", tenth);
        }
    }

private:
    size_t total_;
    int last_ = -1;
};

}  // namespace korvex
