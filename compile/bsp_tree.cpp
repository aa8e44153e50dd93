// Tree records, the face lists, and brushes filtered into the tree (with DivideBrush).
// FaceBSP itself is in bsp_tree_split.cpp.
#include "compile/bsp_tree.h"

#include <algorithm>
#include <optional>

#include "common/messages.h"
#include "common/planes.h"
#include "compile/bsp_portals.h"

namespace korvex {

int blockSize = DEFAULT_BLOCK_SIZE;

void ResetTreeSettings() { blockSize = DEFAULT_BLOCK_SIZE; }

Tree::Tree() = default;
Tree::~Tree() = default;

Node* NewNode(Tree& tree) { return &tree.nodeArena.emplace_back(); }

std::unique_ptr<Tree> NewTree() {
    auto tree = std::make_unique<Tree>();
    ResetBounds(tree->minBounds, tree->maxBounds);
    return tree;
}

void DeleteTree(std::unique_ptr<Tree>& tree) { tree.reset(); }

namespace {

// Bounds within which a brush piece is sound; a piece reaching beyond is dropped as bogus.
constexpr float MAX_PIECE_COORD = 65536;
// A brush piece smaller than this is dropped after a split.
constexpr float MIN_PIECE_VOLUME = 1.0f;
// Points of a brush within this distance of a split plane do not make it reach that side.
constexpr float BRUSH_SPLIT_EPSILON = 0.1f;

// One face per side with a winding, of the brushes `wanted` accepts; each face goes to the
// head of the list.
template <typename Wanted, typename WindingOf>
FaceList MakeFaceList(const BrushList& brushes, Wanted wanted, WindingOf windingOf) {
    FaceList list;
    for (const std::unique_ptr<Brush>& brush : brushes) {
        if (!wanted(*brush)) {
            continue;
        }
        for (const BrushSide& side : brush->sides) {
            const Winding* w = windingOf(side);
            if (w == nullptr) {
                continue;
            }
            SplitFace& face = list.emplace_back();
            face.planeIndex = side.planeIndex & ~1;
            face.isHint = (side.surfaceFlags & SURF_HINT) != 0 ? 1 : 0;
            face.polygon = *w;
        }
    }
    std::reverse(list.begin(), list.end());
    return list;
}

// Everything of a brush but its sides: what a piece made by a split inherits.
std::unique_ptr<Brush> NewPieceOf(const Brush& brush) {
    std::unique_ptr<Brush> piece = NewBrush(brush.sideCount() + 1);
    piece->entityIndex = brush.entityIndex;
    piece->brushIndex = brush.brushIndex;
    piece->shaderForContents = brush.shaderForContents;
    piece->celshader = brush.celshader;
    piece->lightmapscale = brush.lightmapscale;
    piece->entityMins = brush.entityMins;
    piece->entityMaxs = brush.entityMaxs;
    piece->indexmap = brush.indexmap;
    piece->contentFlags = brush.contentFlags;
    piece->isDetail = brush.isDetail;
    piece->isOpaque = brush.isOpaque;
    piece->outputIndex = brush.outputIndex;
    piece->areaPair[0] = brush.areaPair[0];
    piece->areaPair[1] = brush.areaPair[1];
    piece->sourceBrush = brush.sourceBrush;
    piece->minBounds = brush.minBounds;
    piece->maxBounds = brush.maxBounds;
    return piece;
}

// Appends a copy of `side` (all but its face winding) to the piece with `part` as its winding.
void AppendSidePart(Brush& piece, const BrushSide& side, const Winding& part) {
    BrushSide& out = piece.sides.emplace_back();
    out.planeIndex = side.planeIndex;
    std::copy(&side.texMatrix[0][0], &side.texMatrix[0][0] + 6, &out.texMatrix[0][0]);
    std::copy(&side.texVecs[0][0], &side.texVecs[0][0] + 8, &out.texVecs[0][0]);
    out.faceWinding = std::make_unique<Winding>(part);
    if (side.hullWinding) {
        out.hullWinding = std::make_unique<Winding>(*side.hullWinding);
    }
    out.shader = side.shader;
    out.contentFlags = side.contentFlags;
    out.surfaceFlags = side.surfaceFlags;
    out.surfaceLight = side.surfaceLight;
    out.isVisible = side.isVisible;
    out.isBevel = side.isBevel;
    out.isCulled = side.isCulled;
}

// The split face as the new last side of a piece: plane and winding only, no shader.
void AppendSplitSide(Brush& piece, int planeNum, const Winding& w) {
    BrushSide& out = piece.sides.emplace_back();
    out.planeIndex = planeNum;
    out.faceWinding = std::make_unique<Winding>(w);
}

// ComputeBrushBounds, and true when the piece reaches beyond the sound coordinate range.
bool PieceIsBogus(Brush& piece) {
    ComputeBrushBounds(piece);
    for (int axis = 0; axis < 3; axis++) {
        if (piece.minBounds[axis] < -MAX_PIECE_COORD || piece.maxBounds[axis] > MAX_PIECE_COORD) {
            PrintLevel(MSG_VERBOSE, "bogus brush after clip\n");
            return true;
        }
    }
    return false;
}

// The polygon of the plane inside the brush: its plane square clipped behind every side.
std::optional<Winding> SplitFaceOfBrush(const Brush& brush, const Plane& plane) {
    std::optional<Winding> mid = BaseWindingForPlane(plane.normal, plane.dist);
    for (const BrushSide& side : brush.sides) {
        if (!mid) {
            break;
        }
        const Plane& opposite = planes[side.planeIndex ^ 1];
        ClipWindingInPlace(mid, opposite.normal, opposite.dist, 0);
    }
    return mid;
}

// Shared body of the two filters: copies of the brushes `wanted` accepts go down the tree.
template <typename Wanted>
void FilterBrushesIntoTree(BrushList& brushes, Tree& tree, Wanted wanted, int& brushCount, int& references) {
    brushCount = 0;
    references = 0;
    for (std::unique_ptr<Brush>& brush : brushes) {
        if (!wanted(*brush)) {
            continue;
        }
        brushCount++;
        int reached = PushBrushDownTree(DuplicateBrush(*brush), tree.headNode);
        references += reached;
        if (reached > 0) {
            for (BrushSide& side : brush->sides) {
                if (side.faceWinding) {
                    side.isVisible = 1;
                }
            }
        }
    }
}

// The largest point distance of the brush's windings in front of the plane (at least 0) and
// the smallest behind it (at most 0).
void ReachOfBrush(const Brush& brush, const Plane& plane, float& frontMax, float& backMin) {
    for (const BrushSide& side : brush.sides) {
        if (!side.faceWinding) {
            continue;
        }
        for (int i = 0; i < side.faceWinding->numpoints; i++) {
            float e = DotProduct(side.faceWinding->p[i], plane.normal) - plane.dist;
            frontMax = std::max(frontMax, e);
            backMin = std::min(backMin, e);
        }
    }
}

// The two pieces of a brush cut by the plane, from every side winding cut in two; a piece with
// fewer than three sides, or reaching beyond the sound range, is dropped.
void CutBrushSides(const Brush& brush, const Plane& plane, std::unique_ptr<Brush> (&pieces)[2]) {
    pieces[0] = NewPieceOf(brush);
    pieces[1] = NewPieceOf(brush);
    for (const BrushSide& side : brush.sides) {
        if (!side.faceWinding) {
            continue;
        }
        std::optional<Winding> parts[2];
        ClipWinding(*side.faceWinding, plane.normal, plane.dist, 0, parts[0], parts[1]);
        for (int i = 0; i < 2; i++) {
            if (parts[i] && parts[i]->numpoints > 0) {
                AppendSidePart(*pieces[i], side, *parts[i]);
            }
        }
    }
    for (std::unique_ptr<Brush>& piece : pieces) {
        if (PieceIsBogus(*piece) || piece->sideCount() < 3) {
            piece.reset();
        }
    }
}

// How DivideBrush parts a brush: it lies wholly on one side, or it was cut into the pieces
// returned (either of which may have been dropped).
enum class Division { WholeFront, WholeBack, Pieces };

// DivideBrush without the copies: a brush wholly on one side is only named, not copied.
Division SplitBrush(const Brush& brush, int planeNum, std::unique_ptr<Brush>& front, std::unique_ptr<Brush>& back) {
    front.reset();
    back.reset();
    const Plane& plane = planes[planeNum];

    // how far the brush reaches on either side of the plane
    float frontMax = 0;
    float backMin = 0;
    ReachOfBrush(brush, plane, frontMax, backMin);
    if (frontMax < BRUSH_SPLIT_EPSILON) {
        return Division::WholeBack;
    }
    if (backMin > -BRUSH_SPLIT_EPSILON) {
        return Division::WholeFront;
    }

    // the split face inside the brush; without a usable one the brush goes whole to its side
    std::optional<Winding> mid = SplitFaceOfBrush(brush, plane);
    if (!mid || IsTinyWinding(*mid)) {
        return DominantSideOfBrush(brush, planeNum) == 1 ? Division::WholeFront : Division::WholeBack;
    }
    if (IsHugeWinding(*mid)) {
        PrintLevel(MSG_VERBOSE, "WARNING: huge winding\n");
    }

    std::unique_ptr<Brush> pieces[2];
    CutBrushSides(brush, plane, pieces);
    if (!pieces[0] && !pieces[1]) {
        PrintLevel(MSG_VERBOSE, "split removed brush\n");
        return Division::Pieces;
    }
    if (!pieces[0] || !pieces[1]) {
        PrintLevel(MSG_VERBOSE, "split not on both sides\n");
        return pieces[0] ? Division::WholeFront : Division::WholeBack;
    }

    // the split face closes both pieces: facing out of the front piece it lies on the plane's
    // opposite, out of the back piece on the plane itself
    AppendSplitSide(*pieces[0], planeNum ^ 1, *mid);
    AppendSplitSide(*pieces[1], planeNum, *mid);
    for (std::unique_ptr<Brush>& piece : pieces) {
        if (VolumeOfBrush(piece.get()) < MIN_PIECE_VOLUME) {
            piece.reset();
        }
    }
    front = std::move(pieces[0]);
    back = std::move(pieces[1]);
    return Division::Pieces;
}

}  // namespace

FaceList StructuralFaceList(const BrushList& brushes) {
    return MakeFaceList(
        brushes, [](const Brush& b) { return b.isDetail == 0; },
        [](const BrushSide& side) { return side.faceWinding.get(); });
}

FaceList VisibleFaceList(const BrushList& brushes) {
    return MakeFaceList(
        brushes, [](const Brush& b) { return b.isDetail == 0; },
        [](const BrushSide& side) { return side.hullWinding.get(); });
}

void FilterStructuralBrushesIntoTree(BrushList& brushes, Tree& tree) {
    PrintLevel(MSG_VERBOSE, "----- FilterStructuralBrushesIntoTree -----\n");
    int brushCount = 0;
    int references = 0;
    FilterBrushesIntoTree(
        brushes, tree, [](const Brush& b) { return b.isDetail == 0; }, brushCount, references);
    PrintLevel(MSG_VERBOSE, "%9d structural brushes\n", brushCount);
    PrintLevel(MSG_VERBOSE, "%9d cluster references\n", references);
}

void FilterDetailBrushesIntoTree(BrushList& brushes, Tree& tree) {
    PrintLevel(MSG_VERBOSE, "----- FilterDetailBrushesIntoTree -----\n");
    int brushCount = 0;
    int references = 0;
    FilterBrushesIntoTree(
        brushes, tree, [](const Brush& b) { return b.isDetail == 1; }, brushCount, references);
    PrintLevel(MSG_VERBOSE, "%9d detail brushes\n", brushCount);
    PrintLevel(MSG_VERBOSE, "%9d cluster references\n", references);
}

int PushBrushDownTree(std::unique_ptr<Brush> brush, Node* node) {
    if (!brush) {
        return 0;
    }
    if (node->planeIndex == -1) {
        const Brush& piece = *node->brushes.emplace_front(std::move(brush));
        if (piece.isDetail) {
            return 1;
        }
        if (piece.isOpaque) {
            node->isOpaque = 1;
            node->isAreaPortal = 0;
        } else if ((piece.contentFlags & CONTENTS_AREAPORTAL) != 0 && !node->isOpaque) {
            node->isAreaPortal = 1;
        }
        return 1;
    }
    // a brush wholly on one side moves down as it is; DivideBrush would hand down a copy
    std::unique_ptr<Brush> front;
    std::unique_ptr<Brush> back;
    Division division = SplitBrush(*brush, node->planeIndex, front, back);
    if (division == Division::WholeFront) {
        front = std::move(brush);
    } else if (division == Division::WholeBack) {
        back = std::move(brush);
    }
    brush.reset();
    return PushBrushDownTree(std::move(front), node->children[0]) +
           PushBrushDownTree(std::move(back), node->children[1]);
}

int DominantSideOfBrush(const Brush& brush, int planeNum) {
    const Plane& plane = planes[planeNum];
    float best = 0;
    int side = 1;
    for (const BrushSide& s : brush.sides) {
        if (!s.faceWinding) {
            continue;
        }
        for (int i = 0; i < s.faceWinding->numpoints; i++) {
            float e = DotProduct(s.faceWinding->p[i], plane.normal) - plane.dist;
            if (e > best) {
                best = e;
                side = 1;
            }
            if (-e > best) {
                best = -e;
                side = 2;
            }
        }
    }
    return side;
}

void DivideBrush(const Brush& brush, int planeNum, std::unique_ptr<Brush>& front, std::unique_ptr<Brush>& back) {
    Division division = SplitBrush(brush, planeNum, front, back);
    if (division == Division::WholeFront) {
        front = DuplicateBrush(brush);
    } else if (division == Division::WholeBack) {
        back = DuplicateBrush(brush);
    }
}

}  // namespace korvex
