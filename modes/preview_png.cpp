// The PNG writer of the preview pictures, through libpng.
#include <png.h>

#include <csetjmp>
#include <cstring>

#include "common/messages.h"
#include "common/util.h"
#include "modes/preview.h"

namespace korvex {

namespace {

// libpng reports a failure through its error callback, which must not return: it keeps the
// text here and jumps back into EncodePNG. No object with a destructor lives in EncodePNG's
// frame, so nothing is skipped by the jump.
struct PngFailure {
    char text[256] = {};
};

void OnPngError(png_structp png, png_const_charp message) {
    auto* failure = static_cast<PngFailure*>(png_get_error_ptr(png));
    std::snprintf(failure->text, sizeof(failure->text), "%s", message ? message : "libpng error");
    png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

// Encodes the picture into the open file; false with the failure's text when libpng fails.
bool EncodePNG(FILE* file, const PreviewImage& image, PngFailure& failure) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, OnPngError, OnPngWarning);
    if (png == nullptr) {
        std::snprintf(failure.text, sizeof(failure.text), "out of memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        if (failure.text[0] == '\0') {
            std::snprintf(failure.text, sizeof(failure.text), "out of memory");
        }
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < image.height; ++y) {
        png_write_row(png, image.rgb.data() + static_cast<size_t>(y) * static_cast<size_t>(image.width) * 3);
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

void WritePNGFile(const std::string& path, const PreviewImage& image) {
    if (image.width < 1 || image.height < 1 ||
        image.rgb.size() != static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 3) {
        FatalError("Error writing %s: the picture is %i x %i pixels", path.c_str(), image.width, image.height);
    }
    AtomicFileWriter out(path);
    PngFailure failure;
    if (!EncodePNG(out.file(), image, failure)) {
        FatalError("Error writing %s: %s", path.c_str(), failure.text);
    }
    out.Commit();
}

}  // namespace korvex
