// FaceBSP: growing the tree from the faces, with the block grid and the split-plane choice.
//
// The choice looks, for every distinct face plane of a node, at how many faces lie on it
// (facing) and how many it would cut (splits), and takes the plane with the best
// 5 * (facing - splits), plus 5 for an axial plane; the earliest face in list order wins a tie.
// Counted naively that is every face against every face at every node. The builder below gives
// exactly the same counts cheaply:
// - every face keeps its bounds, computed once when the face is made;
// - for a plane along an axis the question "does this face cut it" depends only on the face's
//   extent on that axis (the point distances are then exactly the coordinates minus the
//   distance), so the cut faces of all axial planes of a node are counted from the faces'
//   extents sorted once per node, with a binary search per plane;
// - for any other plane a face whose bounds lie clear of the plane cannot be cut, and only the
//   faces whose bounds straddle it are tested point by point.
#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "common/messages.h"
#include "common/planes.h"
#include "compiler/bsp_tree.h"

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
    int axis = -1;      // the axis the plane's normal lies along exactly, or -1
};

// A face's extent on one axis, for the sorted counting of axial planes.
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
    void CountAxialSplits(const std::vector<int>& faceNums, int axis);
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
    std::vector<Extent> byLo_;
    std::vector<float> his_;
    Winding scratch_;
};

int FaceTreeBuilder::AddFace(int planeIndex, int isHint, const Winding& w) {
    GrowFace face;
    face.planeIndex = planeIndex;
    face.isHint = isHint;
    BoundsOfWinding(w, face.mins, face.maxs);
    face.firstPoint = static_cast<int>(points_.size());
    face.numPoints = w.numpoints;
    points_.insert(points_.end(), w.p, w.p + w.numpoints);
    faces_.push_back(face);
    return static_cast<int>(faces_.size()) - 1;
}

void FaceTreeBuilder::LoadWinding(const GrowFace& face, Winding& w) const {
    w.numpoints = face.numPoints;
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
            candidate.axis = ExactAxisOfPlane(planeNum);
            candidates_.push_back(candidate);
        }
        candidates_[slot].facing++;
    }
}

// Splits of every candidate along `axis`: a face is cut when its lowest coordinate lies more
// than the epsilon behind the plane and its highest more than the epsilon in front. With the
// faces' extents sorted, count(cut) = count(lo behind) - count(hi not in front)
// + count(lo not behind and hi not in front), the last being the few faces whose whole extent
// lies within the epsilon of the plane.
void FaceTreeBuilder::CountAxialSplits(const std::vector<int>& faceNums, int axis) {
    byLo_.clear();
    his_.clear();
    for (int faceNum : faceNums) {
        const GrowFace& face = faces_[faceNum];
        byLo_.push_back(Extent{face.mins[axis], face.maxs[axis]});
        his_.push_back(face.maxs[axis]);
    }
    std::sort(byLo_.begin(), byLo_.end(), [](const Extent& a, const Extent& b) { return a.lo < b.lo; });
    std::sort(his_.begin(), his_.end());
    const float epsilon = WINDING_ON_EPSILON;
    for (Candidate& candidate : candidates_) {
        if (candidate.axis != axis) {
            continue;
        }
        float dist = planes[candidate.planeIndex].dist;
        auto loBehind = std::partition_point(byLo_.begin(), byLo_.end(),
                                             [&](const Extent& e) { return e.lo - dist < -epsilon; });
        auto loNear = std::partition_point(loBehind, byLo_.end(),
                                           [&](const Extent& e) { return e.lo - dist <= epsilon; });
        auto hiNotFront = std::partition_point(his_.begin(), his_.end(),
                                               [&](float hi) { return hi - dist <= epsilon; });
        long within = std::count_if(loBehind, loNear, [&](const Extent& e) { return e.hi - dist <= epsilon; });
        long cut = (loBehind - byLo_.begin()) - (hiNotFront - his_.begin()) + within;
        candidate.splits = static_cast<int>(cut);
    }
    // faces on a candidate's own plane were counted above if they reach across it; they count
    // toward facing only
    for (int faceNum : faceNums) {
        const GrowFace& face = faces_[faceNum];
        Candidate& candidate = candidates_[candidateOfPlane_[face.planeIndex]];
        if (candidate.axis == axis &&
            AxialSideOfBounds(face.mins, face.maxs, axis, planes[candidate.planeIndex].dist) == SIDE_CROSS) {
            candidate.splits--;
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
    for (int axis = 0; axis < 3; axis++) {
        bool any = std::any_of(candidates_.begin(), candidates_.end(), [&](const Candidate& c) { return c.axis == axis; });
        if (any) {
            CountAxialSplits(faceNums, axis);
        }
    }
    for (Candidate& candidate : candidates_) {
        if (candidate.axis == -1) {
            CountSplits(faceNums, candidate);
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
