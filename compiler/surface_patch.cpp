#include "compiler/surface_patch.h"

#include <cmath>
#include <string>

#include "common/entities.h"
#include "common/feedback.h"
#include "common/messages.h"
#include "common/shaders.h"
#include "common/tokenizer.h"
#include "compiler/compile_options.h"
#include "compiler/map_brush.h"

namespace korvex {

namespace {

// Width or height of the block as written: a number truncated to an integer, refused outside
// 0 .. MAX_PATCH_SIZE before the truncation could overflow.
int PatchDimension(float value, int line) {
    if (!(value > -1.0f && value < static_cast<float>(MAX_PATCH_SIZE + 1))) {
        FatalError("ParsePatch: bad size (%g at line %i in file %s)", static_cast<double>(value), line,
                   CurrentScriptName().c_str());
    }
    return static_cast<int>(value);
}

// Reads the control points, column by column, into the row-major grid.
void ReadControlPoints(Mesh& mesh) {
    MatchToken("(");
    for (int column = 0; column < mesh.width; ++column) {
        MatchToken("(");
        for (int row = 0; row < mesh.height; ++row) {
            float values[5];
            ParseFloatList(5, values);
            DrawVert& vert = mesh.verts[static_cast<size_t>(row) * static_cast<size_t>(mesh.width) +
                                        static_cast<size_t>(column)];
            vert.xyz[0] = values[0];
            vert.xyz[1] = values[1];
            vert.xyz[2] = values[2];
            vert.st[0] = values[3];
            vert.st[1] = values[4];
            for (uint8_t& channel : vert.color) {
                channel = 255;
            }
        }
        MatchToken(")");
    }
    MatchToken(")");
}

bool ControlPointsInRange(const Mesh& mesh) {
    for (const DrawVert& vert : mesh.verts) {
        for (float coordinate : vert.xyz) {
            if (!(std::fabs(coordinate) <= MAX_SOURCE_COORD)) {
                return false;
            }
        }
    }
    return true;
}

// True when the control points span a surface: some direction from point 0 that is neither
// the first direction found nor its opposite. No points, one point and one line all fail.
bool SpansSurface(const Mesh& mesh) {
    const std::vector<DrawVert>& v = mesh.verts;
    if (v.empty()) {
        return false;
    }
    Vec3 origin{v[0].xyz[0], v[0].xyz[1], v[0].xyz[2]};
    auto direction = [&](size_t i, Vec3& out) {
        return Vec3Normalize(Vec3{v[i].xyz[0], v[i].xyz[1], v[i].xyz[2]} - origin, out) != 0;
    };
    Vec3 first;
    size_t i = 1;
    while (i < v.size() && !direction(i, first)) {
        ++i;
    }
    if (i == v.size()) {
        return false;
    }
    for (size_t k = 1; k < v.size(); ++k) {
        Vec3 d;
        if (direction(k, d) && !Vec3Equal(d, first) && !Vec3Equal(d, -first)) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::optional<MapPatch> ParsePatch(int entityNum, int blockIndex, bool bracketedForm) {
    MatchToken("{");
    NextToken(true);
    std::string shaderName = currentToken;
    float info[5];
    ParseFloatList(5, info);
    MapPatch patch;
    patch.mesh.width = PatchDimension(info[0], scriptLine);
    patch.mesh.height = PatchDimension(info[1], scriptLine);
    patch.mesh.verts.resize(static_cast<size_t>(patch.mesh.width) * static_cast<size_t>(patch.mesh.height));
    ReadControlPoints(patch.mesh);

    // a "brushDef" map may carry one key/value pair before the closing braces
    NextToken(true);
    if (bracketedForm && currentToken != "}") {
        ParseEpar();
    } else {
        PushBackToken();
    }
    MatchToken("}");
    MatchToken("}");

    if (compileOptions.nocurves) {
        return std::nullopt;
    }
    if (!ControlPointsInRange(patch.mesh)) {
        SendSelectMessage(entityNum, blockIndex, "patch control point beyond the coordinate limit", false);
        return std::nullopt;
    }
    if (!SpansSurface(patch.mesh)) {
        SendSelectMessage(entityNum, blockIndex, "degenerate patch", false);
        return std::nullopt;
    }
    patch.shader = FindShaderInfo("textures/" + shaderName);
    return patch;
}

}  // namespace korvex
