#include "common/planes.h"

#include <array>
#include <cassert>
#include <cmath>
#include <utility>

#include "common/messages.h"

namespace korvex {

std::vector<Plane> planes;

namespace {

// Distances this close to an integer are snapped onto it (compared in double).
constexpr double DIST_SNAP_EPSILON = 0.01;

// The heads of the hash buckets: plane numbers, -1 for an empty bucket. Part of the table's
// state, emptied with it.
std::array<int, PLANE_HASH_SIZE> MakeEmptyBuckets() {
    std::array<int, PLANE_HASH_SIZE> heads;
    heads.fill(-1);
    return heads;
}
std::array<int, PLANE_HASH_SIZE> planeHashHeads = MakeEmptyBuckets();

// The first plane matching (normal, dist) in one bucket, walking from its head, or -1.
int FindPlaneInBucket(int bucket, const Vec3& normal, float dist) {
    for (int i = planeHashHeads[bucket]; i != -1; i = planes[i].hashChain) {
        if (PlanesMatch(planes[i], normal, dist)) {
            return i;
        }
    }
    return -1;
}

}  // namespace

int PlaneHashKey(float dist) {
    float magnitude = std::fabs(dist);
    if (magnitude < 2147483648.0f) {
        return (static_cast<int>(magnitude) / 8) & (PLANE_HASH_SIZE - 1);
    }
    // Beyond the int range the same arithmetic in double: |dist| is already a whole number
    // there, and dividing by 8 and taking the remainder by 1024 are exact.
    if (!std::isfinite(magnitude)) {
        return 0;
    }
    double blocks = std::floor(static_cast<double>(magnitude) / 8.0);
    return static_cast<int>(std::fmod(blocks, static_cast<double>(PLANE_HASH_SIZE)));
}

void LinkPlaneIntoHash(int planeNum) {
    assert(planeNum >= 0 && planeNum < static_cast<int>(planes.size()));
    Plane& plane = planes[planeNum];
    int key = PlaneHashKey(plane.dist);
    plane.hashChain = planeHashHeads[key];
    planeHashHeads[key] = planeNum;
}

void ResetPlanes() {
    planes.clear();
    planeHashHeads = MakeEmptyBuckets();
}

bool PlanesMatch(const Plane& plane, const Vec3& normal, float dist) {
    return std::fabs(plane.normal.x - normal.x) < PLANE_NORMAL_EPSILON &&
           std::fabs(plane.normal.y - normal.y) < PLANE_NORMAL_EPSILON &&
           std::fabs(plane.normal.z - normal.z) < PLANE_NORMAL_EPSILON &&
           std::fabs(plane.dist - dist) < PLANE_DIST_EPSILON;
}

void RoundNearAxialNormal(Vec3& normal) {
    for (int axis = 0; axis < 3; axis++) {
        if (std::fabs(normal[axis] - 1) < PLANE_NORMAL_EPSILON) {
            normal = Vec3{};
            normal[axis] = 1;
            return;
        }
        if (std::fabs(normal[axis] + 1) < PLANE_NORMAL_EPSILON) {
            normal = Vec3{};
            normal[axis] = -1;
            return;
        }
    }
}

void RoundPlane(Vec3& normal, float& dist) {
    RoundNearAxialNormal(normal);
    double rounded = std::floor(static_cast<double>(dist) + 0.5);
    if (std::fabs(static_cast<double>(dist) - rounded) < DIST_SNAP_EPSILON) {
        dist = static_cast<float>(rounded);
    }
}

int FloatPlane(const Vec3& normal, float dist) {
    if (Vec3Length(normal) < 0.5f) {
        PrintMessage("FloatPlane: bad normal\n");
        return -1;
    }
    if (planes.size() + 2 > static_cast<size_t>(MAX_MAP_PLANES)) {
        FatalError("MAX_MAP_PLANES");
    }
    // The whole limit is reserved at once, so entries never move while the table grows.
    if (planes.capacity() < static_cast<size_t>(MAX_MAP_PLANES)) {
        planes.reserve(MAX_MAP_PLANES);
    }

    Plane p;
    p.normal = normal;
    p.dist = dist;
    p.type = AxialTypeOfNormal(normal);
    // 0 - n rather than -n: a zero component of the opposite stays +0
    Plane q;
    q.normal = Vec3{0 - normal.x, 0 - normal.y, 0 - normal.z};
    q.dist = -dist;
    q.type = p.type;

    // An axial pair keeps the entry facing the positive direction even; a non-axial pair keeps
    // the request even.
    bool requestIsOdd = p.type < PLANETYPE_NONAXIAL && (normal.x < 0 || normal.y < 0 || normal.z < 0);
    if (requestIsOdd) {
        std::swap(p, q);
    }
    int even = static_cast<int>(planes.size());
    planes.push_back(p);
    planes.push_back(q);
    LinkPlaneIntoHash(even);
    LinkPlaneIntoHash(even + 1);
    return requestIsOdd ? even + 1 : even;
}

int FindOrCreatePlane(Vec3& normal, float dist) {
    RoundPlane(normal, dist);
    int key = PlaneHashKey(dist);
    // A plane near a bucket boundary may sit in the neighbouring bucket.
    for (int offset = -1; offset <= 1; offset++) {
        int found = FindPlaneInBucket((key + offset) & (PLANE_HASH_SIZE - 1), normal, dist);
        if (found != -1) {
            return found;
        }
    }
    return FloatPlane(normal, dist);
}

int PlaneNumFromPoints(const Vec3& p0, const Vec3& p1, const Vec3& p2) {
    Vec3 normal;
    Vec3Normalize(CrossProduct(p0 - p1, p2 - p1), normal);
    float dist = DotProduct(p0, normal);
    return FindOrCreatePlane(normal, dist);
}

}  // namespace korvex
