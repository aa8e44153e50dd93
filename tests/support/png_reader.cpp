/*
 * Reads a PNG through libpng's simplified API into a tightly packed RGB buffer.
 */
#include "tests/support/png_reader.h"

#include <png.h>

namespace korvex::test {

uint32_t DecodedPNG::Pixel(int x, int y) const {
    // Three bytes per pixel: at width 2, pixel (1, 1) starts at byte 9. The caller keeps x and y
    // inside the picture.
    size_t at = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3;
    return (static_cast<uint32_t>(rgb[at]) << 16) | (static_cast<uint32_t>(rgb[at + 1]) << 8) | rgb[at + 2];
}

DecodedPNG ReadPNG(const std::string& path) {
    DecodedPNG out;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        out.error = image.message;
        return out;
    }
    image.format = PNG_FORMAT_RGB;
    // The size depends on the format, which must be set first.
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        out.error = image.message;
        png_image_free(&image);
        return out;
    }
    // Set only after a full decode, so failures leave `width` 0.
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    out.rgb = std::move(pixels);
    return out;
}

}  // namespace korvex::test
