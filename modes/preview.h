// Pictures of a compiled level for level designers: a floor plan seen from above, with the leak
// trace drawn in when the level leaked, and an atlas of the file's lightmap pages.
//
// Road of "-preview [-v] [-size N] level": LoadBSPFile, the shader scripts (for the textures' colours),
// ReadLeakTrace when level.lin exists, CollectPlanTriangles from the world model, FitPlanView
// around them and the leak, RenderPlan, DrawWorldGrid, DrawScaleBar, DrawLeakTrace and
// WritePNGFile for level_plan.png; then, when the file has lightmap pages, RenderLightmapAtlas
// and WritePNGFile for level_lightmaps.png; when it has a light grid, the plan with DrawLightGrid
// as level_grid.png.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/vec_math.h"

namespace korvex {

// The longer side of the plan when "-size" is not given, and the sizes "-size" accepts.
constexpr int PREVIEW_DEFAULT_SIZE = 1024;
constexpr int PREVIEW_MIN_SIZE = 64;
constexpr int PREVIEW_MAX_SIZE = 4096;
// No point of a level lies this far from the origin; a file that says otherwise is damaged.
constexpr float PREVIEW_COORD_LIMIT = 1048576.0f;

// Colours the pictures use, red, green, blue.
struct PreviewColor {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
    friend bool operator==(const PreviewColor&, const PreviewColor&) = default;
};
constexpr PreviewColor PREVIEW_BACKGROUND = {10, 10, 16};   // where no surface faces up
constexpr PreviewColor PREVIEW_GRID_LINE = {34, 34, 48};    // the world grid, on the background only
constexpr PreviewColor PREVIEW_INK = {235, 235, 235};       // scale bar and its label
constexpr PreviewColor PREVIEW_LEAK = {255, 40, 40};        // the leak line and its markers
constexpr PreviewColor PREVIEW_LEAK_EDGE = {0, 0, 0};       // the outline that keeps it readable
constexpr PreviewColor PREVIEW_GRID = {64, 160, 255};       // lines between lightmap pages
constexpr PreviewColor PREVIEW_EMPTY_CELL = {40, 40, 40};   // atlas cells past the last page

// An RGB picture, rows from the top, three bytes per pixel.
struct PreviewImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;

    // An empty picture (0 x 0), or one of w x h pixels all `fill`.
    PreviewImage() = default;
    PreviewImage(int w, int h, PreviewColor fill);
    // The pixel at (x, y), which must lie in the picture.
    PreviewColor At(int x, int y) const;
    // Sets one pixel; pixels outside the picture are ignored.
    void Set(int x, int y, PreviewColor c);
};

// One triangle of a surface facing up, ready to be drawn: its corners, the surface's colour
// (its texture's average, 0..1), and per corner the lightmap page coordinates (0..1 across a
// page) and the vertex colour (0..1).
struct PlanTriangle {
    Vec3 xyz[3];
    float lightmap[3][2] = {};
    Vec3 vertexColor[3];
    Vec3 color;
    Vec3 normal;        // unit, z > 0
    int lightmapNum = -1;  // page, or negative when the surface has none
};

// How world x, y map to plan pixels: +x to the right, +y up, `pixelsPerUnit` pixels per unit;
// (minX, maxY) is the top left corner of the picture.
struct PlanView {
    float minX = 0;
    float maxY = 0;
    float pixelsPerUnit = 1;
    int width = 0;
    int height = 0;
    int legendHeight = 0;  // the strip along the bottom that holds the scale bar

    // Pixel coordinates (not rounded) of a world point.
    float PixelX(float x) const { return (x - minX) * pixelsPerUnit; }
    float PixelY(float y) const { return (maxY - y) * pixelsPerUnit; }
};

// The "-preview" mode; args[0] is the mode word. Writes the pictures beside the level and says
// where. Fatal for a missing or damaged file, an unknown option, a bad "-size" or no level name.
void RunPreviewMode(const std::vector<std::string>& args);

// The points of a leak trace file, one "x y z" per line, from the outside to the entity. Fatal,
// naming the file and line, for a line that does not hold three numbers within
// PREVIEW_COORD_LIMIT of 0.
std::vector<Vec3> ReadLeakTrace(const std::string& path);

// The triangles of the world model's surfaces that face up. Reads the lump tables and the
// shader table; fatal, naming the surface, for indexes outside their tables and for a vertex
// that is no number or lies beyond PREVIEW_COORD_LIMIT.
std::vector<PlanTriangle> CollectPlanTriangles();

// The view that fits the triangles and `extraPoints` with a margin into a picture whose longer
// side is `size` pixels, a legend strip included.
PlanView FitPlanView(const std::vector<PlanTriangle>& triangles, const std::vector<Vec3>& extraPoints, int size);

// Draws the triangles, the highest one winning at each pixel: lit (texture colour times the
// lightmap luxel, or times the vertex colour for a surface without a page, brightened by
// EngineLight) when `lit`, else the
// texture colour shaded by height and slope. A pixel open to the void above (the outer face of a
// roof in a level that leaked) is left to what lies below it, unless every pixel is. Edges where
// the floor steps down are darkened. Reads the lightmap lump and the world's node tree; fatal
// for a node tree that points outside its tables or loops.
PreviewImage RenderPlan(const std::vector<PlanTriangle>& triangles, const PlanView& view, bool lit);

// The engine at its default settings draws the stored lightmaps and vertex colours brighter
// than they are stored: each value shifted up by this many bits, and a colour that goes past
// full brightness scaled back as a whole, so that its hue stays. The lit plan shows light so.
constexpr int PREVIEW_OVERBRIGHT_BITS = 1;

// The light (0..1 a channel) the engine draws for a stored light colour (0..1 a channel).
Vec3 EngineLight(const Vec3& stored);

// The size of a font pixel of the legend, in picture pixels, for a picture of that longer side.
int LegendScale(int longerSide);

// The length of the scale bar: the longest power of two units within a quarter of the width.
int ScaleBarUnits(const PlanView& view);

// Lines every ScaleBarUnits units of world x and y, drawn only where no surface is, so that a
// place (a hole in an outer wall) can be read off the picture.
void DrawWorldGrid(PreviewImage& image, const PlanView& view);

// A bar along the bottom strip a power of two units long, about a quarter of the picture's
// width, labelled "<length> units", and the +x and +y directions.
void DrawScaleBar(PreviewImage& image, const PlanView& view);

// The leak trace as a bright outlined line from its first point (outside, marked with a square
// and labelled with its height, "z <height>") to its last (the entity, marked with a ring).
void DrawLeakTrace(PreviewImage& image, const PlanView& view, const std::vector<Vec3>& points);

// Draws the light grid over the plan: a square per column of grid points, filled with the
// brightest light (ambient plus directed) any point of the column holds; columns all in solid
// are left out. False, drawing nothing, when the file has no grid or one of another lattice.
bool DrawLightGrid(PreviewImage& image, const PlanView& view);

// Every 128 x 128 page of the lightmap lump in a grid of cells one luxel per pixel, pages in
// order row by row, a one-pixel grid line around every cell; cells past the last page are
// PREVIEW_EMPTY_CELL. An empty picture when the lump holds no page.
PreviewImage RenderLightmapAtlas();

// The atlas cell columns for `pages` pages: the smallest count whose square holds them all.
int AtlasColumns(int pages);

// Writes the picture as an 8-bit RGB PNG through a temporary file beside `path`. Fatal "Error
// writing %s: %s" when libpng fails.
void WritePNGFile(const std::string& path, const PreviewImage& image);

}  // namespace korvex
