/*
 * Checks the global lump tables for references that lead outside their target table and for broken
 * structure in the tree, the patches, the lightmap blocks and the visibility rows.
 * ValidateBSPTables runs the checks one after another over the same tables, which they only read,
 * and they all append to one list of messages instead of stopping at the first problem. Since a
 * table may be broken in several ways at once, a check tests an index or range before it reads
 * through it, and skips what depends on a bad one. JoinProblems turns the list into text.
 */
#include "tests/support/bsp_validator.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/bsp_file.h"
#include "common/messages.h"

namespace korvex::test {

namespace {

using Problems = std::vector<std::string>;

// True when first .. first + count - 1 lies inside a table of `size` records (an empty range
// may sit at the very end). Counted in 64 bits so that huge values cannot wrap.
bool RangeInside(int64_t first, int64_t count, size_t size) {
    // In a table of 6 records, 4 + 2 passes and 4 + 3 fails; a negative start or count fails too.
    return first >= 0 && count >= 0 && first + count <= static_cast<int64_t>(size);
}

// Refuses -1, so fields where -1 is a legal value are compared by hand instead, as with fogs and
// clusters.
bool IndexInside(int64_t index, size_t size) { return index >= 0 && index < static_cast<int64_t>(size); }

// Shared by brushes, brush sides and surfaces; `what` and `n` only name the record in the message.
void CheckShaderNum(Problems& out, const char* what, size_t n, int32_t shaderNum) {
    if (!IndexInside(shaderNum, lumpShaders.size())) {
        out.push_back(FormatString("%s %zu: shader %d out of range (%zu shaders)", what, n, shaderNum,
                                   lumpShaders.size()));
    }
}

void CheckBrushes(Problems& out) {
    for (size_t i = 0; i < lumpBrushes.size(); ++i) {
        const BSPBrush& b = lumpBrushes[i];
        CheckShaderNum(out, "brush", i, b.shaderNum);
        if (!RangeInside(b.firstSide, b.numSides, lumpBrushSides.size())) {
            out.push_back(FormatString("brush %zu: sides %d + %d out of range (%zu sides)", i, b.firstSide,
                                       b.numSides, lumpBrushSides.size()));
        }
    }
    for (size_t i = 0; i < lumpBrushSides.size(); ++i) {
        const BSPBrushSide& s = lumpBrushSides[i];
        CheckShaderNum(out, "brush side", i, s.shaderNum);
        if (!IndexInside(s.planeNum, lumpPlanes.size())) {
            out.push_back(FormatString("brush side %zu: plane %d out of range (%zu planes)", i, s.planeNum,
                                       lumpPlanes.size()));
        }
    }
    // The brush index is tested first because the visible side is measured against that brush's
    // own side count, not against the whole side table. For a brush of 6 sides, -1 to 5 pass and 6
    // is reported.
    for (size_t i = 0; i < lumpFogs.size(); ++i) {
        const BSPFog& f = lumpFogs[i];
        if (!IndexInside(f.brushNum, lumpBrushes.size())) {
            out.push_back(FormatString("fog %zu: brush %d out of range (%zu brushes)", i, f.brushNum,
                                       lumpBrushes.size()));
        } else if (f.visibleSide < -1 || f.visibleSide >= lumpBrushes[static_cast<size_t>(f.brushNum)].numSides) {
            out.push_back(FormatString("fog %zu: visible side %d is not a side of brush %d", i, f.visibleSide,
                                       f.brushNum));
        }
        // The search is bounded by the field, since a name that fills it completely would make a
        // string read run on past its end.
        if (std::memchr(f.shader, '\0', sizeof(f.shader)) == nullptr) {
            out.push_back(FormatString("fog %zu: shader name without its NUL", i));
        }
    }
    for (size_t i = 0; i < lumpShaders.size(); ++i) {
        if (std::memchr(lumpShaders[i].name, '\0', sizeof(lumpShaders[i].name)) == nullptr) {
            out.push_back(FormatString("shader %zu: name without its NUL", i));
        }
    }
}

// Gives the cluster count from the start of the visibility lump, or -1 when the lump is too short
// for its two header ints. The count is returned unchecked, so it can be negative in a broken
// lump; CheckVisibility reports that case. It is copied out with memcpy because the lump is a
// plain byte array.
int VisClusterCount() {
    if (lumpVisBytes.size() < 8) {
        return -1;
    }
    int32_t clusters = 0;
    std::memcpy(&clusters, lumpVisBytes.data(), 4);
    return clusters;
}

void CheckLeafs(Problems& out) {
    int visClusters = VisClusterCount();
    for (size_t i = 0; i < lumpLeafs.size(); ++i) {
        const BSPLeaf& l = lumpLeafs[i];
        if (!RangeInside(l.firstLeafSurface, l.numLeafSurfaces, lumpLeafSurfaces.size())) {
            out.push_back(FormatString("leaf %zu: leaf surfaces %d + %d out of range (%zu)", i, l.firstLeafSurface,
                                       l.numLeafSurfaces, lumpLeafSurfaces.size()));
        }
        if (!RangeInside(l.firstLeafBrush, l.numLeafBrushes, lumpLeafBrushes.size())) {
            out.push_back(FormatString("leaf %zu: leaf brushes %d + %d out of range (%zu)", i, l.firstLeafBrush,
                                       l.numLeafBrushes, lumpLeafBrushes.size()));
        }
        // -1 is accepted as a cluster. The upper limit applies only when the visibility lump gives
        // a count of 0 or more; without one, as in a map with no visibility data, any cluster from
        // -1 up passes.
        if (l.cluster < -1 || (visClusters >= 0 && l.cluster >= visClusters)) {
            out.push_back(FormatString("leaf %zu: cluster %d out of range", i, l.cluster));
        }
        if (l.area < -1) {
            out.push_back(FormatString("leaf %zu: area %d out of range", i, l.area));
        }
    }
    // Leafs reach surfaces and brushes through these two index lists. The ranges above only show
    // that a leaf stays inside a list; the entries themselves have to be tested here.
    for (size_t i = 0; i < lumpLeafSurfaces.size(); ++i) {
        if (!IndexInside(lumpLeafSurfaces[i], lumpDrawSurfaces.size())) {
            out.push_back(FormatString("leaf surface %zu: surface %d out of range (%zu surfaces)", i,
                                       lumpLeafSurfaces[i], lumpDrawSurfaces.size()));
        }
    }
    for (size_t i = 0; i < lumpLeafBrushes.size(); ++i) {
        if (!IndexInside(lumpLeafBrushes[i], lumpBrushes.size())) {
            out.push_back(FormatString("leaf brush %zu: brush %d out of range (%zu brushes)", i, lumpLeafBrushes[i],
                                       lumpBrushes.size()));
        }
    }
}

bool LeafIsZero(const BSPLeaf& leaf) { return leaf == BSPLeaf{}; }

// Walks the world's tree from node 0: every child in range, no node or leaf reached twice, the
// reached leaves one unbroken run (from 1 when leaf 0 is the reserved all-zero leaf). With only
// the world model every node and leaf must be reached.
void CheckTree(Problems& out) {
    std::vector<char> nodeSeen(lumpNodes.size(), 0);
    std::vector<char> leafSeen(lumpLeafs.size(), 0);
    // A node must name an even plane: 6 passes and 7 is reported. The range test comes first, so a
    // plane out of range gives one message and not a second one for being odd.
    for (size_t i = 0; i < lumpNodes.size(); ++i) {
        if (!IndexInside(lumpNodes[i].planeNum, lumpPlanes.size())) {
            out.push_back(FormatString("node %zu: plane %d out of range (%zu planes)", i, lumpNodes[i].planeNum,
                                       lumpPlanes.size()));
        } else if ((lumpNodes[i].planeNum & 1) != 0) {
            out.push_back(FormatString("node %zu: odd plane %d", i, lumpNodes[i].planeNum));
        }
    }
    // Without nodes there is no node 0 to start from, and the leaf checks further down have no
    // walk to judge by.
    if (lumpNodes.empty()) {
        return;
    }
    // The stack holds nodes that are in range and marked as seen but whose children are still to
    // be visited. Node 0 is marked at the start, so a child that points back to the root is
    // reported as reached twice. Such nodes are not pushed again, which keeps a tree that loops
    // back on itself from holding the walk in a circle.
    std::vector<int32_t> stack = {0};
    nodeSeen[0] = 1;
    while (!stack.empty()) {
        size_t n = static_cast<size_t>(stack.back());
        stack.pop_back();
        for (int32_t child : lumpNodes[n].children) {
            if (child >= 0) {
                if (!IndexInside(child, lumpNodes.size())) {
                    out.push_back(FormatString("node %zu: child node %d out of range", n, child));
                } else if (nodeSeen[static_cast<size_t>(child)]++ != 0) {
                    out.push_back(FormatString("node %d reached twice", child));
                } else {
                    stack.push_back(child);
                }
                continue;
            }
            // A negative child names a leaf, shifted by one so that leaf 0 can be told from node
            // 0: -1 is leaf 0 and -5 is leaf 4.
            int64_t leaf = -(static_cast<int64_t>(child) + 1);
            if (!IndexInside(leaf, lumpLeafs.size())) {
                out.push_back(FormatString("node %zu: child leaf %lld out of range", n, static_cast<long long>(leaf)));
            } else if (leafSeen[static_cast<size_t>(leaf)]++ != 0) {
                out.push_back(FormatString("leaf %lld reached twice", static_cast<long long>(leaf)));
            }
        }
    }
    // `first` is where the run of reached leaves should begin: 0 when the tree uses leaf 0,
    // otherwise 1.
    size_t first = 0;
    if (!leafSeen.empty() && leafSeen[0] == 0) {
        if (!LeafIsZero(lumpLeafs[0])) {
            out.push_back("leaf 0 is neither in the world's tree nor the reserved all-zero leaf");
        }
        first = 1;
    }
    // `end` stops at the first leaf not reached, so any reached leaf beyond it proves a gap. With
    // seen flags 0 1 1 0 1, `first` is 1, `end` is 3, and leaf 4 is reported. One message is
    // enough, hence the break.
    size_t end = first;
    while (end < leafSeen.size() && leafSeen[end] != 0) {
        ++end;
    }
    for (size_t i = end; i < leafSeen.size(); ++i) {
        if (leafSeen[i] != 0) {
            out.push_back(FormatString("the world's leaves are no unbroken run: leaf %zu after a gap at %zu", i, end));
            break;
        }
    }
    // With further models, nodes and leaves outside the world's tree are not counted as errors.
    // Starting the leaf loop at `first` keeps an unreached leaf 0 from being reported here.
    if (lumpModels.size() <= 1) {
        for (size_t i = 0; i < nodeSeen.size(); ++i) {
            if (nodeSeen[i] == 0) {
                out.push_back(FormatString("node %zu is not reached from node 0", i));
            }
        }
        for (size_t i = first; i < leafSeen.size(); ++i) {
            if (leafSeen[i] == 0) {
                out.push_back(FormatString("leaf %zu is not reached from node 0", i));
            }
        }
    }
}

// Surfaces and brushes of a model are runs in the shared tables, so start and count are tested
// together. Overlap between models is not looked at.
void CheckModels(Problems& out) {
    if (lumpModels.empty()) {
        out.push_back("no models: the world model is missing");
    }
    for (size_t i = 0; i < lumpModels.size(); ++i) {
        const BSPModel& m = lumpModels[i];
        if (!RangeInside(m.firstSurface, m.numSurfaces, lumpDrawSurfaces.size())) {
            out.push_back(FormatString("model %zu: surfaces %d + %d out of range (%zu)", i, m.firstSurface,
                                       m.numSurfaces, lumpDrawSurfaces.size()));
        }
        if (!RangeInside(m.firstBrush, m.numBrushes, lumpBrushes.size())) {
            out.push_back(FormatString("model %zu: brushes %d + %d out of range (%zu)", i, m.firstBrush, m.numBrushes,
                                       lumpBrushes.size()));
        }
    }
}

// The lump is a cluster count, a row length in bytes, then one row of bits per cluster. Each early
// return guards the reads after it: the header must be there before it is copied, and the total
// size must match before rows are indexed.
void CheckVisibility(Problems& out) {
    if (lumpVisBytes.empty()) {
        return;
    }
    if (lumpVisBytes.size() < 8) {
        out.push_back(FormatString("visibility: %zu bytes, shorter than its header", lumpVisBytes.size()));
        return;
    }
    int32_t clusters = 0;
    int32_t rowBytes = 0;
    std::memcpy(&clusters, lumpVisBytes.data(), 4);
    std::memcpy(&rowBytes, lumpVisBytes.data() + 4, 4);
    // A row needs one bit per cluster, rounded up to whole bytes: 9 clusters need (9 + 7) / 8 = 2.
    // Longer rows are accepted. The sum is done in 64 bits so that a huge count cannot overflow.
    if (clusters < 0 || rowBytes < (static_cast<int64_t>(clusters) + 7) / 8) {
        out.push_back(FormatString("visibility: %d clusters do not fit rows of %d bytes", clusters, rowBytes));
        return;
    }
    // For example, 9 clusters with rows of 8 bytes need 8 + 72 = 80 bytes. A longer lump is
    // refused just like a shorter one.
    int64_t expected = 8 + static_cast<int64_t>(clusters) * rowBytes;
    if (expected != static_cast<int64_t>(lumpVisBytes.size())) {
        out.push_back(FormatString("visibility: %zu bytes, the header asks for %lld", lumpVisBytes.size(),
                                   static_cast<long long>(expected)));
        return;
    }
    // one row per cluster of the leaves, and every cluster sees itself
    int32_t leafClusters = 0;
    // Clusters count from 0, so the highest number plus one is how many rows are needed. Leafs
    // with cluster -1 add nothing to the maximum.
    for (const BSPLeaf& l : lumpLeafs) {
        leafClusters = std::max(leafClusters, l.cluster + 1);
    }
    if (!lumpLeafs.empty() && leafClusters != clusters) {
        out.push_back(FormatString("visibility: %d rows for the leaves' %d clusters", clusters, leafClusters));
    }
    for (int32_t c = 0; c < clusters; ++c) {
        // Skips the 8 header bytes and the rows before this one, then picks the cluster's own bit,
        // lowest bit first: cluster 10 is bit 2 of byte 1 in row 10. The row length test above
        // keeps that byte inside the row.
        uint8_t byte = lumpVisBytes[8 + static_cast<size_t>(c) * static_cast<size_t>(rowBytes) + static_cast<size_t>(c >> 3)];
        if ((byte & (1 << (c & 7))) == 0) {
            out.push_back(FormatString("visibility: row %d does not see its own cluster", c));
        }
    }
}

// Indexes of a planar or triangle surface: whole triangles, each inside the surface's vertexes.
void CheckSurfaceIndexes(Problems& out, size_t n, const BSPDrawSurface& s) {
    // The caller must have found the index range inside lumpDrawIndexes, because the loop below
    // reads it without a further test.
    if (s.numIndexes % 3 != 0) {
        out.push_back(FormatString("surface %zu: %d indexes, not whole triangles", n, s.numIndexes));
    }
    for (int32_t k = 0; k < s.numIndexes; ++k) {
        // Indexes count from the surface's own first vertex, which is why the limit is numVerts
        // and not the size of the vertex table. A surface of 4 vertexes may use 0 to 3, wherever
        // its vertexes start.
        int32_t index = lumpDrawIndexes[static_cast<size_t>(s.firstIndex + k)];
        if (index < 0 || index >= s.numVerts) {
            out.push_back(
                FormatString("surface %zu: index %d is %d, outside its %d vertexes", n, k, index, s.numVerts));
            // Stops at the first bad index, so one wrong surface does not flood the list.
            return;
        }
    }
}

// Call only when the surface's vertex range is inside lumpDrawVerts, since the last loop reads it
// directly. A negative lightmap number means there is no page to check against. `korvexBlocks`
// turns on the stricter tests of the block and the vertex coordinates; without it only the page
// number is tested.
void CheckSurfaceLightmap(Problems& out, size_t n, const BSPDrawSurface& s, bool korvexBlocks) {
    if (s.lightmapNum < 0) {
        return;
    }
    // The division drops a part page, so the sample's one page and 100 bytes count as 1: lightmap
    // 0 passes and 1 is reported. With no light data at all, the page number is not held against a
    // count.
    size_t pages = lumpLightBytes.size() / LIGHTMAP_BYTES;
    if (!lumpLightBytes.empty() && static_cast<size_t>(s.lightmapNum) >= pages) {
        out.push_back(FormatString("surface %zu: lightmap %d out of range (%zu pages)", n, s.lightmapNum, pages));
    }
    if (!korvexBlocks) {
        return;
    }
    // Only the low 16 bits are the block's size. The height word may also carry bits 30 and 31, so
    // 0x40000010 is a height of 16 and passes the test below, while 0x00010010 is reported for bit
    // 16.
    int width = s.lightmapWidth & 0xFFFF;
    int height = s.lightmapHeight & 0xFFFF;
    if (s.lightmapX < 0 || s.lightmapY < 0 || s.lightmapX + width > VALIDATOR_LIGHTMAP_SIZE ||
        s.lightmapY + height > VALIDATOR_LIGHTMAP_SIZE) {
        out.push_back(FormatString("surface %zu: lightmap block %d x %d at (%d, %d) leaves its page", n, width, height,
                                   s.lightmapX, s.lightmapY));
    }
    if ((s.lightmapHeight & 0x3FFF0000) != 0) {
        out.push_back(FormatString("surface %zu: lightmap height word 0x%08x has bits 16 to 29 set", n,
                                   static_cast<unsigned>(s.lightmapHeight)));
    }
    // Allowance for float rounding at the edges, as a fraction of the page.
    constexpr float slack = 0.001f;
    // once lit, every vertex must fall inside its own block of the page, not just the page
    const bool lit = !lumpLightBytes.empty();
    // Turns the block's texels into fractions of the page. If the page were 128 wide, a block at
    // 32 with width 16 would span 0.25 to 0.375. Before lighting the limits are the whole page, 0
    // to 1.
    const float size = VALIDATOR_LIGHTMAP_SIZE;
    const float lowS = lit ? static_cast<float>(s.lightmapX) / size : 0.0f;
    const float highS = lit ? static_cast<float>(s.lightmapX + width) / size : 1.0f;
    const float lowT = lit ? static_cast<float>(s.lightmapY) / size : 0.0f;
    const float highT = lit ? static_cast<float>(s.lightmapY + height) / size : 1.0f;
    for (int32_t k = 0; k < s.numVerts; ++k) {
        const DrawVert& v = lumpDrawVerts[static_cast<size_t>(s.firstVert + k)];
        // Written as "not inside" rather than "outside" so that NaN is reported too: every
        // comparison with NaN is false, and the negation turns that into a problem.
        if (!(v.lightmap[0] >= lowS - slack && v.lightmap[0] <= highS + slack && v.lightmap[1] >= lowT - slack &&
              v.lightmap[1] <= highT + slack)) {
            out.push_back(FormatString("surface %zu: vertex %d has lightmap coordinates (%g, %g) outside its %s", n,
                                       k, static_cast<double>(v.lightmap[0]), static_cast<double>(v.lightmap[1]),
                                       lit ? "block" : "page"));
            return;
        }
    }
}

void CheckSurfaces(Problems& out, bool korvexBlocks) {
    for (size_t n = 0; n < lumpDrawSurfaces.size(); ++n) {
        const BSPDrawSurface& s = lumpDrawSurfaces[n];
        CheckShaderNum(out, "surface", n, s.shaderNum);
        // -1 is accepted as a fog number, so IndexInside does not fit here.
        if (s.fogNum < -1 || s.fogNum >= static_cast<int64_t>(lumpFogs.size())) {
            out.push_back(FormatString("surface %zu: fog %d out of range (%zu fogs)", n, s.fogNum, lumpFogs.size()));
        }
        // What the indexes and vertexes mean depends on the type, so an unknown type ends the
        // checks for this surface.
        if (s.surfaceType < MST_PLANAR || s.surfaceType > MST_FLARE) {
            out.push_back(FormatString("surface %zu: unknown type %d", n, s.surfaceType));
            continue;
        }
        // Both results are kept because they decide below whether the index and lightmap checks
        // may read the tables.
        bool vertsInside = RangeInside(s.firstVert, s.numVerts, lumpDrawVerts.size());
        bool indexesInside = RangeInside(s.firstIndex, s.numIndexes, lumpDrawIndexes.size());
        if (!vertsInside) {
            out.push_back(FormatString("surface %zu: vertexes %d + %d out of range (%zu)", n, s.firstVert, s.numVerts,
                                       lumpDrawVerts.size()));
        }
        if (!indexesInside) {
            out.push_back(FormatString("surface %zu: indexes %d + %d out of range (%zu)", n, s.firstIndex,
                                       s.numIndexes, lumpDrawIndexes.size()));
        }
        // Patch sides must be odd because neighbouring 3 x 3 pieces share an edge: 5 x 3 is two
        // pieces and needs 15 vertexes, while 4 x 3 is refused. The product is taken in 64 bits so
        // that huge sides cannot overflow.
        if (s.surfaceType == MST_PATCH) {
            // a planar patch keeps its lightmap steps in its six indexes: they are no vertex numbers
            if (s.patchWidth < 3 || s.patchHeight < 3 || (s.patchWidth & 1) == 0 || (s.patchHeight & 1) == 0) {
                out.push_back(FormatString("surface %zu: patch grid %d x %d is not odd and at least 3 x 3", n,
                                           s.patchWidth, s.patchHeight));
            } else if (static_cast<int64_t>(s.patchWidth) * s.patchHeight != s.numVerts) {
                out.push_back(FormatString("surface %zu: patch grid %d x %d does not match its %d vertexes", n,
                                           s.patchWidth, s.patchHeight, s.numVerts));
            }
        } else if (s.surfaceType != MST_FLARE && indexesInside) {
            CheckSurfaceIndexes(out, n, s);
        }
        // Flares are left out of both the index and the lightmap checks; only their shader, fog
        // and ranges are tested.
        if (vertsInside && s.surfaceType != MST_FLARE) {
            CheckSurfaceLightmap(out, n, s, korvexBlocks);
        }
    }
}

}  // namespace

// An empty result means that no check found a problem. The order of the calls only sets the order
// of the messages, as no check relies on another having passed.
std::vector<std::string> ValidateBSPTables(bool korvexBlocks) {
    Problems out;
    CheckModels(out);
    CheckTree(out);
    CheckLeafs(out);
    CheckBrushes(out);
    CheckSurfaces(out, korvexBlocks);
    CheckVisibility(out);
    return out;
}

// Each problem ends with its own newline, and an empty list gives an empty string.
std::string JoinProblems(const std::vector<std::string>& problems) {
    std::string text;
    for (const std::string& p : problems) {
        text += p;
        text += '\n';
    }
    return text;
}

}  // namespace korvex::test
