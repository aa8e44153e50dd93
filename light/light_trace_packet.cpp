// The packet walk: up to TRACE_PACKET_WIDTH segments walked through the compact tree at once.
// The rays of a sky dome go out in one direction from neighbouring samples and mostly take the
// same road down the tree, so one visit of a node decides it for all of them. Each lane keeps the
// single walk's arithmetic at every plane (its distances, its side rule and its split point), so
// the leaves it crosses and the solid leaf that stops it are the single walk's to the bit.
#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "light/light_part_clock.h"
#include "light/light_trace.h"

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

}  // namespace korvex
