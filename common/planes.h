// The plane table: every plane of a compile, stored once and referred to by its number.
//
// Planes come in opposite pairs: plane n and plane n ^ 1 have opposite normals and distances, so
// the opposite of a plane is found without a search. Nearly equal planes are merged: requests are
// snapped (normals near an axis onto it, distances near an integer onto it) and matched within
// PLANE_NORMAL_EPSILON and PLANE_DIST_EPSILON through a hash on the distance.
//
// Entries are never removed or reordered once added; keep plane numbers rather than references,
// although references also stay valid while the table grows (its storage is reserved whole on
// the first append) until ResetPlanes. The table belongs to the single-threaded compile stage and
// has no lock.
#pragma once

#include <vector>

#include "common/vec_math.h"

namespace korvex {

constexpr int MAX_MAP_PLANES = 131072;
// Buckets of the hash; a plane's key is (trunc(|dist|) / 8) & (PLANE_HASH_SIZE - 1).
constexpr int PLANE_HASH_SIZE = 1024;
// Largest difference per normal component, and of distance, at which two planes are one.
constexpr float PLANE_NORMAL_EPSILON = 0.00001f;
constexpr float PLANE_DIST_EPSILON = 0.01f;

// One entry of the table.
struct Plane {
    Vec3 normal;                  // unit normal
    float dist = 0;               // distance from the origin along normal
    int type = PLANETYPE_X;       // AxialTypeOfNormal(normal)
    int hashChain = -1;           // number of the next plane in the same bucket, or -1
};

// ---- owned here: the plane table
extern std::vector<Plane> planes;  // num_planes = planes.size(), always even, at most MAX_MAP_PLANES

// The number of the plane equal to (normal, dist) after snapping, creating the pair when there
// is none. `normal` is snapped in place. Returns -1 for a normal shorter than 0.5 (FloatPlane's
// "FloatPlane: bad normal" message); fatal "MAX_MAP_PLANES" when the table is full.
int FindOrCreatePlane(Vec3& normal, float dist);

// Appends the pair of (normal, dist) and returns the number of the entry equal to the request.
// An axial pair is ordered so that its even entry has no negative component. A normal shorter
// than 0.5 prints "FloatPlane: bad normal\n" and returns -1; fatal "MAX_MAP_PLANES" when the
// pair does not fit (nothing is written then). Only FindOrCreatePlane should call it.
int FloatPlane(const Vec3& normal, float dist);

// FindOrCreatePlane of the plane through p0, p1, p2 (normalised (p0 - p1) x (p2 - p1), the
// orientation of PlaneFromTriangle(p0, p1, p2)). Collinear points give -1 through FloatPlane.
int PlaneNumFromPoints(const Vec3& p0, const Vec3& p1, const Vec3& p2);

// Snaps a normal within PLANE_NORMAL_EPSILON of +-1 on an axis (x, then y, then z) to exactly
// that unit vector, zeroing the other components whatever their size.
void RoundNearAxialNormal(Vec3& normal);

// RoundNearAxialNormal, then a distance within 0.01 of floor(dist + 0.5) (taken in double)
// becomes that integer.
void RoundPlane(Vec3& normal, float& dist);

// True when every normal component differs by less than PLANE_NORMAL_EPSILON and the distance
// by less than PLANE_DIST_EPSILON.
bool PlanesMatch(const Plane& plane, const Vec3& normal, float dist);

// The hash bucket of a distance: (trunc(|dist|) / 8) & (PLANE_HASH_SIZE - 1), defined for every
// finite distance however large; a NaN or infinite one gives bucket 0.
int PlaneHashKey(float dist);

// Puts plane `planeNum` at the head of its bucket.
void LinkPlaneIntoHash(int planeNum);

// Empties the table and its hash.
void ResetPlanes();

}  // namespace korvex
