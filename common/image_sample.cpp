#include "common/image_sample.h"

#include <cmath>
#include <cstddef>

namespace korvex {

namespace {

// truncate(size * coordinate) mod size, made non-negative. The remainder is taken in floating
// point (fmod is exact), so a coordinate far outside 0..1 wraps like any other instead of
// overflowing an int conversion.
int WrapTexel(float coordinate, int size) {
    float scaled = static_cast<float>(size) * coordinate;
    if (!std::isfinite(scaled)) {
        return 0;
    }
    int texel = static_cast<int>(std::fmod(std::trunc(static_cast<double>(scaled)), size));
    if (texel < 0) {
        texel += size;
    }
    return texel;
}

}  // namespace

bool SampleImage(const unsigned char* pixels, int width, int height, const float st[2],
                 float rgba[4]) {
    for (int i = 0; i < 4; ++i) {
        rgba[i] = 255.0f;
    }
    if (pixels == nullptr || width < 1 || height < 1) {
        return false;
    }
    int x = WrapTexel(st[0], width);
    int y = WrapTexel(st[1], height);
    const unsigned char* texel =
        pixels + (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4;
    for (int i = 0; i < 4; ++i) {
        rgba[i] = texel[i];
    }
    return true;
}

}  // namespace korvex
