// The packet walk: up to TRACE_PACKET_WIDTH segments walked through the compact tree at once.
// The rays of a sky dome go out in one direction from neighbouring samples and mostly take the
// same road down the tree, so one visit of a node decides it for all of them. Each lane keeps the
// single walk's arithmetic at every plane (its distances, its side rule and its split point), so
// the leaves it crosses and the solid leaf that stops it are the single walk's to the bit.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "light/light_driver.h"
#include "light/light_part_clock.h"
#include "light/light_trace.h"
#include "light/light_trace_index.h"

namespace korvex {

namespace {

// The single walk's slack at a plane: both ends at -ON_EPSILON or more go to the front, else
// both below ON_EPSILON to the back, else the piece splits.
constexpr float ON_EPSILON = 0.1f;
constexpr int W = TRACE_PACKET_WIDTH;
static_assert(W % 4 == 0 && W <= 32);

using Pieces = TracePacketPieces;

// Where the lanes' pieces lie against one plane, as bits of lanes: wholly in front, wholly
// behind (and not in front), and starting behind it (d1 < 0, the near side of a split); and
// every lane's distances.
struct PlaneSides {
    uint32_t front = 0;
    uint32_t back = 0;
    uint32_t nearBack = 0;
    alignas(16) float d1[W];
    alignas(16) float d2[W];
};

// Whether the walk reads a node's plane by its coordinate alone: a normal of +x, +y or +z.
inline bool Axial(const TraceNode& tn) {
    return tn.type < PLANETYPE_NONAXIAL && tn.normal[tn.type] == 1.0f;
}

#if defined(__SSE2__)
// The lanes of bits (four of them, from lane `first`) as an all-ones or all-zeros mask each.
inline __m128 LaneMask(uint32_t bits, int first) {
    const __m128i which = _mm_setr_epi32(1, 2, 4, 8);
    const __m128i b = _mm_set1_epi32(static_cast<int>((bits >> first) & 0xF));
    return _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(b, which), which));
}

inline __m128 Blend(__m128 mask, __m128 a, __m128 b) { return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b)); }
#endif

// The distances of every lane's piece from the node's plane, as the single walk takes them (an
// axial plane's by the coordinate, any other's by the dot product summed x, y, z), and the side
// each lane's piece takes.
inline void SidesOf(const TraceNode& tn, const Pieces& p, PlaneSides& out) {
    const bool axial = Axial(tn);
#if defined(__SSE2__)
    const __m128 dist = _mm_set1_ps(tn.dist);
    const __m128 low = _mm_set1_ps(-ON_EPSILON);
    const __m128 high = _mm_set1_ps(ON_EPSILON);
    uint32_t front = 0;
    uint32_t back = 0;
    uint32_t nearBack = 0;
    for (int h = 0; h < W; h += 4) {
        __m128 d1;
        __m128 d2;
        if (axial) {
            d1 = _mm_sub_ps(_mm_loadu_ps(&p.start[tn.type][h]), dist);
            d2 = _mm_sub_ps(_mm_loadu_ps(&p.end[tn.type][h]), dist);
        } else {
            const __m128 nx = _mm_set1_ps(tn.normal[0]);
            const __m128 ny = _mm_set1_ps(tn.normal[1]);
            const __m128 nz = _mm_set1_ps(tn.normal[2]);
            d1 = _mm_sub_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_loadu_ps(&p.start[0][h]), nx),
                                                  _mm_mul_ps(_mm_loadu_ps(&p.start[1][h]), ny)),
                                       _mm_mul_ps(_mm_loadu_ps(&p.start[2][h]), nz)),
                            dist);
            d2 = _mm_sub_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_loadu_ps(&p.end[0][h]), nx),
                                                  _mm_mul_ps(_mm_loadu_ps(&p.end[1][h]), ny)),
                                       _mm_mul_ps(_mm_loadu_ps(&p.end[2][h]), nz)),
                            dist);
        }
        _mm_store_ps(&out.d1[h], d1);
        _mm_store_ps(&out.d2[h], d2);
        front |= static_cast<uint32_t>(_mm_movemask_ps(_mm_and_ps(_mm_cmpge_ps(d1, low), _mm_cmpge_ps(d2, low)))) << h;
        back |= static_cast<uint32_t>(_mm_movemask_ps(_mm_and_ps(_mm_cmplt_ps(d1, high), _mm_cmplt_ps(d2, high)))) << h;
        nearBack |= static_cast<uint32_t>(_mm_movemask_ps(_mm_cmplt_ps(d1, _mm_setzero_ps()))) << h;
    }
    out.front = front;
    out.back = back & ~front;
    out.nearBack = nearBack;
#else
    out.front = out.back = out.nearBack = 0;
    for (int k = 0; k < W; k++) {
        float d1;
        float d2;
        if (axial) {
            d1 = p.start[tn.type][k] - tn.dist;
            d2 = p.end[tn.type][k] - tn.dist;
        } else {
            d1 = p.start[0][k] * tn.normal[0] + p.start[1][k] * tn.normal[1] + p.start[2][k] * tn.normal[2] - tn.dist;
            d2 = p.end[0][k] * tn.normal[0] + p.end[1][k] * tn.normal[1] + p.end[2][k] * tn.normal[2] - tn.dist;
        }
        out.d1[k] = d1;
        out.d2[k] = d2;
        const bool front = d1 >= -ON_EPSILON && d2 >= -ON_EPSILON;
        const bool back = !front && d1 < ON_EPSILON && d2 < ON_EPSILON;
        out.front |= static_cast<uint32_t>(front) << k;
        out.back |= static_cast<uint32_t>(back) << k;
        out.nearBack |= static_cast<uint32_t>(d1 < 0) << k;
    }
#endif
}

// Splits the pieces of the `split` lanes where they cross the plane, at the single walk's
// point s + (e - s) x d1 / (d1 - d2): `near` gets start .. split point and `pieces` keeps split
// point .. end; every other lane's piece stays whole in both.
inline void SplitPieces(const PlaneSides& sides, uint32_t split, Pieces& pieces, Pieces& near) {
#if defined(__SSE2__)
    for (int h = 0; h < W; h += 4) {
        if (((split >> h) & 0xF) == 0) {
            for (int c = 0; c < 3; c++) {
                _mm_storeu_ps(&near.start[c][h], _mm_loadu_ps(&pieces.start[c][h]));
                _mm_storeu_ps(&near.end[c][h], _mm_loadu_ps(&pieces.end[c][h]));
            }
            continue;
        }
        const __m128 mask = LaneMask(split, h);
        const __m128 d1 = _mm_load_ps(&sides.d1[h]);
        const __m128 t = _mm_div_ps(d1, _mm_sub_ps(d1, _mm_load_ps(&sides.d2[h])));
        for (int c = 0; c < 3; c++) {
            const __m128 s = _mm_loadu_ps(&pieces.start[c][h]);
            const __m128 e = _mm_loadu_ps(&pieces.end[c][h]);
            const __m128 mid = _mm_add_ps(s, _mm_mul_ps(_mm_sub_ps(e, s), t));
            _mm_storeu_ps(&near.start[c][h], s);
            _mm_storeu_ps(&near.end[c][h], Blend(mask, mid, e));
            _mm_storeu_ps(&pieces.start[c][h], Blend(mask, mid, s));
        }
    }
#else
    near = pieces;
    for (uint32_t m = split; m != 0; m &= m - 1) {
        const int k = std::countr_zero(m);
        const float t = sides.d1[k] / (sides.d1[k] - sides.d2[k]);
        for (int c = 0; c < 3; c++) {
            const float mid = pieces.start[c][k] + (pieces.end[c][k] - pieces.start[c][k]) * t;
            near.end[c][k] = mid;
            pieces.start[c][k] = mid;
        }
    }
#endif
}

// Takes the `lanes` pieces of `from` into `into`.
inline void TakeLanes(uint32_t lanes, const Pieces& from, Pieces& into) {
    for (uint32_t m = lanes; m != 0; m &= m - 1) {
        const int k = std::countr_zero(m);
        for (int c = 0; c < 3; c++) {
            into.start[c][k] = from.start[c][k];
            into.end[c][k] = from.end[c][k];
        }
    }
}

}  // namespace

void WalkTreePacket(TracePacket& packet) {
    LightPartTimer timer(LIGHT_PART_TRACE);
    const int count = std::clamp(packet.count, 0, W);
    for (int k = 0; k < count; k++) {
        packet.lanes[k].leafs.clear();
        packet.lanes[k].leaf = -1;
    }
    if (count == 0 || traceNodes.empty()) {
        return;
    }
    // The stack's top place holds the pieces of the side being walked and every place below a
    // far side still to take, so a split writes its near side above and keeps its far side
    // where it is, and taking a far side copies nothing. A node on the way down adds two
    // places at most; the stack grows to the deepest the level's walks need.
    std::vector<TracePacketPending>& stack = packet.stack;
    if (stack.size() < 16) {
        stack.resize(16);
    }
    TracePacketPending* places = stack.data();
    size_t depth = 0;
    Pieces* cur = &places[0].pieces;
    // the lanes past count walk lane 0's segment, so that every lane holds plain numbers
    for (int k = 0; k < W; k++) {
        const TracePacketLane& lane = packet.lanes[k < count ? k : 0];
        for (int c = 0; c < 3; c++) {
            cur->start[c][k] = lane.start[c];
            cur->end[c][k] = lane.end[c];
        }
    }
    const TraceNode* nodes = traceNodes.data();
    uint32_t live = count == 32 ? ~0u : (1u << count) - 1;  // lanes that have met no solid leaf
    uint32_t lanes = live;  // lanes walking the current node
    int32_t node = 0;
    PlaneSides sides;
    for (;;) {
        while (node >= 0) {
            if (depth + 3 > stack.size()) {
                stack.resize(2 * stack.size());
                places = stack.data();
                cur = &places[depth].pieces;
            }
            const TraceNode& tn = nodes[node];
            SidesOf(tn, *cur, sides);
            const uint32_t front = sides.front & lanes;
            const uint32_t back = sides.back & lanes;
            const uint32_t split = lanes & ~(front | back);
            if (split == 0) {
                // no piece splits: each lane goes one way, whole
                if (back == 0) {
                    node = tn.children[0];
                } else if (front == 0) {
                    node = tn.children[1];
                } else {
                    places[depth].node = tn.children[1];
                    places[depth].lanes = back;
                    places[depth + 1].pieces = *cur;
                    cur = &places[++depth].pieces;
                    node = tn.children[0];
                    lanes = front;
                }
                continue;
            }
            // a split lane walks its near side (where its piece starts) first, the far side later
            Pieces& near = places[depth + 1].pieces;
            SplitPieces(sides, split, *cur, near);
            const uint32_t nearBack = split & sides.nearBack;
            const uint32_t nearFront = split & ~nearBack;
            if (nearFront == 0) {
                places[depth].node = tn.children[0];
                places[depth].lanes = front | split;
                node = tn.children[1];
                lanes = back | split;
            } else if (nearBack == 0) {
                places[depth].node = tn.children[1];
                places[depth].lanes = back | split;
                node = tn.children[0];
                lanes = front | split;
            } else {
                // lanes that disagree on the near side (pieces going opposite ways): the front
                // for those starting there, the back for the back's lanes, the near ends of
                // those starting there and the far ends of the others, then the front again
                // for the far ends of the lanes that started behind
                places[depth].node = tn.children[0];
                places[depth].lanes = nearBack;
                places[depth + 2].pieces = near;
                TakeLanes(nearFront, *cur, near);
                places[depth + 1].node = tn.children[1];
                places[depth + 1].lanes = back | split;
                ++depth;
                node = tn.children[0];
                lanes = front | nearFront;
            }
            cur = &places[++depth].pieces;
        }
        const uint32_t bits = static_cast<uint32_t>(node);
        const int leaf = static_cast<int>(bits & TRACE_LEAF_MASK);
        if (bits & TRACE_SOLID_BIT) {
            for (uint32_t m = lanes; m != 0; m &= m - 1) {
                const int k = std::countr_zero(m);
                packet.lanes[k].leaf = leaf;
                packet.lanes[k].hit = Vec3{cur->start[0][k], cur->start[1][k], cur->start[2][k]};
            }
            live &= ~lanes;
            if (live == 0) {
                return;
            }
        } else {
            for (uint32_t m = lanes; m != 0; m &= m - 1) {
                std::vector<int>& leafs = packet.lanes[std::countr_zero(m)].leafs;
                if (leafs.size() < static_cast<size_t>(MAX_TRACE_LEAFS)) {
                    leafs.push_back(leaf);
                }
            }
        }
        // the next far side that a lane still walking takes
        lanes = 0;
        while (lanes == 0) {
            if (depth == 0) {
                return;
            }
            --depth;
            lanes = places[depth].lanes & live;
            node = places[depth].node;
        }
        cur = &places[depth].pieces;
    }
}

namespace {

// What the packet surface scan's bounds keep beyond the lanes' segments: the rounding of the
// hull it takes and of its own tests, and how far the hit point a lane's own test finds may lie
// off its segment, at coordinates below BOX_SAFE_REACH.
constexpr float PACKET_PAD = 1;
// Entry bounds are cut to this before their centres and half sizes are taken: every lane scanned
// lies within BOX_SAFE_REACH, so the cut box meets the same segments, and its numbers stay small
// enough for PACKET_PAD to cover their rounding.
constexpr float PACKET_CLAMP = 2 * BOX_SAFE_REACH;

// Every point of some lanes' segments, as a fat segment: within half[] (per axis) of a point of
// the segment mid - dir .. mid + dir. The lanes' starts lie in one box and their ends in another;
// each point of a segment between them is the same blend of a point of each box, so it lies
// within the larger half size of the two boxes of the same blend of their centres.
struct FatSegment {
    float mid[3];
    float dir[3];
    float half[3];
};

FatSegment FatSegmentOf(const float (&starts)[3][W], const float (&ends)[3][W], uint32_t lanes) {
    FatSegment fat;
    for (int c = 0; c < 3; c++) {
        float s0 = INFINITY, s1 = -INFINITY, e0 = INFINITY, e1 = -INFINITY;
        for (uint32_t m = lanes; m != 0; m &= m - 1) {
            const int k = std::countr_zero(m);
            s0 = std::min(s0, starts[c][k]);
            s1 = std::max(s1, starts[c][k]);
            e0 = std::min(e0, ends[c][k]);
            e1 = std::max(e1, ends[c][k]);
        }
        const float sc = (s0 + s1) * 0.5f;
        const float ec = (e0 + e1) * 0.5f;
        fat.mid[c] = (sc + ec) * 0.5f;
        fat.dir[c] = (ec - sc) * 0.5f;
        fat.half[c] = std::max(s1 - s0, e1 - e0) * 0.5f + PACKET_PAD;
    }
    return fat;
}

// Which of four boxes (centres and half sizes) the fat segment may meet, as bits: the separating
// axis test of a segment against each box grown by the fat segment's half sizes, a box passed
// unless some axis surely separates them (so a number that is not one passes).
#if defined(__SSE2__)
inline unsigned FatSegmentMeets(const FatSegment& fat, __m128 cx, __m128 cy, __m128 cz, __m128 hx, __m128 hy,
                                __m128 hz) {
    const __m128 sign = _mm_set1_ps(-0.0f);
    auto abs = [&](__m128 v) { return _mm_andnot_ps(sign, v); };
    const __m128 dx = _mm_set1_ps(fat.dir[0]), dy = _mm_set1_ps(fat.dir[1]), dz = _mm_set1_ps(fat.dir[2]);
    const __m128 adx = abs(dx), ady = abs(dy), adz = abs(dz);
    hx = _mm_add_ps(hx, _mm_set1_ps(fat.half[0]));
    hy = _mm_add_ps(hy, _mm_set1_ps(fat.half[1]));
    hz = _mm_add_ps(hz, _mm_set1_ps(fat.half[2]));
    const __m128 tx = _mm_sub_ps(_mm_set1_ps(fat.mid[0]), cx);
    const __m128 ty = _mm_sub_ps(_mm_set1_ps(fat.mid[1]), cy);
    const __m128 tz = _mm_sub_ps(_mm_set1_ps(fat.mid[2]), cz);
    __m128 apart = _mm_cmpgt_ps(abs(tx), _mm_add_ps(hx, adx));
    apart = _mm_or_ps(apart, _mm_cmpgt_ps(abs(ty), _mm_add_ps(hy, ady)));
    apart = _mm_or_ps(apart, _mm_cmpgt_ps(abs(tz), _mm_add_ps(hz, adz)));
    apart = _mm_or_ps(apart, _mm_cmpgt_ps(abs(_mm_sub_ps(_mm_mul_ps(ty, dz), _mm_mul_ps(tz, dy))),
                                          _mm_add_ps(_mm_mul_ps(hy, adz), _mm_mul_ps(hz, ady))));
    apart = _mm_or_ps(apart, _mm_cmpgt_ps(abs(_mm_sub_ps(_mm_mul_ps(tz, dx), _mm_mul_ps(tx, dz))),
                                          _mm_add_ps(_mm_mul_ps(hx, adz), _mm_mul_ps(hz, adx))));
    apart = _mm_or_ps(apart, _mm_cmpgt_ps(abs(_mm_sub_ps(_mm_mul_ps(tx, dy), _mm_mul_ps(ty, dx))),
                                          _mm_add_ps(_mm_mul_ps(hx, ady), _mm_mul_ps(hy, adx))));
    return static_cast<unsigned>(_mm_movemask_ps(apart)) ^ 0xFu;
}
#else
inline unsigned FatSegmentMeets(const FatSegment& fat, const float* cx, const float* cy, const float* cz,
                                const float* bx, const float* by, const float* bz) {
    const float dx = fat.dir[0], dy = fat.dir[1], dz = fat.dir[2];
    unsigned bits = 0;
    for (int k = 0; k < SCAN_WIDTH; k++) {
        const float tx = fat.mid[0] - cx[k], ty = fat.mid[1] - cy[k], tz = fat.mid[2] - cz[k];
        const float hx = bx[k] + fat.half[0], hy = by[k] + fat.half[1], hz = bz[k] + fat.half[2];
        const bool apart = std::fabs(tx) > hx + std::fabs(dx) || std::fabs(ty) > hy + std::fabs(dy) ||
                           std::fabs(tz) > hz + std::fabs(dz) ||
                           std::fabs(ty * dz - tz * dy) > hy * std::fabs(dz) + hz * std::fabs(dy) ||
                           std::fabs(tz * dx - tx * dz) > hx * std::fabs(dz) + hz * std::fabs(dx) ||
                           std::fabs(tx * dy - ty * dx) > hx * std::fabs(dy) + hy * std::fabs(dx);
        bits |= apart ? 0u : 1u << k;
    }
    return bits;
}
#endif

// The groups of a box quad the fat segment may meet, as bits; an open group always passes, and
// so does a box too far out for its rounding to stay below the pads.
inline unsigned QuadMeets(const FatSegment& fat, const BoxQuad& q) {
#if defined(__SSE2__)
    const __m128 cx = _mm_loadu_ps(q.centreX), cy = _mm_loadu_ps(q.centreY), cz = _mm_loadu_ps(q.centreZ);
    const __m128 hx = _mm_loadu_ps(q.halfX), hy = _mm_loadu_ps(q.halfY), hz = _mm_loadu_ps(q.halfZ);
    const __m128 sign = _mm_set1_ps(-0.0f);
    const __m128 reach = _mm_max_ps(_mm_add_ps(_mm_andnot_ps(sign, cx), hx),
                                    _mm_max_ps(_mm_add_ps(_mm_andnot_ps(sign, cy), hy),
                                               _mm_add_ps(_mm_andnot_ps(sign, cz), hz)));
    const unsigned far = static_cast<unsigned>(_mm_movemask_ps(_mm_cmpge_ps(reach, _mm_set1_ps(BOX_SAFE_REACH))));
    const unsigned open = static_cast<unsigned>(
        _mm_movemask_ps(_mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q.open)))));
    return FatSegmentMeets(fat, cx, cy, cz, hx, hy, hz) | far | open;
#else
    unsigned bits = FatSegmentMeets(fat, q.centreX, q.centreY, q.centreZ, q.halfX, q.halfY, q.halfZ);
    for (int k = 0; k < SCAN_WIDTH; k++) {
        const float reach = std::max(std::fabs(q.centreX[k]) + q.halfX[k],
                                     std::max(std::fabs(q.centreY[k]) + q.halfY[k], std::fabs(q.centreZ[k]) + q.halfZ[k]));
        bits |= (q.open[k] != 0 || reach >= BOX_SAFE_REACH) ? 1u << k : 0u;
    }
    return bits;
#endif
}

// The entries of a scan group whose hit bounds the fat segment may meet, as bits; entries of a
// kind in `skip` never pass.
inline unsigned GroupMeets(const FatSegment& fat, const ScanGroup& g, int32_t skip) {
    unsigned kept = 0;
    for (int k = 0; k < SCAN_WIDTH; k++) {
        kept |= (g.kind[k] & skip) == 0 ? 1u << k : 0u;
    }
#if defined(__SSE2__)
    const __m128 low = _mm_set1_ps(-PACKET_CLAMP);
    const __m128 high = _mm_set1_ps(PACKET_CLAMP);
    // maxps and minps give their second operand where the first is not a number
    auto cut = [&](const float* v) { return _mm_min_ps(_mm_max_ps(_mm_loadu_ps(v), low), high); };
    const __m128 lx = cut(g.loX), ly = cut(g.loY), lz = cut(g.loZ);
    const __m128 ux = cut(g.hiX), uy = cut(g.hiY), uz = cut(g.hiZ);
    const __m128 half = _mm_set1_ps(0.5f);
    const unsigned meets =
        FatSegmentMeets(fat, _mm_mul_ps(_mm_add_ps(lx, ux), half), _mm_mul_ps(_mm_add_ps(ly, uy), half),
                        _mm_mul_ps(_mm_add_ps(lz, uz), half), _mm_mul_ps(_mm_sub_ps(ux, lx), half),
                        _mm_mul_ps(_mm_sub_ps(uy, ly), half), _mm_mul_ps(_mm_sub_ps(uz, lz), half));
#else
    float c[3][SCAN_WIDTH];
    float h[3][SCAN_WIDTH];
    const float* lo[3] = {g.loX, g.loY, g.loZ};
    const float* hi[3] = {g.hiX, g.hiY, g.hiZ};
    for (int a = 0; a < 3; a++) {
        for (int k = 0; k < SCAN_WIDTH; k++) {
            auto cut = [](float v) { return v >= -PACKET_CLAMP ? (v <= PACKET_CLAMP ? v : PACKET_CLAMP) : -PACKET_CLAMP; };
            const float l = cut(lo[a][k]);
            const float u = cut(hi[a][k]);
            c[a][k] = (l + u) * 0.5f;
            h[a][k] = (u - l) * 0.5f;
        }
    }
    const unsigned meets = FatSegmentMeets(fat, c[0], c[1], c[2], h[0], h[1], h[2]);
#endif
    return meets & kept;
}

// The lanes whose own test of the entry gets past its plane, as bits: for a planar entry the
// segment must cross the plane, neither end on it, at a point inside the entry's hit bounds,
// taken four lanes at a time in the float operations of the single trace's test of one segment
// (so exactly its lanes pass); every lane passes an entry without a plane.
inline uint32_t LanesPastPlane(const LeafSurf& ls, const float (&s)[3][W], const float (&e)[3][W], uint32_t lanes) {
    if (!(ls.flags & HOT_PLANAR)) {
        return lanes;
    }
    uint32_t pass = 0;
#if defined(__SSE2__)
    const __m128 nx = _mm_set1_ps(ls.normal[0]), ny = _mm_set1_ps(ls.normal[1]), nz = _mm_set1_ps(ls.normal[2]);
    const __m128 dist = _mm_set1_ps(ls.dist);
    const __m128 low = _mm_set1_ps(-SELF_SKIP);
    const __m128 high = _mm_set1_ps(SELF_SKIP);
    for (int h = 0; h < W; h += 4) {
        if (((lanes >> h) & 0xF) == 0) {
            continue;
        }
        const __m128 sx = _mm_loadu_ps(&s[0][h]), sy = _mm_loadu_ps(&s[1][h]), sz = _mm_loadu_ps(&s[2][h]);
        const __m128 ex = _mm_loadu_ps(&e[0][h]), ey = _mm_loadu_ps(&e[1][h]), ez = _mm_loadu_ps(&e[2][h]);
        const __m128 d1 = _mm_sub_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(sx, nx), _mm_mul_ps(sy, ny)), _mm_mul_ps(sz, nz)), dist);
        const __m128 d2 = _mm_sub_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(ex, nx), _mm_mul_ps(ey, ny)), _mm_mul_ps(ez, nz)), dist);
        const __m128 t = _mm_div_ps(_mm_sub_ps(d1, _mm_set1_ps(HIT_EPSILON)), _mm_sub_ps(d1, d2));
        const __m128 x = _mm_add_ps(sx, _mm_mul_ps(_mm_sub_ps(ex, sx), t));
        const __m128 y = _mm_add_ps(sy, _mm_mul_ps(_mm_sub_ps(ey, sy), t));
        const __m128 z = _mm_add_ps(sz, _mm_mul_ps(_mm_sub_ps(ez, sz), t));
        const __m128 off1 = _mm_or_ps(_mm_cmple_ps(d1, low), _mm_cmpge_ps(d1, high));
        const __m128 off2 = _mm_or_ps(_mm_cmple_ps(d2, low), _mm_cmpge_ps(d2, high));
        const __m128 inT = _mm_and_ps(_mm_cmpgt_ps(t, _mm_setzero_ps()), _mm_cmplt_ps(t, _mm_set1_ps(1.0f)));
        const __m128 inX = _mm_and_ps(_mm_cmpge_ps(x, _mm_set1_ps(ls.hitMins[0])), _mm_cmple_ps(x, _mm_set1_ps(ls.hitMaxs[0])));
        const __m128 inY = _mm_and_ps(_mm_cmpge_ps(y, _mm_set1_ps(ls.hitMins[1])), _mm_cmple_ps(y, _mm_set1_ps(ls.hitMaxs[1])));
        const __m128 inZ = _mm_and_ps(_mm_cmpge_ps(z, _mm_set1_ps(ls.hitMins[2])), _mm_cmple_ps(z, _mm_set1_ps(ls.hitMaxs[2])));
        const __m128 all = _mm_and_ps(_mm_and_ps(_mm_and_ps(off1, off2), inT), _mm_and_ps(_mm_and_ps(inX, inY), inZ));
        pass |= static_cast<uint32_t>(_mm_movemask_ps(all)) << h;
    }
#else
    for (uint32_t m = lanes; m != 0; m &= m - 1) {
        const int k = std::countr_zero(m);
        const float d1 = s[0][k] * ls.normal[0] + s[1][k] * ls.normal[1] + s[2][k] * ls.normal[2] - ls.dist;
        const float d2 = e[0][k] * ls.normal[0] + e[1][k] * ls.normal[1] + e[2][k] * ls.normal[2] - ls.dist;
        const float t = (d1 - HIT_EPSILON) / (d1 - d2);
        bool in = (d1 <= -SELF_SKIP || d1 >= SELF_SKIP) && (d2 <= -SELF_SKIP || d2 >= SELF_SKIP) && t > 0.0f && t < 1.0f;
        for (int c = 0; c < 3 && in; c++) {
            const float p = s[c][k] + (e[c][k] - s[c][k]) * t;
            in = p >= ls.hitMins[c] && p <= ls.hitMaxs[c];
        }
        pass |= in ? 1u << k : 0u;
    }
#endif
    return pass & lanes;
}

}  // namespace

uint32_t TraceSurfacesOfPacket(TracePacket& packet, uint32_t lanes, const Vec3* ends, uint32_t& blocked,
                               TraceWork& work) {
    LightPartTimer timer(LIGHT_PART_TRACE);
    blocked = 0;
    const int count = std::clamp(packet.count, 0, W);
    lanes &= count == 32 ? ~0u : (1u << count) - 1;
    if (lanes == 0 || lightOptions.noSurfaceTrace) {
        return 0;  // without surfaces to test, every lane gets through
    }
    const TraceLeafLists lists = TraceIndexLeafLists();
    // the lanes' segments; a lane reaching too far is left to be traced alone
    uint32_t alone = 0;
    float starts[3][W] = {};
    float finish[3][W] = {};
    for (uint32_t m = lanes; m != 0; m &= m - 1) {
        const int k = std::countr_zero(m);
        float reach = 0;
        for (int c = 0; c < 3; c++) {
            starts[c][k] = packet.lanes[k].start[c];
            finish[c][k] = ends[k][c];
            reach = std::max(reach, std::max(std::fabs(starts[c][k]), std::fabs(finish[c][k])));
        }
        if (!(reach < BOX_SAFE_REACH)) {
            alone |= 1u << k;
        }
    }
    lanes &= ~alone;
    if (lanes == 0) {
        return alone;
    }
    if (packet.leafMarks.size() != lists.numLeafs || packet.surfaceMarks.size() != lists.numSurfs) {
        packet.leafMarks.assign(lists.numLeafs, TracePacketMark{});
        packet.surfaceMarks.assign(lists.numSurfs, TracePacketMark{});
        packet.scanStamp = 0;
    }
    if (++packet.scanStamp == 0) {
        std::fill(packet.leafMarks.begin(), packet.leafMarks.end(), TracePacketMark{});
        std::fill(packet.surfaceMarks.begin(), packet.surfaceMarks.end(), TracePacketMark{});
        packet.scanStamp = 1;
    }
    const uint32_t stamp = packet.scanStamp;
    // every leaf some lane crossed, once, with the lanes that crossed it
    packet.scanLeafs.clear();
    for (uint32_t m = lanes; m != 0; m &= m - 1) {
        const int k = std::countr_zero(m);
        for (int leaf : packet.lanes[k].leafs) {
            if (static_cast<size_t>(leaf) >= lists.numLeafs) {
                continue;
            }
            TracePacketMark& mark = packet.leafMarks[static_cast<size_t>(leaf)];
            if (mark.stamp != stamp) {
                mark = TracePacketMark{stamp, 0};
                packet.scanLeafs.push_back(leaf);
            }
            mark.value |= 1u << k;
        }
    }
    // the surfaces those leaves list whose bounds the segments of the lanes crossing the leaf
    // may meet, each once, with every lane that crossed a leaf where it passed
    packet.candidates.clear();
    const int32_t skip = work.testPatches ? 0 : SCAN_PATCH;
    for (int leaf : packet.scanLeafs) {
        const uint32_t crossed = packet.leafMarks[static_cast<size_t>(leaf)].value;
        const FatSegment fat = FatSegmentOf(starts, finish, crossed);
        const int32_t first = lists.leafFirst[leaf];
        const ScanGroup* groups = lists.scanGroups + first / SCAN_WIDTH;
        const int32_t firstQuad = lists.leafBoxFirst[leaf];
        for (int32_t q = firstQuad, lastQuad = lists.leafBoxFirst[leaf + 1]; q < lastQuad; q++) {
            for (unsigned boxes = QuadMeets(fat, lists.boxQuads[q]); boxes != 0; boxes &= boxes - 1) {
                const ScanGroup& group = groups[(q - firstQuad) * SCAN_WIDTH + std::countr_zero(boxes)];
                for (unsigned bits = GroupMeets(fat, group, skip); bits != 0; bits &= bits - 1) {
                    const int32_t entry = first + group.pos[std::countr_zero(bits)];
                    const int32_t hot = lists.leafSurfs[entry].hot;
                    if (hot < 0) {
                        continue;  // padding
                    }
                    TracePacketMark& mark = packet.surfaceMarks[static_cast<size_t>(hot)];
                    if (mark.stamp != stamp) {
                        mark = TracePacketMark{stamp, static_cast<uint32_t>(packet.candidates.size())};
                        packet.candidates.push_back(TracePacketCandidate{entry, 0});
                    }
                    packet.candidates[mark.value].lanes |= crossed;
                }
            }
        }
    }
    // a filtering surface's hits multiply a lane's colour in the order of its own scan: those
    // lanes are traced alone
    for (const TracePacketCandidate& c : packet.candidates) {
        if (lists.leafSurfs[c.entry].flags & HOT_FILTER) {
            alone |= c.lanes & lanes;
        }
    }
    uint32_t open = lanes & ~alone;  // lanes nothing has blocked yet
    uint32_t ready = 0;              // lanes whose direction and length are set
    Vec3 dirs[W];
    float lengths[W];
    for (const TracePacketCandidate& c : packet.candidates) {
        const LeafSurf& ls = lists.leafSurfs[c.entry];
        for (uint32_t m = LanesPastPlane(ls, starts, finish, c.lanes & open); m != 0; m &= m - 1) {
            const int k = std::countr_zero(m);
            work.start = packet.lanes[k].start;
            work.end = ends[k];
            if (!(ready & (1u << k))) {
                lengths[k] = Vec3Normalize(work.end - work.start, dirs[k]);
                ready |= 1u << k;
            }
            work.dir = dirs[k];
            work.length = lengths[k];
            if (LeafEntryBlocksSegment(ls, work)) {
                blocked |= 1u << k;
                open &= ~(1u << k);
            }
        }
        if (open == 0) {
            break;
        }
    }
    return alone;
}

}  // namespace korvex
