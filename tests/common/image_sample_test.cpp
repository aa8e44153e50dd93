/*
 * Checks SampleImage, which turns a pair of texture coordinates into the RGBA value of one texel.
 * The pictures hold each texel's own column and row in red and green, so the returned colour tells
 * which texel was read. Coordinates wrap round, and a call without a usable image returns false
 * and white.
 */
#include "common/image_sample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace korvex {
namespace {

// A width x height image whose texel (x, y) holds x, y, 7, 200.
std::vector<unsigned char> CoordinateImage(int width, int height) {
    // Column and row are stored in single bytes, so they tell texels apart up to 256 each way.
    std::vector<unsigned char> pixels;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            pixels.insert(pixels.end(), {static_cast<unsigned char>(x), static_cast<unsigned char>(y), 7, 200});
        }
    }
    return pixels;
}

TEST(SampleImage, ReadsTheNearestTexelWithWrapAround) {
    const std::vector<unsigned char> pixels = CoordinateImage(64, 32);
    struct Case {
        const char* name;
        float s, t;
        float x, y;
    };
    const float huge = 3.0e9f;
    // On 64 x 32: 2.5 * 64 = 160, which wraps to 32; -0.25 * 64 = -16, which wraps to 48; -0.01 *
    // 64 = -0.64, which is cut to 0 and does not become 63. The huge values do not fit an int and
    // read texel 0.
    const Case cases[] = {
        {"origin", 0.0f, 0.0f, 0, 0},
        {"inside", 0.5f, 0.25f, 32, 8},
        {"just below one", 0.999f, 0.999f, 63, 31},
        {"one wraps to zero", 1.0f, 1.0f, 0, 0},
        {"negative quarter", -0.25f, -0.25f, 48, 24},
        {"small negative truncates toward zero", -0.01f, -0.01f, 0, 0},
        {"beyond one", 2.5f, 1.5f, 32, 16},
        {"far outside the int range", huge, -huge, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const float st[2] = {c.s, c.t};
        float rgba[4];
        ASSERT_TRUE(SampleImage(pixels.data(), 64, 32, st, rgba));
        EXPECT_EQ(rgba[0], c.x);
        EXPECT_EQ(rgba[1], c.y);
        EXPECT_EQ(rgba[2], 7.0f);
        EXPECT_EQ(rgba[3], 200.0f);
    }
}

TEST(SampleImage, FailsWhiteWithoutAnImage) {
    const std::vector<unsigned char> pixels = CoordinateImage(4, 4);
    const float st[2] = {0.3f, 0.3f};
    struct Case {
        const char* name;
        const unsigned char* pixels;
        int width, height;
    } cases[] = {
        {"no pixels", nullptr, 4, 4},
        {"zero width", pixels.data(), 0, 4},
        {"negative height", pixels.data(), 4, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Filled with other values, so that white must have been written.
        float rgba[4] = {1, 2, 3, 4};
        EXPECT_FALSE(SampleImage(c.pixels, c.width, c.height, st, rgba));
        for (float channel : rgba) {
            EXPECT_EQ(channel, 255.0f);
        }
    }
}

TEST(SampleImage, NonFiniteCoordinatesReadTheFirstTexel) {
    const std::vector<unsigned char> pixels = CoordinateImage(8, 8);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Converting NaN or infinity to an integer is undefined in C++, so these need a result of
    // their own: texel 0.
    const float st[2] = {nan, -inf};
    float rgba[4];
    ASSERT_TRUE(SampleImage(pixels.data(), 8, 8, st, rgba));
    EXPECT_EQ(rgba[0], 0.0f);
    EXPECT_EQ(rgba[1], 0.0f);
}

}  // namespace
}  // namespace korvex
