/*
 * Moves volume brushes out of the entities' brush lists and rewrites the alpha of draw vertexes
 * from shader rules. The caller holds the brushes that TakeAlphaVolumeBrushes returns and hands
 * them to ApplyAlphaMods for an entity. There a vertex takes its own shader's rules first, if it
 * has any, and then those of the volumes around it, so a volume has the last word. Both steps go
 * through ApplyAlphaRules, which changes only the alpha byte.
 */
#include "compile/surface_alpha.h"

#include <algorithm>
#include <cmath>

#include "common/entities.h"
#include "common/messages.h"
#include "common/planes.h"
#include "common/shaders.h"
#include "compile/map_parser.h"
#include "compile/surface.h"

namespace korvex {

namespace {

// A vertex this far outside a volume brush's side still counts as inside.
constexpr float VOLUME_EPSILON = 0.1f;

bool HasVolumeRule(const ShaderInfo* shader) {
    if (shader == nullptr) {
        return false;
    }
    return std::any_of(shader->alphaMods.begin(), shader->alphaMods.end(),
                       [](const AlphaMod& mod) { return mod.type == AlphaModType::Volume; });
}

// A point counts as inside unless some side's plane leaves it more than VOLUME_EPSILON in front,
// so a brush without sides would hold every point.
bool BrushHoldsPoint(const Brush& brush, const Vec3& p) {
    for (const BrushSide& side : brush.sides) {
        const Plane& plane = planes[static_cast<size_t>(side.planeIndex)];
        if (DotProduct(p, plane.normal) - plane.dist > VOLUME_EPSILON) {
            return false;
        }
    }
    return true;
}

}  // namespace

BrushList TakeAlphaVolumeBrushes() {
    BrushList volumes;
    for (EntityGeometry& geometry : entityGeometry) {
        for (auto it = geometry.brushes.begin(); it != geometry.brushes.end();) {
            if (HasVolumeRule((*it)->shaderForContents)) {
                // The pointer is moved out before its slot is erased; erase returns the next
                // brush, so only the other branch advances.
                volumes.push_back(std::move(*it));
                it = geometry.brushes.erase(it);
            } else {
                ++it;
            }
        }
    }
    return volumes;
}

void ApplyAlphaRules(const ShaderInfo& shader, DrawVert& v) {
    // Kept as a float through the whole rule list and rounded once at the end: "set 0.5" then
    // "scale 0.5" gives 127.5, then 63.75, and is stored as 64.
    float alpha = v.color[3];
    for (const AlphaMod& mod : shader.alphaMods) {
        switch (mod.type) {
        case AlphaModType::DotProduct2: {
            const float d = v.normal[0] * mod.direction.x + v.normal[1] * mod.direction.y +
                            v.normal[2] * mod.direction.z;
            alpha = 255.0f * d * d;
            break;
        }
        case AlphaModType::Set:
            alpha = 255.0f * mod.value;
            break;
        case AlphaModType::Scale:
            alpha *= mod.value;
            break;
        case AlphaModType::Volume:
            break;
        }
    }
    // NaN (a rule of "nan") becomes 0 rather than an undefined conversion
    alpha = std::isnan(alpha) ? 0.0f : std::clamp(alpha, 0.0f, 255.0f);
    v.color[3] = static_cast<uint8_t>(std::lround(alpha));
}

void ApplyAlphaMods(int entityNum, const BrushList& volumes) {
    const int first = std::max(entities.at(static_cast<size_t>(entityNum)).firstDrawSurf, 0);
    for (size_t i = static_cast<size_t>(first); i < drawSurfs.size(); ++i) {
        DrawSurf& ds = drawSurfs[i];
        const bool ownRules = ds.shader != nullptr && !ds.shader->alphaMods.empty() && !HasVolumeRule(ds.shader);
        if (!ownRules && volumes.empty()) {
            continue;
        }
        for (DrawVert& v : ds.verts) {
            if (ownRules) {
                ApplyAlphaRules(*ds.shader, v);
            }
            const Vec3 p{v.xyz[0], v.xyz[1], v.xyz[2]};
            // Overlapping volumes compound in list order: each works on the alpha byte the one
            // before it stored, already rounded and clamped.
            for (const std::unique_ptr<Brush>& volume : volumes) {
                if (BrushHoldsPoint(*volume, p)) {
                    ApplyAlphaRules(*volume->shaderForContents, v);
                }
            }
        }
    }
}

}  // namespace korvex
