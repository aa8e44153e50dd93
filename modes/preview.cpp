#include "modes/preview.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "common/bsp_file.h"
#include "common/entities.h"
#include "common/messages.h"
#include "common/option_values.h"
#include "common/shaders.h"
#include "common/util.h"

namespace korvex {

namespace {

struct PreviewOptions {
    int size = PREVIEW_DEFAULT_SIZE;
    std::string level;
};

// The options before the level's name, which is the last word (args[0] is the mode word).
PreviewOptions ScanPreviewOptions(const std::vector<std::string>& args) {
    PreviewOptions options;
    size_t i = 1;
    for (; i + 1 < args.size(); ++i) {
        if (args[i] == "-size") {
            const std::string& value = OptionValue(args, i);
            options.size = IntegerValue("-size", value);
            if (options.size < PREVIEW_MIN_SIZE || options.size > PREVIEW_MAX_SIZE) {
                FatalError("-size %i: the picture's longer side must be %i to %i pixels", options.size,
                           PREVIEW_MIN_SIZE, PREVIEW_MAX_SIZE);
            }
        } else if (args[i] == "-v") {
            verbose = true;
        } else {
            FatalError("Unknown option \"%s\"", args[i].c_str());
        }
    }
    if (i >= args.size() || args[i].empty() || args[i] == "-size" || args[i] == "-v") {
        FatalError("Usage: korvex -preview [-v] [-size N] level");
    }
    options.level = args[i];
    return options;
}

// Parses one "x y z" line; false when it holds anything else.
bool ParseTracePoint(const std::string& line, Vec3& out) {
    const char* p = line.c_str();
    for (int axis = 0; axis < 3; ++axis) {
        char* end = nullptr;
        errno = 0;
        float v = std::strtof(p, &end);
        if (end == p || errno == ERANGE || !(std::fabs(v) <= PREVIEW_COORD_LIMIT)) {
            return false;
        }
        out[axis] = v;
        p = end;
    }
    while (*p == ' ' || *p == '\t' || *p == '\r') {
        ++p;
    }
    return *p == '\0';
}

// Says where the leak runs: from the first point, outside, to the entity it reached, named by
// its classname when an entity of the file stands at the trace's last point.
void PrintLeak(const std::vector<Vec3>& leak) {
    ResetEntities();
    ParseEntityText();
    const Vec3& end = leak.back();
    std::string reached = "an entity";
    for (size_t i = 1; i < entities.size(); ++i) {
        Vec3 origin;
        EntityKeyVector(entities[i], "origin", origin);
        if (std::fabs(origin.x - end.x) < 0.01f && std::fabs(origin.y - end.y) < 0.01f &&
            std::fabs(origin.z - end.z) < 0.01f) {
            reached = "the " + EntityKeyValue(entities[i], "classname");
            break;
        }
    }
    PrintMessage("The leak runs from (%.0f %.0f %.0f), outside, to %s at (%.0f %.0f %.0f)\n", leak[0].x, leak[0].y,
                 leak[0].z, reached.c_str(), end.x, end.y, end.z);
}

// Lit by the light stage: the file has lightmap pages, or surfaces it marked as lit by their
// vertex colours alone (page -3; the compile stage gives unlit surfaces -1).
bool LevelIsLit() {
    return lumpLightBytes.size() >= LIGHTMAP_BYTES ||
           std::any_of(lumpDrawSurfaces.begin(), lumpDrawSurfaces.end(),
                       [](const BSPDrawSurface& s) { return s.lightmapNum == -3; });
}

void WritePicture(const std::string& path, const PreviewImage& image) {
    WritePNGFile(path, image);
    PrintMessage("Writing %s (%i x %i)\n", path.c_str(), image.width, image.height);
}

}  // namespace

PreviewImage::PreviewImage(int w, int h, PreviewColor fill) : width(w), height(h) {
    rgb.resize(static_cast<size_t>(w) * static_cast<size_t>(h) * 3);
    for (size_t i = 0; i < rgb.size(); i += 3) {
        rgb[i] = fill.r;
        rgb[i + 1] = fill.g;
        rgb[i + 2] = fill.b;
    }
}

PreviewColor PreviewImage::At(int x, int y) const {
    size_t at = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3;
    return PreviewColor{rgb[at], rgb[at + 1], rgb[at + 2]};
}

void PreviewImage::Set(int x, int y, PreviewColor c) {
    if (x < 0 || y < 0 || x >= width || y >= height) {
        return;
    }
    size_t at = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3;
    rgb[at] = c.r;
    rgb[at + 1] = c.g;
    rgb[at + 2] = c.b;
}

std::vector<Vec3> ReadLeakTrace(const std::string& path) {
    std::vector<char> text;
    LoadWholeFile(path, text);
    std::vector<Vec3> points;
    size_t start = 0;
    int lineNumber = 0;
    size_t length = text.empty() ? 0 : text.size() - 1;  // the loader adds a NUL
    while (start < length) {
        size_t end = start;
        while (end < length && text[end] != '\n') {
            ++end;
        }
        std::string line(text.data() + start, end - start);
        ++lineNumber;
        start = end + 1;
        if (line.find_first_not_of(" \t\r") == std::string::npos) {
            continue;
        }
        Vec3 point;
        if (!ParseTracePoint(line, point)) {
            FatalError("%s:%i: a leak trace line holds three numbers, not \"%s\"", path.c_str(), lineNumber,
                       line.c_str());
        }
        points.push_back(point);
    }
    return points;
}

void RunPreviewMode(const std::vector<std::string>& args) {
    PrintMessage("---- preview ----\n");
    PreviewOptions options = ScanPreviewOptions(args);
    std::string base = AbsolutePathOfArg(options.level);
    RemoveExtension(base);

    LoadBSPFile(base + ".bsp");
    ReadShaderScripts();
    std::vector<Vec3> leak;
    if (FileExists(base + ".lin")) {
        leak = ReadLeakTrace(base + ".lin");
        if (!leak.empty()) {
            PrintLeak(leak);
        }
    }

    std::vector<PlanTriangle> triangles = CollectPlanTriangles();
    PrintLevel(MSG_VERBOSE, "%9d triangles facing up\n", static_cast<int>(triangles.size()));
    bool lit = LevelIsLit();
    PlanView view = FitPlanView(triangles, leak, options.size);
    PreviewImage plan = RenderPlan(triangles, view, lit);
    DrawWorldGrid(plan, view);
    DrawScaleBar(plan, view);
    if (!leak.empty()) {
        DrawLeakTrace(plan, view, leak);
    }
    WritePicture(base + "_plan.png", plan);

    // the light grid over the plan, or no picture when the file has none
    std::string gridPath = base + "_grid.png";
    PreviewImage grid = plan;
    if (lit && DrawLightGrid(grid, view)) {
        WritePicture(gridPath, grid);
    } else {
        std::remove(gridPath.c_str());
    }

    // an atlas from an earlier run must not stand beside a file that no longer has pages
    std::string atlasPath = base + "_lightmaps.png";
    if (lumpLightBytes.size() >= LIGHTMAP_BYTES) {
        WritePicture(atlasPath, RenderLightmapAtlas());
        PrintMessage("%9d lightmap pages\n", static_cast<int>(lumpLightBytes.size() / LIGHTMAP_BYTES));
    } else {
        std::remove(atlasPath.c_str());
    }
}

}  // namespace korvex
