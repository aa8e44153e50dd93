// What is drawn over the plan (the scale bar, the axes, the leak trace) and the lightmap atlas.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/bsp_file.h"
#include "modes/preview.h"

namespace korvex {

namespace {

constexpr int GLYPH_WIDTH = 5;
constexpr int GLYPH_HEIGHT = 7;
constexpr int ATLAS_PAGE_SIDE = 128;

// A 5 x 7 pixel font of the few characters the legend writes; each row is five bits, the
// highest bit the leftmost pixel.
struct Glyph {
    char c;
    uint8_t rows[GLYPH_HEIGHT];
};
constexpr Glyph FONT[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'u', {0x00, 0x00, 0x11, 0x11, 0x11, 0x13, 0x0D}}, {'n', {0x00, 0x00, 0x16, 0x19, 0x11, 0x11, 0x11}},
    {'i', {0x04, 0x00, 0x0C, 0x04, 0x04, 0x04, 0x0E}}, {'t', {0x08, 0x08, 0x1C, 0x08, 0x08, 0x09, 0x06}},
    {'s', {0x00, 0x00, 0x0E, 0x10, 0x0E, 0x01, 0x1E}}, {'x', {0x00, 0x00, 0x11, 0x0A, 0x04, 0x0A, 0x11}},
    {'y', {0x00, 0x00, 0x11, 0x11, 0x0F, 0x01, 0x0E}}, {'+', {0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00}},
    {'z', {0x00, 0x00, 0x1F, 0x02, 0x04, 0x08, 0x1F}}, {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
};

const Glyph* FindGlyph(char c) {
    for (const Glyph& g : FONT) {
        if (g.c == c) {
            return &g;
        }
    }
    return nullptr;  // a space, or a character the legend never writes
}

// Writes `text` with its top left corner at (x, y), each font pixel `scale` pixels square.
void DrawText(PreviewImage& image, int x, int y, const char* text, int scale, PreviewColor color) {
    for (; *text; ++text, x += (GLYPH_WIDTH + 1) * scale) {
        const Glyph* g = FindGlyph(*text);
        if (g == nullptr) {
            continue;
        }
        for (int row = 0; row < GLYPH_HEIGHT; ++row) {
            for (int col = 0; col < GLYPH_WIDTH; ++col) {
                if (!(g->rows[row] & (0x10 >> col))) {
                    continue;
                }
                for (int dy = 0; dy < scale; ++dy) {
                    for (int dx = 0; dx < scale; ++dx) {
                        image.Set(x + col * scale + dx, y + row * scale + dy, color);
                    }
                }
            }
        }
    }
}

// Text over a picture of any colours: `color` on a one-pixel outline of `edge`.
void DrawOutlinedText(PreviewImage& image, int x, int y, const char* text, int scale, PreviewColor color,
                      PreviewColor edge) {
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            if (dx != 0 || dy != 0) {
                DrawText(image, x + dx, y + dy, text, scale, edge);
            }
        }
    }
    DrawText(image, x, y, text, scale, color);
}

int TextWidth(const char* text, int scale) {
    int n = 0;
    for (; *text; ++text) {
        ++n;
    }
    return n * (GLYPH_WIDTH + 1) * scale - scale;
}

// Fills every pixel whose centre lies within `radius` of the segment from a to b (pixels).
void DrawSegment(PreviewImage& image, float ax, float ay, float bx, float by, float radius, PreviewColor color) {
    int x0 = static_cast<int>(std::floor(std::min(ax, bx) - radius));
    int x1 = static_cast<int>(std::ceil(std::max(ax, bx) + radius));
    int y0 = static_cast<int>(std::floor(std::min(ay, by) - radius));
    int y1 = static_cast<int>(std::ceil(std::max(ay, by) + radius));
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, image.width - 1);
    y1 = std::min(y1, image.height - 1);
    float dx = bx - ax;
    float dy = by - ay;
    float lengthSquared = dx * dx + dy * dy;
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
            float cx = static_cast<float>(x) + 0.5f - ax;
            float cy = static_cast<float>(y) + 0.5f - ay;
            float f = lengthSquared > 0 ? std::clamp((cx * dx + cy * dy) / lengthSquared, 0.0f, 1.0f) : 0.0f;
            float ex = cx - f * dx;
            float ey = cy - f * dy;
            if (ex * ex + ey * ey <= radius * radius) {
                image.Set(x, y, color);
            }
        }
    }
}

// A ring between `inner` and `outer` pixels from (cx, cy).
void DrawRing(PreviewImage& image, float cx, float cy, float inner, float outer, PreviewColor color) {
    for (int y = static_cast<int>(cy - outer) - 1; y <= static_cast<int>(cy + outer) + 1; ++y) {
        for (int x = static_cast<int>(cx - outer) - 1; x <= static_cast<int>(cx + outer) + 1; ++x) {
            float ex = static_cast<float>(x) + 0.5f - cx;
            float ey = static_cast<float>(y) + 0.5f - cy;
            float d = std::sqrt(ex * ex + ey * ey);
            if (d >= inner && d <= outer) {
                image.Set(x, y, color);
            }
        }
    }
}

void FillSquare(PreviewImage& image, float cx, float cy, float half, PreviewColor color) {
    for (int y = static_cast<int>(std::floor(cy - half)); y < static_cast<int>(std::ceil(cy + half)); ++y) {
        for (int x = static_cast<int>(std::floor(cx - half)); x < static_cast<int>(std::ceil(cx + half)); ++x) {
            image.Set(x, y, color);
        }
    }
}

// An arrow from (x, y) of `length` pixels along (dx, dy), a unit axis direction.
void DrawArrow(PreviewImage& image, float x, float y, float dx, float dy, float length, float radius,
               PreviewColor color) {
    float tipX = x + dx * length;
    float tipY = y + dy * length;
    float head = length / 3;
    DrawSegment(image, x, y, tipX, tipY, radius, color);
    DrawSegment(image, tipX, tipY, tipX - dx * head - dy * head, tipY - dy * head + dx * head, radius, color);
    DrawSegment(image, tipX, tipY, tipX - dx * head + dy * head, tipY - dy * head - dx * head, radius, color);
}

}  // namespace

int LegendScale(int longerSide) { return std::max(1, (longerSide + 256) / 512); }

int ScaleBarUnits(const PlanView& view) {
    float quarter = static_cast<float>(view.width) / 4 / view.pixelsPerUnit;
    int units = 1;
    while (units <= (1 << 29) && static_cast<float>(units) * 2 <= quarter) {
        units *= 2;
    }
    return units;
}

void DrawWorldGrid(PreviewImage& image, const PlanView& view) {
    const double units = ScaleBarUnits(view);
    const int drawnHeight = image.height - view.legendHeight;
    auto onBackground = [&](int x, int y) {
        if (image.At(x, y) == PREVIEW_BACKGROUND) {
            image.Set(x, y, PREVIEW_GRID_LINE);
        }
    };
    // world x = k * units falls in pixel column floor(PixelX); likewise for y
    double firstX = std::ceil(view.minX / units) * units;
    for (double wx = firstX; view.PixelX(static_cast<float>(wx)) < static_cast<float>(image.width); wx += units) {
        int x = static_cast<int>(std::floor(view.PixelX(static_cast<float>(wx))));
        for (int y = 0; y < drawnHeight && x >= 0; ++y) {
            onBackground(x, y);
        }
    }
    double firstY = std::floor(view.maxY / units) * units;
    for (double wy = firstY; view.PixelY(static_cast<float>(wy)) < static_cast<float>(drawnHeight); wy -= units) {
        int y = static_cast<int>(std::floor(view.PixelY(static_cast<float>(wy))));
        for (int x = 0; x < image.width && y >= 0; ++x) {
            onBackground(x, y);
        }
    }
}

void DrawScaleBar(PreviewImage& image, const PlanView& view) {
    const int scale = LegendScale(std::max(image.width, image.height));
    const int margin = std::max(4, std::max(image.width, image.height) / 64);
    const float textHeight = static_cast<float>(GLYPH_HEIGHT * scale);
    const float middle = static_cast<float>(image.height - view.legendHeight / 2);

    int units = ScaleBarUnits(view);
    float barLength = static_cast<float>(units) * view.pixelsPerUnit;
    float x0 = static_cast<float>(margin);
    float x1 = x0 + barLength;
    float radius = static_cast<float>(scale) * 0.75f;
    DrawSegment(image, x0, middle, x1, middle, radius, PREVIEW_INK);
    DrawSegment(image, x0, middle - textHeight / 2, x0, middle + textHeight / 2, radius, PREVIEW_INK);
    DrawSegment(image, x1, middle - textHeight / 2, x1, middle + textHeight / 2, radius, PREVIEW_INK);
    char label[32];
    std::snprintf(label, sizeof(label), units == 1 ? "%d unit" : "%d units", units);
    int labelX = static_cast<int>(x1) + 4 * scale;
    DrawText(image, labelX, static_cast<int>(middle - textHeight / 2), label, scale, PREVIEW_INK);

    // +x to the right and +y up, as in an editor's top view, at the right end of the strip:
    // "+y" over the tip of the upward arrow, "+x" beside the tip of the other
    float arrow = textHeight * 1.4f;
    float gap = static_cast<float>(2 * scale);
    float ax = static_cast<float>(image.width - margin - TextWidth("+x", scale)) - gap - arrow;
    // the block from the top of "+y" to the foot of the x arrow's head and of "+x", centred
    float top = middle - (textHeight + gap + arrow + textHeight / 2) / 2;
    float ay = top + textHeight + gap + arrow;
    if (ax > static_cast<float>(labelX + TextWidth(label, scale) + 8 * scale)) {
        DrawArrow(image, ax, ay, 1, 0, arrow, radius, PREVIEW_INK);
        DrawArrow(image, ax, ay, 0, -1, arrow, radius, PREVIEW_INK);
        DrawText(image, static_cast<int>(ax + arrow + gap), static_cast<int>(ay - textHeight / 2), "+x", scale,
                 PREVIEW_INK);
        DrawText(image, static_cast<int>(ax) - TextWidth("+y", scale) / 2, static_cast<int>(top), "+y", scale,
                 PREVIEW_INK);
    }
}

void DrawLeakTrace(PreviewImage& image, const PlanView& view, const std::vector<Vec3>& points) {
    if (points.empty()) {
        return;
    }
    const float radius = std::max(1.5f, static_cast<float>(std::max(image.width, image.height)) / 400.0f);
    const float edge = radius + 1.5f;
    std::vector<float> xs;
    std::vector<float> ys;
    for (const Vec3& p : points) {
        xs.push_back(view.PixelX(p.x));
        ys.push_back(view.PixelY(p.y));
    }
    const size_t last = points.size() - 1;
    const float ring = radius * 4;
    // the dark outline of everything first, so that no outline covers the bright line
    for (size_t i = 0; i < last; ++i) {
        DrawSegment(image, xs[i], ys[i], xs[i + 1], ys[i + 1], edge, PREVIEW_LEAK_EDGE);
    }
    FillSquare(image, xs[0], ys[0], radius * 2.5f + 1.5f, PREVIEW_LEAK_EDGE);
    DrawRing(image, xs[last], ys[last], ring - radius - 1.5f, ring + radius + 1.5f, PREVIEW_LEAK_EDGE);
    for (size_t i = 0; i < last; ++i) {
        DrawSegment(image, xs[i], ys[i], xs[i + 1], ys[i + 1], radius, PREVIEW_LEAK);
    }
    FillSquare(image, xs[0], ys[0], radius * 2.5f, PREVIEW_LEAK);
    DrawRing(image, xs[last], ys[last], ring - radius, ring + radius, PREVIEW_LEAK);
    FillSquare(image, xs[last], ys[last], radius, PREVIEW_LEAK);

    // the height where the trace leaves the level: a hole in a roof or a floor looks, from
    // above, like one in the middle of a room
    const int scale = LegendScale(std::max(image.width, image.height));
    char label[32];
    std::snprintf(label, sizeof(label), "z %.0f", points[0].z);
    // on the side of the square away from the line
    int width = TextWidth(label, scale);
    int height = GLYPH_HEIGHT * scale;
    int gap = static_cast<int>(radius * 2.5f) + 3 * scale;
    float awayX = last > 0 ? xs[0] - xs[1] : -1.0f;
    float awayY = last > 0 ? ys[0] - ys[1] : -1.0f;
    int x = awayX >= 0 ? static_cast<int>(xs[0]) + gap : static_cast<int>(xs[0]) - gap - width;
    int y = awayY >= 0 ? static_cast<int>(ys[0]) + gap : static_cast<int>(ys[0]) - gap - height;
    x = std::clamp(x, 1, std::max(1, image.width - width - 1));
    y = std::clamp(y, 1, std::max(1, image.height - height - 1));
    DrawOutlinedText(image, x, y, label, scale, PREVIEW_INK, PREVIEW_LEAK_EDGE);
}

int AtlasColumns(int pages) {
    int columns = 1;
    while (columns * columns < pages) {
        ++columns;
    }
    return columns;
}

PreviewImage RenderLightmapAtlas() {
    const int pages = static_cast<int>(lumpLightBytes.size() / LIGHTMAP_BYTES);
    if (pages == 0) {
        return PreviewImage();
    }
    const int columns = AtlasColumns(pages);
    const int rows = (pages + columns - 1) / columns;
    const int cell = ATLAS_PAGE_SIDE + 1;
    PreviewImage atlas(columns * cell + 1, rows * cell + 1, PREVIEW_GRID);
    for (int n = 0; n < columns * rows; ++n) {
        int left = 1 + (n % columns) * cell;
        int top = 1 + (n / columns) * cell;
        for (int y = 0; y < ATLAS_PAGE_SIDE; ++y) {
            for (int x = 0; x < ATLAS_PAGE_SIDE; ++x) {
                PreviewColor c = PREVIEW_EMPTY_CELL;
                if (n < pages) {
                    const uint8_t* luxel = lumpLightBytes.data() + static_cast<size_t>(n) * LIGHTMAP_BYTES +
                                           (static_cast<size_t>(y) * ATLAS_PAGE_SIDE + static_cast<size_t>(x)) * 3;
                    c = PreviewColor{luxel[0], luxel[1], luxel[2]};
                }
                atlas.Set(left + x, top + y, c);
            }
        }
    }
    return atlas;
}

}  // namespace korvex
