#include "common/winding.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "common/messages.h"

namespace korvex {

namespace {

// Per-point sides while clipping (SIDE_FRONT, SIDE_BACK, SIDE_ON share their values).
constexpr int CLIP_FRONT = SIDE_FRONT;
constexpr int CLIP_BACK = SIDE_BACK;
constexpr int CLIP_ON = SIDE_ON;

// Every winding routine reads p[0 .. numpoints - 1]; a count outside the storage is a bug.
void AssertPointCount(const Winding& w) {
    assert(w.numpoints >= 0 && w.numpoints <= w.Capacity());
    (void)w;
}

// Signed distances and sides of a winding's points, with point 0 repeated after the last so the
// closing edge is handled like any other.
struct PointSides {
    explicit PointSides(const Winding& w) : dists(w.numpoints + 1), sides(w.numpoints + 1) {}
    WindingScratch<float> dists;
    WindingScratch<int> sides;
    int counts[3] = {0, 0, 0};
};

void ClassifyPoints(const Winding& w, const Vec3& normal, float dist, float epsilon, PointSides& s) {
    AssertPointCount(w);
    for (int i = 0; i < w.numpoints; i++) {
        float d = DotProduct(w.p[i], normal) - dist;
        int side = CLIP_ON;
        if (d > epsilon) {
            side = CLIP_FRONT;
        } else if (d < -epsilon) {
            side = CLIP_BACK;
        }
        s.dists[i] = d;
        s.sides[i] = side;
        s.counts[side]++;
    }
    if (w.numpoints > 0) {
        s.dists[w.numpoints] = s.dists[0];
        s.sides[w.numpoints] = s.sides[0];
    }
}

// The point where the edge p1 -> p2 crosses the plane. On an axis the plane's normal lies along,
// the coordinate is the plane's own (dist or -dist), not an interpolation that could miss it by
// a rounding step.
Vec3 SplitPoint(const Vec3& p1, const Vec3& p2, float d1, float d2, const Vec3& normal, float dist) {
    float t = d1 / (d1 - d2);
    Vec3 mid;
    for (int j = 0; j < 3; j++) {
        if (normal[j] == 1.0f) {
            mid[j] = dist;
        } else if (normal[j] == -1.0f) {
            mid[j] = -dist;
        } else {
            mid[j] = p1[j] + t * (p2[j] - p1[j]);
        }
    }
    return mid;
}

// Uninitialised scratch point: the in-place clip stages its result here, so that no winding's
// worth of points is zero-filled only to be overwritten.
struct RawPoint {
    float x, y, z;
};

// Appends points to a piece. It counts every point but stores only what fits the room made for
// the piece, so a piece that overflows is detected after the walk without a write out of bounds.
template <typename Point>
struct PieceWriter {
    Point* points;
    int room;
    int count = 0;

    void operator()(const Vec3& v) {
        if (count < room) {
            points[count] = Point{v.x, v.y, v.z};
        }
        count++;
    }
};

// Walks the points in order, sending each to the piece(s) of its side and a split point to both
// pieces wherever an edge goes from front to back or back to front.
template <typename FrontSink, typename BackSink>
void SplitAlongPlane(const Winding& in, const PointSides& s, const Vec3& normal, float dist, FrontSink& front,
                     BackSink& back) {
    for (int i = 0; i < in.numpoints; i++) {
        const Vec3& p1 = in.p[i];
        if (s.sides[i] == CLIP_ON) {
            front(p1);
            back(p1);
            continue;
        }
        if (s.sides[i] == CLIP_FRONT) {
            front(p1);
        } else {
            back(p1);
        }
        if (s.sides[i + 1] == CLIP_ON || s.sides[i + 1] == s.sides[i]) {
            continue;
        }
        const Vec3& p2 = in.p[(i + 1) % in.numpoints];
        Vec3 mid = SplitPoint(p1, p2, s.dists[i], s.dists[i + 1], normal, dist);
        front(mid);
        back(mid);
    }
}

// The check on finished pieces: a convex input gains at most one point a piece, so more than
// four says the input was not convex.
void CheckPieceSizes(int frontCount, int backCount, int capacity) {
    if (frontCount > capacity || backCount > capacity) {
        FatalError("ClipWinding: points exceeded estimate");
    }
}

// The working tables of MergeWindingIntoHull, with room for `points` points: the outline, and
// per edge its outward normal, whether it faces the point being added, and the points kept.
struct HullWork {
    explicit HullWork(int points) : hull(points), edgeNormals(points), facing(points), kept(points) {}
    WindingScratch<Vec3> hull;
    WindingScratch<Vec3> edgeNormals;
    WindingScratch<bool> facing;
    WindingScratch<Vec3> kept;
};

// Adds p to the working outline work.hull[0 .. n - 1] (edge normals point outward, as for a
// clockwise outline seen from the front of `normal`) and returns the new count, at most n + 1.
// A point that is not beyond some edge by WINDING_ON_EPSILON changes nothing; otherwise the
// points between the edges that face p are replaced by p.
int AddPointToHull(const Vec3& p, HullWork& work, int n, const Vec3& normal) {
    Vec3* hull = work.hull.data();
    Vec3* edgeNormals = work.edgeNormals.data();
    bool* facing = work.facing.data();
    for (int j = 0; j < n; j++) {
        Vec3 dir;
        Vec3Normalize(hull[(j + 1) % n] - hull[j], dir);
        edgeNormals[j] = CrossProduct(normal, dir);
    }
    bool outside = false;
    for (int j = 0; j < n; j++) {
        float d = DotProduct(p - hull[j], edgeNormals[j]);
        if (d >= WINDING_ON_EPSILON) {
            outside = true;
        }
        facing[j] = d >= -WINDING_ON_EPSILON;
    }
    if (!outside) {
        return n;
    }

    // the first edge that does not face p followed by one that does
    int j = 0;
    for (; j < n; j++) {
        if (!facing[j] && facing[(j + 1) % n]) {
            break;
        }
    }
    if (j == n) {
        return n;
    }

    // p, then the points that are not between two facing edges, from after the facing run on
    Vec3* kept = work.kept.data();
    int count = 0;
    kept[count++] = p;
    for (int m = 0; m < n; m++) {
        int k = (j + 2 + m) % n;
        if (!(facing[(k + n - 1) % n] && facing[k])) {
            kept[count++] = hull[k];
        }
    }
    for (int i = 0; i < count; i++) {
        hull[i] = kept[i];
    }
    return count;
}

}  // namespace

Winding::Winding(const Winding& other) {
    Reserve(other.numpoints);
    numpoints = other.numpoints;
    std::copy_n(other.p, numpoints, p);
}

Winding::Winding(Winding&& other) noexcept { TakePoints(other); }

Winding& Winding::operator=(const Winding& other) {
    if (this != &other) {
        numpoints = 0;
        Reserve(other.numpoints);
        numpoints = other.numpoints;
        std::copy_n(other.p, numpoints, p);
    }
    return *this;
}

Winding& Winding::operator=(Winding&& other) noexcept {
    if (this != &other) {
        TakePoints(other);
    }
    return *this;
}

void Winding::TakePoints(Winding& other) noexcept {
    if (other.heap_) {
        heap_ = std::move(other.heap_);
        p = heap_.get();
        capacity_ = other.capacity_;
        other.p = other.inline_.points;
        other.capacity_ = WINDING_INLINE_POINTS;
    } else {
        // inline points always fit whatever room this winding has
        std::copy_n(other.p, other.numpoints, p);
    }
    numpoints = other.numpoints;
    other.numpoints = 0;
}

void Winding::Reserve(int points) {
    if (points <= capacity_) {
        return;
    }
    // at least doubling, so that a winding grown a point at a time moves its points rarely
    int room = std::max(points, 2 * capacity_);
    std::unique_ptr<Vec3[]> grown = std::make_unique<Vec3[]>(static_cast<size_t>(room));
    std::copy_n(p, numpoints, grown.get());
    heap_ = std::move(grown);
    p = heap_.get();
    capacity_ = room;
}

void Winding::Resize(int points) {
    assert(points >= 0);
    Reserve(points);
    numpoints = points;
}

Winding AllocWinding(int points) {
    Winding w;
    w.Reserve(points);
    return w;
}

Winding DuplicateWinding(const Winding& w) {
    AssertPointCount(w);
    return w;
}

Winding FlipWinding(const Winding& w) {
    AssertPointCount(w);
    Winding flipped;
    flipped.Resize(w.numpoints);
    for (int i = 0; i < w.numpoints; i++) {
        flipped.p[i] = w.p[w.numpoints - 1 - i];
    }
    return flipped;
}

Winding BaseWindingForPlane(const Vec3& normal, float dist) {
    // major axis: the largest component, the lower axis on a tie
    float best = -131072;
    int axis = -1;
    for (int i = 0; i < 3; i++) {
        float v = std::fabs(normal[i]);
        if (v > best) {
            best = v;
            axis = i;
        }
    }
    if (axis == -1) {
        FatalError("BaseWindingForPlane: no axis found");
    }

    // an up vector in the plane, away from the major axis, and right = up x normal
    Vec3 up = axis == 2 ? Vec3{1, 0, 0} : Vec3{0, 0, 1};
    float v = DotProduct(up, normal);
    up = Vec3MulAdd(up, -v, normal);
    Vec3Normalize(up, up);
    Vec3 org = normal * dist;
    Vec3 right = CrossProduct(up, normal);
    up = up * BASE_WINDING_SIZE;
    right = right * BASE_WINDING_SIZE;

    // clockwise seen from the front
    Winding w;
    w.numpoints = 4;
    w.p[0] = org - right + up;
    w.p[1] = org + right + up;
    w.p[2] = org + right - up;
    w.p[3] = org - right - up;
    return w;
}

void ClipWinding(const Winding& in, const Vec3& normal, float dist, float epsilon, std::optional<Winding>& front,
                 std::optional<Winding>& back) {
    assert(!(front && &*front == &in) && !(back && &*back == &in));
    PointSides s(in);
    ClassifyPoints(in, normal, dist, epsilon, s);
    front.reset();
    back.reset();
    // a winding on the plane has no point in front, so it goes to the back
    if (s.counts[CLIP_FRONT] == 0) {
        back = DuplicateWinding(in);
        return;
    }
    if (s.counts[CLIP_BACK] == 0) {
        front = DuplicateWinding(in);
        return;
    }

    // Each piece is written into room for the points a convex input can give it (one more than
    // the input), which most pieces have inline; a piece of a non-convex input that outgrows it
    // is walked again with the room it showed it needs.
    int capacity = in.numpoints + 4;
    front.emplace();
    back.emplace();
    front->Reserve(in.numpoints + 1);
    back->Reserve(in.numpoints + 1);
    PieceWriter<Vec3> frontWriter{front->p, front->Capacity()};
    PieceWriter<Vec3> backWriter{back->p, back->Capacity()};
    SplitAlongPlane(in, s, normal, dist, frontWriter, backWriter);
    CheckPieceSizes(frontWriter.count, backWriter.count, capacity);
    if (frontWriter.count > frontWriter.room || backWriter.count > backWriter.room) {
        front->Reserve(frontWriter.count);
        back->Reserve(backWriter.count);
        frontWriter = PieceWriter<Vec3>{front->p, front->Capacity()};
        backWriter = PieceWriter<Vec3>{back->p, back->Capacity()};
        SplitAlongPlane(in, s, normal, dist, frontWriter, backWriter);
    }
    front->numpoints = frontWriter.count;
    back->numpoints = backWriter.count;
}

bool ClipWindingInPlace(Winding& w, const Vec3& normal, float dist, float epsilon) {
    PointSides s(w);
    ClassifyPoints(w, normal, dist, epsilon, s);
    if (s.counts[CLIP_FRONT] == 0) {
        w.numpoints = 0;
        return false;
    }
    if (s.counts[CLIP_BACK] == 0) {
        return true;
    }

    int capacity = w.numpoints + 4;
    WindingScratch<RawPoint> staging(capacity);
    PieceWriter<RawPoint> frontWriter{staging.data(), capacity};
    auto dropBack = [](const Vec3&) {};
    SplitAlongPlane(w, s, normal, dist, frontWriter, dropBack);
    CheckPieceSizes(frontWriter.count, 0, capacity);
    w.Resize(frontWriter.count);
    for (int i = 0; i < w.numpoints; i++) {
        w.p[i] = Vec3{staging[i].x, staging[i].y, staging[i].z};
    }
    return true;
}

void ClipWindingInPlace(std::optional<Winding>& w, const Vec3& normal, float dist, float epsilon) {
    if (w && !ClipWindingInPlace(*w, normal, dist, epsilon)) {
        w.reset();
    }
}

void PlaneOfWinding(const Winding& w, Vec3& normal, float& dist) {
    Vec3 v1 = w.p[2] - w.p[0];
    Vec3 v2 = w.p[1] - w.p[0];
    Vec3Normalize(CrossProduct(v1, v2), normal);
    dist = DotProduct(w.p[0], normal);
}

float AreaOfWinding(const Winding& w) {
    AssertPointCount(w);
    float total = 0;
    for (int i = 2; i < w.numpoints; i++) {
        Vec3 d1 = w.p[i - 1] - w.p[0];
        Vec3 d2 = w.p[i] - w.p[0];
        total += 0.5f * Vec3Length(CrossProduct(d1, d2));
    }
    return total;
}

Vec3 CenterOfWinding(const Winding& w) {
    AssertPointCount(w);
    if (w.numpoints == 0) {
        return Vec3{};
    }
    Vec3 sum;
    for (int i = 0; i < w.numpoints; i++) {
        sum += w.p[i];
    }
    float scale = 1.0f / static_cast<float>(w.numpoints);
    return sum * scale;
}

void BoundsOfWinding(const Winding& w, Vec3& mins, Vec3& maxs) {
    AssertPointCount(w);
    ResetBounds(mins, maxs);
    for (int i = 0; i < w.numpoints; i++) {
        ExtendBounds(w.p[i], mins, maxs);
    }
}

int SideOfWinding(const Winding& w, const Vec3& normal, float dist) {
    AssertPointCount(w);
    bool front = false;
    bool back = false;
    for (int i = 0; i < w.numpoints; i++) {
        float d = DotProduct(w.p[i], normal) - dist;
        if (d < -WINDING_ON_EPSILON) {
            if (front) {
                return SIDE_CROSS;
            }
            back = true;
        } else if (d > WINDING_ON_EPSILON) {
            if (back) {
                return SIDE_CROSS;
            }
            front = true;
        }
    }
    if (back) {
        return SIDE_BACK;
    }
    if (front) {
        return SIDE_FRONT;
    }
    return SIDE_ON;
}

void MergeWindingIntoHull(const Winding& w, std::optional<Winding>& hull, const Vec3& normal) {
    AssertPointCount(w);
    if (!hull) {
        hull = DuplicateWinding(w);
        return;
    }
    AssertPointCount(*hull);

    // Each step adds at most one point, so the outline never needs more room than the hull's
    // points and the winding's together, and one more for the step's working list.
    HullWork work(hull->numpoints + w.numpoints + 1);
    int count = hull->numpoints;
    std::copy_n(hull->p, count, work.hull.data());
    for (int i = 0; i < w.numpoints; i++) {
        count = AddPointToHull(w.p[i], work, count, normal);
    }

    hull->Resize(count);
    std::copy_n(work.hull.data(), count, hull->p);
}

}  // namespace korvex
