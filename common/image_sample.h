// The nearest-texel sampler with wrap-around, shared by the shader settings (their flat texel)
// and the light stage (normal maps and coloured shadows).
#pragma once

namespace korvex {

// Reads the texel nearest to texture coordinates st of an RGBA image (4 bytes per texel, rows
// of `width` texels) into rgba as floats 0..255, wrapping st around in both directions (s = -0.25
// on a 64-wide image reads column 48). Returns false, leaving rgba at 255 255 255 255, when there
// are no pixels or width or height is below 1. Non-finite coordinates read texel row/column 0.
bool SampleImage(const unsigned char* pixels, int width, int height, const float st[2],
                 float rgba[4]);

}  // namespace korvex
