// Windings: convex polygons in space, the shape of every brush face, brush piece, portal and
// drawable face.
//
// A Winding holds its points inline (room for MAX_POINTS_ON_WINDING), so making, copying and
// clipping one never touches the heap. It is owned by value: a place that may hold no polygon
// holds a std::optional<Winding> (or a std::unique_ptr<Winding> where only the pointer should
// travel), and releasing it is resetting that holder, so a polygon can never be released twice.
//
// Orientation: the points of every winding made here run clockwise seen from the front of its
// plane, so PlaneOfWinding gives back that plane. Clipping keeps the orientation of its input.
#pragma once

#include <optional>

#include "common/vec_math.h"

namespace korvex {

// Point capacity of a winding; no winding is ever made with this many points or more.
constexpr int MAX_POINTS_ON_WINDING = 64;
// Half the side of the square BaseWindingForPlane returns.
constexpr float BASE_WINDING_SIZE = 65536;
// Distance within which SideOfWinding and MergeWindingIntoHull count a point as on a line or plane.
constexpr float WINDING_ON_EPSILON = 0.1f;
// Working capacity of MergeWindingIntoHull.
constexpr int MAX_HULL_POINTS = 128;

// Results of SideOfWinding.
constexpr int SIDE_FRONT = 0;
constexpr int SIDE_BACK = 1;
constexpr int SIDE_ON = 2;
constexpr int SIDE_CROSS = -2;

// A convex polygon: numpoints corners in order in p[0 .. numpoints - 1]; the rest of p is unused.
struct Winding {
    int numpoints = 0;
    Vec3 p[MAX_POINTS_ON_WINDING];
};

// An empty winding meant to receive `points` points. Fatal "AllocWinding failed:
// MAX_POINTS_ON_WINDING exceeded" when points >= MAX_POINTS_ON_WINDING.
Winding AllocWinding(int points);

// A copy of w. Fatal as AllocWinding when w has MAX_POINTS_ON_WINDING points.
Winding DuplicateWinding(const Winding& w);

// w with its points in reverse order (point i is point numpoints - 1 - i of w), so it faces the
// other way. Fatal as AllocWinding when w has MAX_POINTS_ON_WINDING points.
Winding FlipWinding(const Winding& w);

// The square of side 2 * BASE_WINDING_SIZE on the plane (normal, dist), centred on normal * dist
// and facing the plane's front. Fatal "BaseWindingForPlane: no axis found" for a normal with no
// usable component (NaN).
Winding BaseWindingForPlane(const Vec3& normal, float dist);

// Splits `in` by the plane into the part in front and the part behind; points within `epsilon`
// of the plane are on it and go to both. A part that would be empty is left empty; a winding
// lying wholly on the plane goes to the back. `in` is unchanged and must not be held by `front`
// or `back`. Fatal "AllocWinding failed: MAX_POINTS_ON_WINDING exceeded" when a split input has
// 60 or more points, "ClipWinding: points exceeded estimate" when a (non-convex) input would
// grow a piece by more than 4 points, "ClipWinding: MAX_POINTS_ON_WINDING" beyond capacity.
void ClipWinding(const Winding& in, const Vec3& normal, float dist, float epsilon, std::optional<Winding>& front,
                 std::optional<Winding>& back);

// Keeps only the part of w in front of the plane (as ClipWinding's front piece, with its checks
// and messages). Returns false when nothing is in front; w is then left with no points.
bool ClipWindingInPlace(Winding& w, const Vec3& normal, float dist, float epsilon);

// The same on an optional winding, which is reset when nothing is in front; an empty holder
// stays empty.
void ClipWindingInPlace(std::optional<Winding>& w, const Vec3& normal, float dist, float epsilon);

// The plane of the first three points: normal = normalised (p2 - p0) x (p1 - p0), dist =
// dot(p0, normal). Needs at least three points.
void PlaneOfWinding(const Winding& w, Vec3& normal, float& dist);

// The area: the sum over the fan from p0 of half the cross-product lengths.
float AreaOfWinding(const Winding& w);

// The mean of the points (their sum scaled by 1/numpoints); (0, 0, 0) for a winding without points.
Vec3 CenterOfWinding(const Winding& w);

// The bounds of the points (ResetBounds, then ExtendBounds with each point).
void BoundsOfWinding(const Winding& w, Vec3& mins, Vec3& maxs);

// Where w lies relative to the plane, with points within WINDING_ON_EPSILON counted as on it:
// SIDE_FRONT, SIDE_BACK, SIDE_ON (also for no points) or SIDE_CROSS as soon as points beyond the
// epsilon on both sides have been seen.
int SideOfWinding(const Winding& w, const Vec3& normal, float dist);

// Grows `hull` to the convex outline, in the plane with the given normal, of itself and w; an
// empty hull becomes a copy of w. Points within WINDING_ON_EPSILON of the outline do not grow
// it. Fatal as AllocWinding when the outline reaches MAX_POINTS_ON_WINDING points.
void MergeWindingIntoHull(const Winding& w, std::optional<Winding>& hull, const Vec3& normal);

}  // namespace korvex
