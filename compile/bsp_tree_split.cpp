// FaceBSP: growing the tree from the faces, with the block grid and the split-plane choice.
//
// The choice looks, for every distinct face plane of a node, at how many faces lie on it
// (facing) and how many it would cut (splits), and takes the plane with the best
// 5 * (facing - splits), plus 5 for an axial plane; the earliest face in list order wins a tie.
// Counted naively that is every face against every face at every node. The builder below gives
// exactly the same counts cheaply:
// - a face is cut by a plane when one of its points lies more than the epsilon behind it and
//   one more than the epsilon in front; for a given normal that depends only on the smallest
//   and largest of the point distances dot(point, normal), computed exactly as the point test
//   computes them. For a normal along an axis these are the face's bounds, kept with the face.
// - the candidate planes of a node that share a normal are sorted by distance; the planes that
//   cut one face then form one run of that order, found by two binary searches, and the runs
//   of all faces are summed at once;
// - a plane whose normal no other candidate shares is tested against the faces directly, and
//   only the faces whose bounds straddle it are tested point by point.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

#include "common/bsp_file.h"
#include "common/messages.h"
#include "common/planes.h"
#include "compile/bsp_tree.h"

namespace korvex {

namespace {

// The split-plane value of a face plane before it has been looked at; a plane must beat it.
constexpr int NO_SPLIT_VALUE = -99999;
// Clipping a face that crosses the chosen plane keeps points this close to it on both pieces.
constexpr float FACE_CLIP_EPSILON = 0.2f;

// A face while the tree grows: its plane, hint flag and bounds, and its points in the
// builder's pool.
struct GrowFace {
    int planeIndex = 0;
    int isHint = 0;
    Vec3 mins;
    Vec3 maxs;
    int firstPoint = 0;
    int numPoints = 0;
};

// One distinct face plane among a node's faces, in the order of its first face in the list.
struct Candidate {
    int planeIndex = 0;
    int firstFace = 0;  // face number of the first face on the plane
    int facing = 0;
    int splits = 0;
    int group = 0;      // the candidates sharing its normal (FaceTreeBuilder::groups_)
};

// The candidates of a node that share one normal, bit for bit.
struct NormalGroup {
    Vec3 normal;
    int axis = -1;                     // the axis the normal lies along exactly, or -1
    std::vector<int> members;          // candidate numbers
};

// The smallest and largest point distance of a face along a group's normal.
struct Extent {
    float lo;
    float hi;
};

// The axis plane `planeNum` lies along with a normal of exactly (1, 0, 0), (0, 1, 0) or
// (0, 0, 1), or -1. Only for those is a point's distance exactly its coordinate minus dist.
int ExactAxisOfPlane(int planeNum) {
    const Vec3& n = planes[planeNum].normal;
    for (int axis = 0; axis < 3; axis++) {
        if (n[axis] == 1.0f && n[(axis + 1) % 3] == 0.0f && n[(axis + 2) % 3] == 0.0f) {
            return axis;
        }
    }
    return -1;
}

// SideOfWinding of a face against a plane along `axis`, from its bounds alone: the smallest and
// largest point distances are exactly mins - dist and maxs - dist.
int AxialSideOfBounds(const Vec3& mins, const Vec3& maxs, int axis, float dist) {
    bool back = mins[axis] - dist < -WINDING_ON_EPSILON;
    bool front = maxs[axis] - dist > WINDING_ON_EPSILON;
    if (back && front) {
        return SIDE_CROSS;
    }
    if (back) {
        return SIDE_BACK;
    }
    return front ? SIDE_FRONT : SIDE_ON;
}

// False when no point inside the box can lie more than WINDING_ON_EPSILON on both sides of the
// plane, so SideOfWinding cannot say SIDE_CROSS. The box range is taken in double with a margin
// far above the rounding of the float distances SideOfWinding computes.
bool BoundsMayCross(const Vec3& mins, const Vec3& maxs, const Vec3& normal, float dist) {
    double lo = 0;
    double hi = 0;
    double magnitude = std::fabs(static_cast<double>(dist));
    for (int axis = 0; axis < 3; axis++) {
        double n = normal[axis];
        double a = n * mins[axis];
        double b = n * maxs[axis];
        lo += std::min(a, b);
        hi += std::max(a, b);
        magnitude += std::max(std::fabs(a), std::fabs(b));
    }
    double slack = magnitude * 1e-6 + 1e-6;
    double epsilon = WINDING_ON_EPSILON;
    return hi - dist > epsilon - slack && lo - dist < -epsilon + slack;
}

// Grows the tree of one FaceBSP call; holds the faces and the choice's scratch.
class FaceTreeBuilder {
public:
    explicit FaceTreeBuilder(Tree& tree) : tree_(tree) {}

    // Moves the list's faces into the pool; returns their numbers in list order.
    std::vector<int> TakeFaces(FaceList& list);

    // GrowFaceTree: chooses the node's plane, hands the faces to two new children and grows
    // them, front first. A node without a plane is a leaf.
    void Grow(Node* node, std::vector<int> faceNums);

    int leafCount() const { return leafCount_; }

private:
    int AddFace(int planeIndex, int isHint, const Winding& w);
    void LoadWinding(const GrowFace& face, Winding& w) const;
    int ChooseSplitPlane(const Node& node, const std::vector<int>& faceNums, bool& isHintSplit);
    void GatherCandidates(const std::vector<int>& faceNums);
    void GroupCandidates();
    void MeasureExtents(const std::vector<int>& faceNums, const NormalGroup& group);
    void CountGroupSplits(const std::vector<int>& faceNums, const NormalGroup& group);
    void CountSplits(const std::vector<int>& faceNums, Candidate& candidate);
    int SideOfFace(const GrowFace& face, int planeNum, int axis);
    void DistributeFaces(const std::vector<int>& faceNums, int planeNum, std::vector<int>& front,
                         std::vector<int>& back);

    Tree& tree_;
    int leafCount_ = 0;
    std::vector<GrowFace> faces_;
    std::vector<Vec3> points_;
    // scratch of the choice, reused from node to node
    std::vector<Candidate> candidates_;
    std::vector<int> candidateOfPlane_;  // plane number -> candidate, -1 outside a choice
    std::vector<NormalGroup> groups_;
    std::vector<Extent> extents_;        // per face of the node, along one group's normal
    std::vector<std::pair<float, int>> dists_;  // a group's candidates by distance
    std::vector<int> runs_;              // difference array of the cut runs
    Winding scratch_;
};

int FaceTreeBuilder::AddFace(int planeIndex, int isHint, const Winding& w) {
    GrowFace face;
    face.planeIndex = planeIndex;
    face.isHint = isHint;
    // the exact extremes of the points, whatever their size (not the reset-bounds sentinels)
    face.mins = face.maxs = w.numpoints > 0 ? w.p[0] : Vec3{};
    for (int i = 1; i < w.numpoints; i++) {
        for (int axis = 0; axis < 3; axis++) {
            face.mins[axis] = std::min(face.mins[axis], w.p[i][axis]);
            face.maxs[axis] = std::max(face.maxs[axis], w.p[i][axis]);
        }
    }
    face.firstPoint = static_cast<int>(points_.size());
    face.numPoints = w.numpoints;
    points_.insert(points_.end(), w.p, w.p + w.numpoints);
    faces_.push_back(face);
    return static_cast<int>(faces_.size()) - 1;
}

void FaceTreeBuilder::LoadWinding(const GrowFace& face, Winding& w) const {
    w.Resize(face.numPoints);
    std::copy_n(points_.begin() + face.firstPoint, face.numPoints, w.p);
}

std::vector<int> FaceTreeBuilder::TakeFaces(FaceList& list) {
    std::vector<int> faceNums;
    faceNums.reserve(list.size());
    size_t pointCount = 0;
    for (const SplitFace& face : list) {
        pointCount += static_cast<size_t>(face.polygon.numpoints);
    }
    faces_.reserve(list.size() * 2);
    points_.reserve(pointCount * 2);
    for (const SplitFace& face : list) {
        faceNums.push_back(AddFace(face.planeIndex, face.isHint, face.polygon));
    }
    FaceList().swap(list);
    return faceNums;
}

// Every distinct plane of the node's faces with its facing count, in first-face order.
void FaceTreeBuilder::GatherCandidates(const std::vector<int>& faceNums) {
    candidates_.clear();
    if (candidateOfPlane_.size() < planes.size()) {
        candidateOfPlane_.resize(planes.size(), -1);
    }
    for (int faceNum : faceNums) {
        int planeNum = faces_[faceNum].planeIndex;
        int& slot = candidateOfPlane_[planeNum];
        if (slot == -1) {
            slot = static_cast<int>(candidates_.size());
            Candidate candidate;
            candidate.planeIndex = planeNum;
            candidate.firstFace = faceNum;
            candidates_.push_back(candidate);
        }
        candidates_[slot].facing++;
    }
}

// Sorts the candidates into groups of one normal each.
void FaceTreeBuilder::GroupCandidates() {
    groups_.clear();
    auto key = [](const Vec3& n) {
        uint32_t bits[3];
        std::memcpy(bits, &n.x, 4);
        std::memcpy(bits + 1, &n.y, 4);
        std::memcpy(bits + 2, &n.z, 4);
        return std::array<uint32_t, 3>{bits[0], bits[1], bits[2]};
    };
    std::vector<int> order(candidates_.size());
    for (size_t i = 0; i < order.size(); i++) {
        order[i] = static_cast<int>(i);
    }
    std::sort(order.begin(), order.end(), [&](int a, int b) {
        return key(planes[candidates_[a].planeIndex].normal) < key(planes[candidates_[b].planeIndex].normal);
    });
    for (size_t i = 0; i < order.size(); i++) {
        const Vec3& normal = planes[candidates_[order[i]].planeIndex].normal;
        if (i == 0 || key(normal) != key(groups_.back().normal)) {
            NormalGroup& group = groups_.emplace_back();
            group.normal = normal;
            group.axis = ExactAxisOfPlane(candidates_[order[i]].planeIndex);
        }
        candidates_[order[i]].group = static_cast<int>(groups_.size()) - 1;
        groups_.back().members.push_back(order[i]);
    }
}

// Every face's smallest and largest point distance along the group's normal: its bounds for an
// axis, else the distances of its points, each computed as SideOfWinding computes it.
void FaceTreeBuilder::MeasureExtents(const std::vector<int>& faceNums, const NormalGroup& group) {
    extents_.clear();
    for (int faceNum : faceNums) {
        const GrowFace& face = faces_[faceNum];
        if (group.axis >= 0) {
            extents_.push_back(Extent{face.mins[group.axis], face.maxs[group.axis]});
            continue;
        }
        const Vec3* p = points_.data() + face.firstPoint;
        Extent e{DotProduct(p[0], group.normal), DotProduct(p[0], group.normal)};
        for (int i = 1; i < face.numPoints; i++) {
            float d = DotProduct(p[i], group.normal);
            e.lo = std::min(e.lo, d);
            e.hi = std::max(e.hi, d);
        }
        extents_.push_back(e);
    }
}

// Splits of every candidate of a group. A face is cut by the plane at distance d when
// lo - d < -epsilon and hi - d > epsilon; as d grows the first becomes true and the second
// false, so over the candidates sorted by distance the planes that cut the face are one run.
void FaceTreeBuilder::CountGroupSplits(const std::vector<int>& faceNums, const NormalGroup& group) {
    MeasureExtents(faceNums, group);
    dists_.clear();
    for (int c : group.members) {
        dists_.emplace_back(planes[candidates_[c].planeIndex].dist, c);
    }
    std::sort(dists_.begin(), dists_.end());
    runs_.assign(dists_.size() + 1, 0);
    const float epsilon = WINDING_ON_EPSILON;
    for (const Extent& e : extents_) {
        auto first = std::partition_point(dists_.begin(), dists_.end(),
                                          [&](const std::pair<float, int>& d) { return !(e.lo - d.first < -epsilon); });
        auto last = std::partition_point(first, dists_.end(),
                                         [&](const std::pair<float, int>& d) { return e.hi - d.first > epsilon; });
        if (first < last) {
            runs_[static_cast<size_t>(first - dists_.begin())]++;
            runs_[static_cast<size_t>(last - dists_.begin())]--;
        }
    }
    int cut = 0;
    for (size_t i = 0; i < dists_.size(); i++) {
        cut += runs_[i];
        candidates_[dists_[i].second].splits = cut;
    }
    // a face on a candidate's own plane counts toward facing only, even if it reaches across
    for (size_t i = 0; i < faceNums.size(); i++) {
        Candidate& own = candidates_[candidateOfPlane_[faces_[faceNums[i]].planeIndex]];
        float dist = planes[own.planeIndex].dist;
        if (&groups_[own.group] == &group && extents_[i].lo - dist < -epsilon && extents_[i].hi - dist > epsilon) {
            own.splits--;
        }
    }
}

// Splits of a plane that lies along no axis: only faces whose bounds straddle it are tested
// point by point.
void FaceTreeBuilder::CountSplits(const std::vector<int>& faceNums, Candidate& candidate) {
    const Plane& plane = planes[candidate.planeIndex];
    for (int faceNum : faceNums) {
        const GrowFace& face = faces_[faceNum];
        if (face.planeIndex == candidate.planeIndex || !BoundsMayCross(face.mins, face.maxs, plane.normal, plane.dist)) {
            continue;
        }
        LoadWinding(face, scratch_);
        if (SideOfWinding(scratch_, plane.normal, plane.dist) == SIDE_CROSS) {
            candidate.splits++;
        }
    }
}

int FaceTreeBuilder::ChooseSplitPlane(const Node& node, const std::vector<int>& faceNums, bool& isHintSplit) {
    isHintSplit = false;
    // block splits come first, x before y before z
    if (blockSize > 0) {
        for (int axis = 0; axis < 3; axis++) {
            float cells = node.minBounds[axis] / static_cast<float>(blockSize);
            double dist = (std::floor(static_cast<double>(cells)) + 1.0) * blockSize;
            if (node.maxBounds[axis] > dist) {
                Vec3 normal;
                normal[axis] = 1;
                return FindOrCreatePlane(normal, static_cast<float>(dist));
            }
        }
    }
    if (faceNums.empty()) {
        return -1;
    }

    // facing and splits of every distinct face plane
    GatherCandidates(faceNums);
    GroupCandidates();
    for (const NormalGroup& group : groups_) {
        if (group.axis >= 0 || group.members.size() > 1) {
            CountGroupSplits(faceNums, group);
        } else {
            CountSplits(faceNums, candidates_[group.members[0]]);
        }
    }

    // the best value wins; candidates are in first-face order, so a tie keeps the earlier face
    int best = NO_SPLIT_VALUE;
    const Candidate* chosen = nullptr;
    for (const Candidate& candidate : candidates_) {
        int value = 5 * (candidate.facing - candidate.splits);
        if (planes[candidate.planeIndex].type < PLANETYPE_NONAXIAL) {
            value += 5;
        }
        if (value > best) {
            best = value;
            chosen = &candidate;
        }
    }
    for (const Candidate& candidate : candidates_) {
        candidateOfPlane_[candidate.planeIndex] = -1;
    }
    if (chosen == nullptr) {
        return -1;
    }
    isHintSplit = faces_[chosen->firstFace].isHint != 0;
    return chosen->planeIndex;
}

int FaceTreeBuilder::SideOfFace(const GrowFace& face, int planeNum, int axis) {
    const Plane& plane = planes[planeNum];
    if (face.numPoints == 0) {
        return SIDE_ON;
    }
    if (axis >= 0) {
        return AxialSideOfBounds(face.mins, face.maxs, axis, plane.dist);
    }
    LoadWinding(face, scratch_);
    return SideOfWinding(scratch_, plane.normal, plane.dist);
}

// Each face in list order goes to the head of the front or back list, is cut in two, or is
// dropped (on the plane itself, or within the epsilon of it on another plane number).
void FaceTreeBuilder::DistributeFaces(const std::vector<int>& faceNums, int planeNum, std::vector<int>& front,
                                      std::vector<int>& back) {
    const Plane plane = planes[planeNum];
    int axis = ExactAxisOfPlane(planeNum);
    for (int faceNum : faceNums) {
        const GrowFace face = faces_[faceNum];
        if (face.planeIndex == planeNum) {
            continue;
        }
        int side = SideOfFace(face, planeNum, axis);
        if (side == SIDE_FRONT) {
            front.push_back(faceNum);
        } else if (side == SIDE_BACK) {
            back.push_back(faceNum);
        } else if (side == SIDE_CROSS) {
            LoadWinding(face, scratch_);
            std::optional<Winding> frontPiece;
            std::optional<Winding> backPiece;
            ClipWinding(scratch_, plane.normal, plane.dist, FACE_CLIP_EPSILON, frontPiece, backPiece);
            if (frontPiece && frontPiece->numpoints > 0) {
                front.push_back(AddFace(face.planeIndex, face.isHint, *frontPiece));
            }
            if (backPiece && backPiece->numpoints > 0) {
                back.push_back(AddFace(face.planeIndex, face.isHint, *backPiece));
            }
        }
    }
    // every face went to the head of its list: the lists run backwards
    std::reverse(front.begin(), front.end());
    std::reverse(back.begin(), back.end());
}

void FaceTreeBuilder::Grow(Node* node, std::vector<int> faceNums) {
    bool isHintSplit = false;
    int planeNum = ChooseSplitPlane(*node, faceNums, isHintSplit);
    node->planeIndex = planeNum;
    if (planeNum == -1) {
        leafCount_++;
        return;
    }
    node->hintSplit = isHintSplit ? 1 : 0;
    // A tree with more split nodes than the compiled file holds can never be written. It stops
    // here, before its portals and brush pieces take memory in proportion: a brush left open to
    // the world's edge, split by the block grid, made gigabytes of them before the same limit
    // ended the compile.
    if ((tree_.nodeArena.size() - 1) / 2 >= MAX_MAP_NODES) {
        FatalError("MAX_MAP_NODES");
    }

    std::vector<int> front;
    std::vector<int> back;
    DistributeFaces(faceNums, planeNum, front, back);
    std::vector<int>().swap(faceNums);

    // the children take the node's box, narrowed on the axis of an axial plane
    const Plane& plane = planes[planeNum];
    for (int side = 0; side < 2; side++) {
        Node* child = NewNode(tree_);
        child->parent = node;
        child->minBounds = node->minBounds;
        child->maxBounds = node->maxBounds;
        node->children[side] = child;
    }
    for (int axis = 0; axis < 3; axis++) {
        if (plane.normal[axis] == 1.0f) {
            node->children[0]->minBounds[axis] = plane.dist;
            node->children[1]->maxBounds[axis] = plane.dist;
            break;
        }
    }
    Grow(node->children[0], std::move(front));
    Grow(node->children[1], std::move(back));
}

}  // namespace

std::unique_ptr<Tree> FaceBSP(FaceList faces) {
    PrintLevel(MSG_VERBOSE, "--- FaceBSP ---\n");
    std::unique_ptr<Tree> tree = NewTree();
    for (const SplitFace& face : faces) {
        for (int i = 0; i < face.polygon.numpoints; i++) {
            ExtendBounds(face.polygon.p[i], tree->minBounds, tree->maxBounds);
        }
    }
    PrintLevel(MSG_VERBOSE, "%9d faces\n", static_cast<int>(faces.size()));

    tree->headNode = NewNode(*tree);
    tree->headNode->minBounds = tree->minBounds;
    tree->headNode->maxBounds = tree->maxBounds;

    FaceTreeBuilder builder(*tree);
    std::vector<int> faceNums = builder.TakeFaces(faces);
    builder.Grow(tree->headNode, std::move(faceNums));
    PrintLevel(MSG_VERBOSE, "%9d leafs\n", builder.leafCount());
    return tree;
}

}  // namespace korvex
