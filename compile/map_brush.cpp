#include "compile/map_brush.h"

#include <cassert>
#include <cmath>
#include <cstdio>

#include "common/entities.h"
#include "common/feedback.h"
#include "common/messages.h"
#include "common/planes.h"
#include "common/surface_parms.h"
#include "common/util.h"
#include "compile/compile_options.h"

namespace korvex {

MapCounters mapCounters;

namespace {

// Edges shorter than this are welded away.
constexpr float MIN_EDGE_LENGTH = 0.1f;
// A tiny winding has fewer than three edges longer than this.
constexpr float TINY_EDGE_LENGTH = 0.2f;
// Points this far in front of an edge-bevel plane mean the plane would cut the brush.
constexpr float BEVEL_CUT_EPSILON = 0.1f;

std::unique_ptr<Winding> CopyWinding(const std::unique_ptr<Winding>& w) {
    return w ? std::make_unique<Winding>(*w) : nullptr;
}

// Everything of a brush but its sides.
void CopyBrushFields(const Brush& from, Brush& to) {
    to.entityIndex = from.entityIndex;
    to.brushIndex = from.brushIndex;
    to.shaderForContents = from.shaderForContents;
    to.celshader = from.celshader;
    to.lightmapscale = from.lightmapscale;
    to.entityMins = from.entityMins;
    to.entityMaxs = from.entityMaxs;
    to.indexmap = from.indexmap;
    to.contentFlags = from.contentFlags;
    to.isDetail = from.isDetail;
    to.isOpaque = from.isOpaque;
    to.outputIndex = from.outputIndex;
    to.areaPair[0] = from.areaPair[0];
    to.areaPair[1] = from.areaPair[1];
    to.sourceBrush = from.sourceBrush;
    to.minBounds = from.minBounds;
    to.maxBounds = from.maxBounds;
}

// Everything of a side but its windings.
void CopySideFields(const BrushSide& from, BrushSide& to) {
    to.planeIndex = from.planeIndex;
    std::copy(&from.texMatrix[0][0], &from.texMatrix[0][0] + 6, &to.texMatrix[0][0]);
    std::copy(&from.texVecs[0][0], &from.texVecs[0][0] + 8, &to.texVecs[0][0]);
    to.shader = from.shader;
    to.contentFlags = from.contentFlags;
    to.surfaceFlags = from.surfaceFlags;
    to.surfaceLight = from.surfaceLight;
    to.isVisible = from.isVisible;
    to.isBevel = from.isBevel;
    to.isCulled = from.isCulled;
}

// The finished brush made from the build brush: its fields copied and its sides, windings and
// all, moved over, so that no winding is copied; the build brush keeps the room of its side
// array for the next block.
std::unique_ptr<Brush> TakeBuildBrush(Brush& build) {
    auto brush = NewBrush(build.sideCount());
    CopyBrushFields(build, *brush);
    for (BrushSide& side : build.sides) {
        brush->sides.push_back(std::move(side));
    }
    build.sides.clear();
    return brush;
}

// Moves the later sides down over side `index`.
void RemoveSide(Brush& brush, int index) {
    brush.sides.erase(brush.sides.begin() + index);
}

// Appends a bevel side on (normal, dist) with side 0's contents; fatal "MAX_BUILD_SIDES" when
// the brush is full. Returns its index.
int AppendBevelSide(Brush& brush, Vec3 normal, float dist) {
    if (brush.sideCount() >= MAX_BUILD_SIDES) {
        SendSelectMessage(brush.entityIndex, brush.brushIndex, "MAX_BUILD_SIDES", true);
    }
    BrushSide side;
    side.planeIndex = FindOrCreatePlane(normal, dist);
    side.isBevel = 1;
    side.contentFlags = brush.sides[0].contentFlags;
    brush.sides.push_back(std::move(side));
    return brush.sideCount() - 1;
}

// Box bevels: makes sides 0 .. 5 the -X, +X, -Y, +Y, -Z, +Z planes, adding the missing ones at
// the brush bounds.
void AddAxialBevels(Brush& brush) {
    int order = 0;
    for (int axis = 0; axis < 3; ++axis) {
        for (int dir = -1; dir <= 1; dir += 2, ++order) {
            int found = -1;
            for (int i = 0; i < brush.sideCount(); ++i) {
                if (planes[static_cast<size_t>(brush.sides[static_cast<size_t>(i)].planeIndex)].normal[axis] ==
                    static_cast<float>(dir)) {
                    found = i;
                    break;
                }
            }
            if (found == -1) {
                Vec3 normal;
                normal[axis] = static_cast<float>(dir);
                float dist = dir == 1 ? brush.maxBounds[axis] : -brush.minBounds[axis];
                found = AppendBevelSide(brush, normal, dist);
                ++mapCounters.boxBevels;
            }
            if (found != order) {
                std::swap(brush.sides[static_cast<size_t>(found)], brush.sides[static_cast<size_t>(order)]);
            }
        }
    }
}

// True when no side already lies on (normal, dist) and no side's winding reaches in front of it.
bool EdgeBevelNeeded(const Brush& brush, const Vec3& normal, float dist) {
    for (const BrushSide& side : brush.sides) {
        if (PlanesMatch(planes[static_cast<size_t>(side.planeIndex)], normal, dist)) {
            return false;
        }
        if (side.faceWinding) {
            const Winding& w = *side.faceWinding;
            for (int k = 0; k < w.numpoints; ++k) {
                if (DotProduct(w.p[k], normal) - dist > BEVEL_CUT_EPSILON) {
                    return false;
                }
            }
        }
    }
    return true;
}

// Edge bevels along the non-axial edges of the sides from 6 on; sides added meanwhile have no
// winding and are passed over.
void AddEdgeBevels(Brush& brush) {
    for (int s = 6; s < brush.sideCount(); ++s) {
        // the winding lives on the heap, so appending sides does not move it
        const Winding* w = brush.sides[static_cast<size_t>(s)].faceWinding.get();
        if (w == nullptr) {
            continue;
        }
        for (int k = 0; k < w->numpoints; ++k) {
            const Vec3& p1 = w->p[k];
            const Vec3& p2 = w->p[(k + 1) % w->numpoints];
            Vec3 edge;
            if (Vec3Normalize(p1 - p2, edge) < 0.5f) {
                continue;
            }
            RoundNearAxialNormal(edge);
            if (AxialTypeOfNormal(edge) != PLANETYPE_NONAXIAL) {
                continue;
            }
            for (int axis = 0; axis < 3; ++axis) {
                for (int dir = -1; dir <= 1; dir += 2) {
                    Vec3 along;
                    along[axis] = static_cast<float>(dir);
                    Vec3 normal;
                    if (Vec3Normalize(CrossProduct(edge, along), normal) < 0.5f) {
                        continue;
                    }
                    float dist = DotProduct(p1, normal);
                    if (EdgeBevelNeeded(brush, normal, dist)) {
                        AppendBevelSide(brush, normal, dist);
                        ++mapCounters.edgeBevels;
                    }
                }
            }
        }
    }
}

}  // namespace

void ResetMapCounters() {
    mapCounters = MapCounters();
}

std::unique_ptr<Brush> NewBrush(int sideCapacity) {
    auto brush = std::make_unique<Brush>();
    brush->sides.reserve(static_cast<size_t>(sideCapacity));
    return brush;
}

std::unique_ptr<Brush> DuplicateBrush(const Brush& brush) {
    auto copy = NewBrush(brush.sideCount());
    CopyBrushFields(brush, *copy);
    for (const BrushSide& side : brush.sides) {
        BrushSide& out = copy->sides.emplace_back();
        CopySideFields(side, out);
        out.faceWinding = CopyWinding(side.faceWinding);
        out.hullWinding = CopyWinding(side.hullWinding);
    }
    return copy;
}

bool ComputeBrushBounds(Brush& brush) {
    ResetBounds(brush.minBounds, brush.maxBounds);
    for (const BrushSide& side : brush.sides) {
        if (!side.faceWinding) {
            continue;
        }
        for (int i = 0; i < side.faceWinding->numpoints; ++i) {
            ExtendBounds(side.faceWinding->p[i], brush.minBounds, brush.maxBounds);
        }
    }
    for (int axis = 0; axis < 3; ++axis) {
        if (brush.minBounds[axis] < -MAX_WORLD_COORD || brush.maxBounds[axis] > MAX_WORLD_COORD ||
            brush.minBounds[axis] >= brush.maxBounds[axis]) {
            return false;
        }
    }
    return true;
}

bool BuildBrushWindings(Brush& brush) {
    for (size_t i = 0; i < brush.sides.size(); ++i) {
        BrushSide& side = brush.sides[i];
        side.faceWinding.reset();
        if (side.isBevel) {
            continue;
        }
        assert(side.planeIndex >= 0);
        const Plane& plane = planes[static_cast<size_t>(side.planeIndex)];
        Winding w = BaseWindingForPlane(plane.normal, plane.dist);
        bool kept = true;
        for (size_t j = 0; j < brush.sides.size() && kept; ++j) {
            const BrushSide& other = brush.sides[j];
            if (j == i || other.isBevel || other.planeIndex == (side.planeIndex ^ 1)) {
                continue;
            }
            // keep the part behind the other side: in front of its opposite plane
            const Plane& behind = planes[static_cast<size_t>(other.planeIndex ^ 1)];
            kept = ClipWindingInPlace(w, behind.normal, behind.dist, 0);
            if (kept) {
                RepairWindingEdges(&w);
            }
        }
        if (kept) {
            side.faceWinding = std::make_unique<Winding>(w);
        }
    }
    return ComputeBrushBounds(brush);
}

bool RepairWindingEdges(Winding* w) {
    if (w == nullptr) {
        return false;
    }
    bool valid = true;
    for (int i = 0; i < w->numpoints; ++i) {
        if (w->numpoints == 3) {
            return valid;
        }
        int j = (i + 1) % w->numpoints;
        if (Vec3Length(w->p[i] - w->p[j]) < MIN_EDGE_LENGTH) {
            valid = false;
            w->p[i] = WeldNearPoints(w->p[i], w->p[j]);
            // drop the point after i; for the last point that is the welded point itself
            for (int k = i + 1; k < w->numpoints - 1; ++k) {
                w->p[k] = w->p[k + 1];
            }
            --w->numpoints;
        }
    }
    return w->numpoints < 3 ? false : valid;
}

Vec3 WeldNearPoints(const Vec3& a, const Vec3& b) {
    Vec3 out;
    for (int k = 0; k < 3; ++k) {
        float r = std::floor(a[k] + 0.5f);
        if (r == a[k]) {
            out[k] = a[k];
        } else if (r == b[k]) {
            out[k] = b[k];
        } else if (r < b[k]) {
            out[k] = a[k];
        } else {
            out[k] = b[k];
        }
        float snapped = std::floor(out[k] + 0.5f);
        if (std::fabs(snapped - out[k]) <= 0.01f) {
            out[k] = snapped;
        }
    }
    return out;
}

float VolumeOfBrush(const Brush* brush) {
    if (brush == nullptr) {
        return 0;
    }
    size_t first = 0;
    while (first < brush->sides.size() && !brush->sides[first].faceWinding) {
        ++first;
    }
    if (first == brush->sides.size()) {
        return 0;
    }
    Vec3 corner = brush->sides[first].faceWinding->p[0];
    float volume = 0;
    for (size_t i = first; i < brush->sides.size(); ++i) {
        const BrushSide& side = brush->sides[i];
        if (!side.faceWinding) {
            continue;
        }
        const Plane& plane = planes[static_cast<size_t>(side.planeIndex)];
        float height = -(DotProduct(corner, plane.normal) - plane.dist);
        volume += AreaOfWinding(*side.faceWinding) * height;
    }
    return volume * 0.33333334f;
}

bool IsTinyWinding(const Winding& w) {
    int edges = 0;
    for (int i = 0; i < w.numpoints; ++i) {
        int j = (i + 1) % w.numpoints;
        if (Vec3Length(w.p[j] - w.p[i]) > TINY_EDGE_LENGTH && ++edges == 3) {
            return false;
        }
    }
    return true;
}

bool IsHugeWinding(const Winding& w) {
    for (int i = 0; i < w.numpoints; ++i) {
        for (int axis = 0; axis < 3; ++axis) {
            if (w.p[i][axis] <= -MAX_WORLD_COORD || w.p[i][axis] >= MAX_WORLD_COORD) {
                return true;
            }
        }
    }
    return false;
}

bool CheckSidePlanes(Brush& brush) {
    int i = 0;
    while (i < brush.sideCount()) {
        int planeIndex = brush.sides[static_cast<size_t>(i)].planeIndex;
        if (planeIndex == -1) {
            SendSelectMessage(brush.entityIndex, brush.brushIndex, "degenerate plane", false);
            RemoveSide(brush, i);
            continue;
        }
        bool removed = false;
        for (int j = 0; j < i; ++j) {
            int earlier = brush.sides[static_cast<size_t>(j)].planeIndex;
            if (earlier == planeIndex) {
                SendSelectMessage(brush.entityIndex, brush.brushIndex, "duplicate plane", false);
                RemoveSide(brush, i);
                removed = true;
                break;
            }
            if (earlier == (planeIndex ^ 1)) {
                SendSelectMessage(brush.entityIndex, brush.brushIndex, "mirrored plane", false);
                return false;
            }
        }
        if (!removed) {
            ++i;
        }
    }
    return true;
}

void ResolveBrushContents(Brush& brush) {
    assert(!brush.sides.empty());
    brush.shaderForContents = brush.sides[0].shader;
    int32_t flags = brush.sides[0].contentFlags;

    if ((flags & CONTENTS_DETAIL) && (flags & CONTENTS_STRUCTURAL)) {
        SendSelectMessage(brush.entityIndex, brush.brushIndex,
                          "mixed CONTENTS_DETAIL and CONTENTS_STRUCTURAL (defaulting to structural)", false);
        flags &= ~CONTENTS_DETAIL;
    }
    if (compileOptions.fulldetail) {
        flags &= ~CONTENTS_DETAIL;
    }
    // translucent brushes never block the structural tree, whatever -fulldetail says
    if ((flags & CONTENTS_TRANSLUCENT) && !(flags & CONTENTS_STRUCTURAL)) {
        flags |= CONTENTS_DETAIL;
    }
    if (flags & CONTENTS_DETAIL) {
        brush.isDetail = 1;
        ++mapCounters.detailBrushes;
    } else {
        brush.isDetail = 0;
    }
    brush.isOpaque = (flags & CONTENTS_TRANSLUCENT) ? 0 : 1;
    if (flags & CONTENTS_AREAPORTAL) {
        ++mapCounters.areaportals;
    }
    brush.contentFlags = flags;
}

void AddBevelSides(Brush& brush) {
    AddAxialBevels(brush);
    if (brush.sideCount() == 6) {
        return;
    }
    AddEdgeBevels(brush);
}

namespace {

// True when some face of the brush runs to the edge of the world: a side that should bound it
// is missing (typically one snapped onto the plane of another and removed as a duplicate).
bool IsOpenBrush(const Brush& brush) {
    for (const BrushSide& side : brush.sides) {
        if (side.faceWinding && IsHugeWinding(*side.faceWinding)) {
            return true;
        }
    }
    return false;
}

}  // namespace

Brush* CompleteBrush(Brush& buildBrush, Entity& entity, BrushList& entityBrushes) {
    if (!BuildBrushWindings(buildBrush)) {
        return nullptr;
    }
    // an open brush would stretch its faces, its entity's bounds and the light grid over the
    // whole world; the designer is shown the brush to mend
    if (IsOpenBrush(buildBrush)) {
        SendSelectMessage(buildBrush.entityIndex, buildBrush.brushIndex,
                          "open brush (a side merged into another); dropped", false);
        return nullptr;
    }
    if (buildBrush.contentFlags & (CONTENTS_PLAYERCLIP | CONTENTS_MONSTERCLIP)) {
        buildBrush.isDetail = 1;
        ++mapCounters.detailBrushes;
    }
    if (buildBrush.contentFlags & CONTENTS_ORIGIN) {
        if (buildBrush.entityIndex == 0) {
            PrintMessage("Entity %i, Brush %i: origin brushes not allowed in world\n", 0, buildBrush.brushIndex);
            return nullptr;
        }
        // the bounds lie within MAX_WORLD_COORD, so the truncations are defined
        Vec3 centre = (buildBrush.minBounds + buildBrush.maxBounds) * 0.5f;
        SetEntityKey(entity, "origin",
                     FormatString("%i %i %i", static_cast<int>(centre.x), static_cast<int>(centre.y),
                                  static_cast<int>(centre.z)));
        entity.origin = centre;
        return nullptr;
    }
    if ((buildBrush.contentFlags & CONTENTS_AREAPORTAL) && buildBrush.entityIndex != 0) {
        PrintMessage("Entity %i, Brush %i: areaportals only allowed in world\n", buildBrush.entityIndex,
                     buildBrush.brushIndex);
        return nullptr;
    }

    AddBevelSides(buildBrush);

    std::unique_ptr<Brush> brush = TakeBuildBrush(buildBrush);
    brush->sourceBrush = brush.get();
    Brush* added = brush.get();
    entityBrushes.push_front(std::move(brush));
    return added;
}

void WriteBrushMapFile(const std::string& path, const BrushList& brushes) {
    PrintMessage("writing %s\n", path.c_str());
    std::string text = "{\n\"classname\" \"worldspawn\"\n";
    for (const std::unique_ptr<Brush>& brush : brushes) {
        text += "{\n";
        for (const BrushSide& side : brush->sides) {
            const Plane& plane = planes[static_cast<size_t>(side.planeIndex)];
            Winding w = BaseWindingForPlane(plane.normal, plane.dist);
            for (int i = 0; i < 3; ++i) {
                text += FormatString("( %i %i %i ) ", static_cast<int>(w.p[i].x), static_cast<int>(w.p[i].y),
                                     static_cast<int>(w.p[i].z));
            }
            text += "notexture 0 0 0 1 1\n";
        }
        text += "}\n";
    }
    text += "}\n";
    // written beside the target and renamed over it, so a failure leaves no half file
    SaveWholeFile(path, text.data(), text.size());
}

}  // namespace korvex
