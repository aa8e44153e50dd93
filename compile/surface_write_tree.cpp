/*
 * Turns the compiler's in-memory brushes, trees and entities into the lump tables of the BSP file
 * and then saves them. The tables are reset first; each model is then opened by writing its brush
 * records and closed by writing its tree. The brush step stores in each brush the number that the
 * tree step puts into the leaf lists, so the two can't be swapped. A model under construction
 * waits in one file-level record, so models are written one at a time. Planes go out last, as a
 * copy of the whole plane table.
 */
#include "compile/surface_write_tree.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "common/bsp_file.h"
#include "common/entities.h"
#include "common/messages.h"
#include "common/planes.h"
#include "common/shaders.h"
#include "common/util.h"
#include "compile/map_parser.h"
#include "compile/surface_filter.h"

namespace korvex {

namespace {

// The model between StartModelRecord and EndModel: it joins lumpModels when it is complete, so
// that numLumpModels counts finished models only.
BSPModel pendingModel;

// Bounds in whole units, each coordinate truncated toward zero.
void TruncateBounds(const Vec3& mins, const Vec3& maxs, int32_t outMins[3], int32_t outMaxs[3]) {
    for (int k = 0; k < 3; ++k) {
        outMins[k] = static_cast<int32_t>(mins[k]);
        outMaxs[k] = static_cast<int32_t>(maxs[k]);
    }
}

// The numbers come from WriteBrushRecords, which must have run for the source brushes before the
// tree is written. Two pieces of one brush in the same leaf give that brush two entries.
void WriteLeafBrushes(const Node* node, BSPLeaf& leaf) {
    leaf.firstLeafBrush = static_cast<int32_t>(lumpLeafBrushes.size());
    for (const std::unique_ptr<Brush>& piece : node->brushes) {
        // a piece names the compiled record of the brush it was cut from
        const Brush* source = piece->sourceBrush != nullptr ? piece->sourceBrush : piece.get();
        AppendLumpRecord(lumpLeafBrushes, MAX_MAP_LEAFBRUSHES, "MAX_MAP_LEAFBRUSHES") = source->outputIndex;
    }
    leaf.numLeafBrushes = static_cast<int32_t>(lumpLeafBrushes.size()) - leaf.firstLeafBrush;
}

void WriteLeafSurfaces(const Node* node, BSPLeaf& leaf) {
    leaf.firstLeafSurface = static_cast<int32_t>(lumpLeafSurfaces.size());
    // newest reference first
    for (auto ref = node->surfaceRefs.rbegin(); ref != node->surfaceRefs.rend(); ++ref) {
        AppendLumpRecord(lumpLeafSurfaces, MAX_MAP_LEAFFACES, "MAX_MAP_LEAFFACES") = ref->outputIndex;
    }
    leaf.numLeafSurfaces = static_cast<int32_t>(lumpLeafSurfaces.size()) - leaf.firstLeafSurface;
}

// A brush without sides adds nothing to either box, though WriteBrushRecords still gives it a
// record.
void ExtendByBrush(const Brush& brush, Vec3& allMins, Vec3& allMaxs, Vec3& gridMins, Vec3& gridMaxs) {
    if (brush.sides.empty()) {
        return;
    }
    ExtendBounds(brush.minBounds, allMins, allMaxs);
    ExtendBounds(brush.maxBounds, allMins, allMaxs);
    if ((brush.contentFlags & CONTENTS_LIGHTGRID) != 0) {
        ExtendBounds(brush.minBounds, gridMins, gridMaxs);
        ExtendBounds(brush.maxBounds, gridMins, gridMaxs);
    }
}

}  // namespace

// ---- shaders

int AddShaderRecord(const std::string& requested) {
    std::string name = requested.empty() ? std::string("noshader") : requested;
    // the record's 64-byte field keeps its NUL
    if (name.size() >= sizeof(BSPShader::name)) {
        name.resize(sizeof(BSPShader::name) - 1);
    }
    for (size_t i = 0; i < lumpShaders.size(); ++i) {
        if (CompareNoCase(name.c_str(), lumpShaders[i].name) == 0) {
            return static_cast<int>(i);
        }
    }
    const ShaderInfo* si = FindShaderInfo(name);
    BSPShader& record = AppendLumpRecord(lumpShaders, MAX_MAP_SHADERS, "MAX_MAP_SHADERS");
    std::memcpy(record.name, name.data(), name.size());
    record.surfaceFlags = si->surfaceFlags;
    record.contentFlags = si->contentFlags;
    return static_cast<int>(lumpShaders.size()) - 1;
}

// ---- the frame

void StartCompiledTables() {
    // Leaf 0 is a blank record that no tree writes, so the first real leaf is number 1 and a node
    // refers to it as -2.
    lumpLeafs.assign(1, BSPLeaf{});
    lumpModels.clear();
    lumpNodes.clear();
    lumpBrushSides.clear();
    lumpLeafSurfaces.clear();
    lumpLeafBrushes.clear();
    // the pattern of a quad, which every quad surface then shares
    lumpDrawIndexes = {0, 1, 2, 0, 2, 3};
    ResetSurfaceFilter();
}

// Opens the model and writes its brushes. The model's draw surfaces must be appended between this
// call and EndModel, because its surface count is the growth of the table between the two.
void StartModelRecord(int entityNum) {
    if (lumpModels.size() >= MAX_MAP_MODELS) {
        FatalError("MAX_MAP_MODELS");
    }
    EntityGeometry& geometry = entityGeometry[static_cast<size_t>(entityNum)];
    Vec3 allMins, allMaxs, gridMins, gridMaxs;
    ResetBounds(allMins, allMaxs);
    ResetBounds(gridMins, gridMaxs);
    for (const std::unique_ptr<Brush>& brush : geometry.brushes) {
        ExtendByBrush(*brush, allMins, allMaxs, gridMins, gridMaxs);
    }
    for (const std::unique_ptr<MapPatch>& patch : geometry.patches) {
        for (const DrawVert& v : patch->mesh.verts) {
            ExtendBounds(Vec3{v.xyz[0], v.xyz[1], v.xyz[2]}, allMins, allMaxs);
        }
    }
    // A single light grid brush is enough to make the grid box the model's bounds, leaving out
    // other brushes and all patches. Without one, the box around everything is used.
    bool hasGrid = gridMins.x < 99999;
    const Vec3& mins = hasGrid ? gridMins : allMins;
    const Vec3& maxs = hasGrid ? gridMaxs : allMaxs;
    BSPModel& model = pendingModel;
    model = BSPModel{};
    for (int k = 0; k < 3; ++k) {
        model.mins[k] = mins[k];
        model.maxs[k] = maxs[k];
    }
    model.firstSurface = static_cast<int32_t>(lumpDrawSurfaces.size());
    // Taken before the brushes are written, so that it points at the first of them.
    model.firstBrush = static_cast<int32_t>(lumpBrushes.size());
    WriteBrushRecords(geometry.brushes);
}

void EndModel(Node* headNode) {
    PrintLevel(MSG_VERBOSE, "--- EndModel ---\n");
    WriteDrawNodes_r(headNode);
    pendingModel.numSurfaces = static_cast<int32_t>(lumpDrawSurfaces.size()) - pendingModel.firstSurface;
    pendingModel.numBrushes = static_cast<int32_t>(lumpBrushes.size()) - pendingModel.firstBrush;
    AppendLumpRecord(lumpModels, MAX_MAP_MODELS, "MAX_MAP_MODELS") = pendingModel;
}

// ---- nodes and leafs

int WriteDrawNodes_r(Node* node) {
    if (node->planeIndex == -1) {
        WriteLeafRecord(node);
        return -static_cast<int>(lumpLeafs.size());
    }
    int number = static_cast<int>(lumpNodes.size());
    BSPNode& record = AppendLumpRecord(lumpNodes, MAX_MAP_NODES, "MAX_MAP_NODES");
    TruncateBounds(node->minBounds, node->maxBounds, record.mins, record.maxs);
    // Only even plane numbers may split a node. The leaf test has to come first, since the leaf
    // mark -1 is odd as well.
    if ((node->planeIndex & 1) != 0) {
        FatalError("WriteDrawNodes_r: odd planenum");
    }
    record.planeNum = node->planeIndex;
    for (int side = 0; side < 2; ++side) {
        Node* child = node->children[side];
        // the record may move while the children are written: address it by number
        if (child->planeIndex == -1) {
            lumpNodes[static_cast<size_t>(number)].children[side] = -1 - static_cast<int32_t>(lumpLeafs.size());
            WriteLeafRecord(child);
        } else {
            // The child appends its own record before any of its descendants, so the current table
            // size is the index it will get.
            lumpNodes[static_cast<size_t>(number)].children[side] = static_cast<int32_t>(lumpNodes.size());
            WriteDrawNodes_r(child);
        }
    }
    return number;
}

void WriteLeafRecord(Node* node) {
    BSPLeaf leaf;
    leaf.cluster = node->cluster;
    leaf.area = node->area;
    TruncateBounds(node->minBounds, node->maxBounds, leaf.mins, leaf.maxs);
    // the record is appended first so that its limit is tested before its lists grow
    AppendLumpRecord(lumpLeafs, MAX_MAP_LEAFS, "MAX_MAP_LEAFS");
    WriteLeafBrushes(node, leaf);
    // Opaque leafs keep their brush list but get no surface list.
    if (!node->isOpaque) {
        WriteLeafSurfaces(node, leaf);
    }
    // The lists above grow other tables only, so the last leaf is still the one reserved here.
    lumpLeafs.back() = leaf;
}

// ---- brushes and planes

void WriteBrushRecords(BrushList& brushes) {
    for (std::unique_ptr<Brush>& brush : brushes) {
        if (lumpBrushes.size() >= MAX_MAP_BRUSHES) {
            FatalError("MAX_MAP_BRUSHES");
        }
        brush->outputIndex = static_cast<int>(lumpBrushes.size());
        BSPBrush record;
        record.shaderNum = AddShaderRecord(brush->shaderForContents != nullptr ? brush->shaderForContents->name : "");
        record.firstSide = static_cast<int32_t>(lumpBrushSides.size());
        for (const BrushSide& side : brush->sides) {
            BSPBrushSide& out = AppendLumpRecord(lumpBrushSides, MAX_MAP_BRUSHSIDES, "MAX_MAP_BRUSHSIDES ");
            out.planeNum = side.planeIndex;
            out.shaderNum = AddShaderRecord(side.shader != nullptr ? side.shader->name : "noshader");
            record.numSides++;
        }
        lumpBrushes.push_back(record);
    }
}

// Copies the planes in table order without dropping any, because nodes and brush sides already
// hold indexes into that table.
void WritePlaneRecords() {
    lumpPlanes.clear();
    for (const Plane& plane : planes) {
        lumpPlanes.push_back(BSPPlane{{plane.normal.x, plane.normal.y, plane.normal.z}, plane.dist});
    }
}

void FinishCompiledFile(const std::string& basePath) {
    WritePlaneRecords();
    BuildEntityText();
    std::string path = FormatString("%s.bsp", basePath.c_str());
    PrintMessage("Writing %s\n", path.c_str());
    SaveBSPFile(path);
}

// ---- entity keys

void AssignLightStyles() {
    std::vector<std::string> names;
    for (size_t i = 1; i < entities.size(); ++i) {
        Entity& e = entities[i];
        if (CompareNoCaseN(EntityKeyValue(e, "classname").c_str(), "light", 5) != 0) {
            continue;
        }
        const std::string& target = EntityKeyValue(e, "targetname");
        if (target.empty()) {
            continue;
        }
        size_t j = 0;
        while (j < names.size() && names[j] != target) {
            ++j;
        }
        if (j == names.size()) {
            if (names.size() == MAX_SWITCHED_LIGHTS) {
                FatalError("stylenum == MAX_SWITCHED_LIGHTS");
            }
            names.push_back(target);
        }
        SetEntityKey(e, "style", FormatString("%i", 32 + static_cast<int>(j)));
    }
}

// Entities without brushes and patches use up no number: if 1 and 3 have geometry and 2 has none,
// they get "*1" and "*2". The numbers fit the model table only if models are written in entity
// order, with entity 0 first and the same entities skipped.
void NumberBrushModels() {
    int model = 1;
    for (size_t i = 1; i < entities.size() && i < entityGeometry.size(); ++i) {
        if (entityGeometry[i].brushes.empty() && entityGeometry[i].patches.empty()) {
            continue;
        }
        SetEntityKey(entities[i], "model", FormatString("*%i", model++));
    }
}

}  // namespace korvex
