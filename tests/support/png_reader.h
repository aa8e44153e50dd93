// Decodes PNG pictures through libpng, so that tests can check what the preview mode wrote.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvex::test {

// An 8-bit RGB picture, rows from the top; `width` 0 when the file could not be decoded.
struct DecodedPNG {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
    std::string error;  // libpng's message when decoding failed

    // The red, green and blue bytes of one pixel, packed as 0xRRGGBB.
    uint32_t Pixel(int x, int y) const;
};

// Reads and decodes the file at `path`, converting any PNG colour type to 8-bit RGB.
DecodedPNG ReadPNG(const std::string& path);

}  // namespace korvex::test
