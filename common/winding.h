// Windings: convex polygons in space, the shape of every brush face, brush piece, portal and
// drawable face.
//
// A Winding keeps up to WINDING_INLINE_POINTS points inline, so making, copying and clipping a
// small one never touches the heap; past that it moves its points to the heap and grows as far
// as it must (a cylinder's cap of a hundred sides, a face with its junction points). It is owned
// by value: a place that may hold no polygon holds a std::optional<Winding> (or a
// std::unique_ptr<Winding> where only the pointer should travel), and releasing it is resetting
// that holder, so a polygon can never be released twice.
//
// Orientation: the points of every winding made here run clockwise seen from the front of its
// plane, so PlaneOfWinding gives back that plane. Clipping keeps the orientation of its input.
#pragma once

#include <memory>
#include <optional>

#include "common/vec_math.h"

namespace korvex {

// Points a winding holds without a heap allocation. Most polygons of a level have a handful of
// points; a winding is kept by value in every brush side, tree face and portal, so its size is
// much of the compile's memory.
constexpr int WINDING_INLINE_POINTS = 16;
// Values the working tables of one winding routine (WindingScratch) hold on the stack: a
// winding of 64 points and its split points.
constexpr int WINDING_SCRATCH_INLINE = 72;
// Half the side of the square BaseWindingForPlane returns.
constexpr float BASE_WINDING_SIZE = 65536;
// Distance within which SideOfWinding and MergeWindingIntoHull count a point as on a line or plane.
constexpr float WINDING_ON_EPSILON = 0.1f;

// Results of SideOfWinding.
constexpr int SIDE_FRONT = 0;
constexpr int SIDE_BACK = 1;
constexpr int SIDE_ON = 2;
constexpr int SIDE_CROSS = -2;

// Room for `count` values of a table kept beside a polygon's points (distances, sides, staged
// points) while one routine runs: on the stack up to WINDING_SCRATCH_INLINE values, on the heap
// beyond. The values start uninitialised on the stack and zero on the heap.
template <typename T>
class WindingScratch {
public:
    explicit WindingScratch(int count) {
        if (count > INLINE_COUNT) {
            heap_ = std::make_unique<T[]>(static_cast<size_t>(count));
            data_ = heap_.get();
        }
    }
    WindingScratch(const WindingScratch&) = delete;
    WindingScratch& operator=(const WindingScratch&) = delete;

    T* data() { return data_; }
    const T* data() const { return data_; }
    T& operator[](int i) { return data_[i]; }
    const T& operator[](int i) const { return data_[i]; }

private:
    static constexpr int INLINE_COUNT = WINDING_SCRATCH_INLINE;
    // a union leaves the values unconstructed, so that no table is zero-filled only to be overwritten
    union Inline {
        Inline() {}
        T values[INLINE_COUNT];
    };
    Inline inline_;
    std::unique_ptr<T[]> heap_;
    T* data_ = inline_.values;
};

// A convex polygon: numpoints corners in order in p[0 .. numpoints - 1]. p has room for
// Capacity() points (at least WINDING_INLINE_POINTS); whoever sets numpoints past the room it
// has first makes room with Reserve or Resize. Copies hold only the points in use.
struct Winding {
    int numpoints = 0;

private:
    int capacity_ = WINDING_INLINE_POINTS;  // beside numpoints, where the struct would pad

public:
    Vec3* p = inline_.points;

    Winding() = default;
    Winding(const Winding& other);
    Winding(Winding&& other) noexcept;
    Winding& operator=(const Winding& other);
    Winding& operator=(Winding&& other) noexcept;
    ~Winding() = default;

    // Room for at least `points` points; the points in use are kept.
    void Reserve(int points);
    // numpoints = points, with room for them; the first min(old, new) points are kept.
    void Resize(int points);
    int Capacity() const { return capacity_; }

private:
    // Takes other's points: its heap block when it has one, else a copy of its inline points;
    // other is left empty, with its inline room.
    void TakePoints(Winding& other) noexcept;

    // as WindingScratch's: no point is zero-filled only to be overwritten
    union InlinePoints {
        InlinePoints() {}
        Vec3 points[WINDING_INLINE_POINTS];
    };
    std::unique_ptr<Vec3[]> heap_;  // the points once they outgrow the inline room
    InlinePoints inline_;
};

// An empty winding with room for `points` points.
Winding AllocWinding(int points);

// A copy of w.
Winding DuplicateWinding(const Winding& w);

// w with its points in reverse order (point i is point numpoints - 1 - i of w), so it faces the
// other way.
Winding FlipWinding(const Winding& w);

// The square of side 2 * BASE_WINDING_SIZE on the plane (normal, dist), centred on normal * dist
// and facing the plane's front. Fatal "BaseWindingForPlane: no axis found" for a normal with no
// usable component (NaN).
Winding BaseWindingForPlane(const Vec3& normal, float dist);

// Splits `in` by the plane into the part in front and the part behind; points within `epsilon`
// of the plane are on it and go to both. A part that would be empty is left empty; a winding
// lying wholly on the plane goes to the back. `in` is unchanged and must not be held by `front`
// or `back`. Fatal "ClipWinding: points exceeded estimate" when a (non-convex) input would grow
// a piece by more than 4 points.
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
// it.
void MergeWindingIntoHull(const Winding& w, std::optional<Winding>& hull, const Vec3& normal);

}  // namespace korvex
