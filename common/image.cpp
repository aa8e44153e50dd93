#include "common/image.h"

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

#include "common/messages.h"
#include "common/util.h"
#include "common/vfs.h"

namespace korvex {

namespace {

// ---- bounded reads shared by the readers

uint32_t ReadU16Little(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8;
}

uint32_t ReadU16Big(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) << 8 | static_cast<uint32_t>(p[1]);
}

uint32_t ReadU32Big(const unsigned char* p) {
    return ReadU16Big(p) << 16 | ReadU16Big(p + 2);
}

const unsigned char* Bytes(const std::vector<char>& file) {
    return reinterpret_cast<const unsigned char*>(file.data());
}

// The byte count of a width x height picture at `bytesPerPixel`, multiplied without overflow.
// The readers check a picture's sizes against the bytes of the file before they allocate; this
// is the last guard, for sizes no buffer could hold.
size_t ImageBytes(uint64_t width, uint64_t height, uint64_t bytesPerPixel, const char* reader,
                  const std::string& name) {
    uint64_t pixelCount = 0;
    uint64_t bytes = 0;
    if (__builtin_mul_overflow(width, height, &pixelCount) ||
        __builtin_mul_overflow(pixelCount, bytesPerPixel, &bytes) || bytes > PTRDIFF_MAX) {
        FatalError("%s: %s is too large (%llu x %llu pixels)", reader, name.c_str(),
                   static_cast<unsigned long long>(width), static_cast<unsigned long long>(height));
    }
    return static_cast<size_t>(bytes);
}

// True for a picture of at most MAX_IMAGE_SIDE pixels each way; otherwise a warning naming the
// file, which is then skipped as a missing one would be. Checked after the file is found to hold
// what its header claims and before anything is allocated for the pixels.
bool ImageSizeAllowed(uint64_t width, uint64_t height, const std::string& name) {
    // a picture without pixels costs nothing, however long its one side
    if ((width <= MAX_IMAGE_SIDE && height <= MAX_IMAGE_SIDE) || width == 0 || height == 0) {
        return true;
    }
    PrintMessage("WARNING: %s is %llu x %llu pixels, more than the %d x %d an image may have; skipped\n",
                 name.c_str(), static_cast<unsigned long long>(width), static_cast<unsigned long long>(height),
                 MAX_IMAGE_SIDE, MAX_IMAGE_SIDE);
    return false;
}

// A cleared buffer of `bytes` zero bytes.
void AllocatePixels(std::vector<unsigned char>& pixels, size_t bytes, const char* reader) {
    pixels.clear();
    ResizeOrDie(pixels, bytes, reader);
}

// ---- TGA

constexpr size_t TGA_HEADER_SIZE = 18;

[[noreturn]] void TgaTruncated(const std::string& name) {
    FatalError("LoadTGA: %s is truncated", name.c_str());
}

// One stored pixel (gray; blue, green, red; or blue, green, red, alpha) as red, green, blue,
// alpha.
void TgaPixelToRGBA(const unsigned char* in, size_t bytesPerPixel, unsigned char* out) {
    if (bytesPerPixel == 1) {
        out[0] = out[1] = out[2] = in[0];
        out[3] = 255;
        return;
    }
    out[0] = in[2];
    out[1] = in[1];
    out[2] = in[0];
    out[3] = bytesPerPixel == 4 ? in[3] : 255;
}

// Where the index-th stored pixel goes: the file's first row is the picture's last.
unsigned char* TgaDestination(std::vector<unsigned char>& pixels, size_t index, size_t width,
                              size_t height) {
    size_t row = index / width;
    size_t column = index % width;
    return pixels.data() + ((height - 1 - row) * width + column) * 4;
}

bool DecodeTgaUncompressed(const unsigned char* data, size_t available, size_t bytesPerPixel,
                           size_t width, size_t height, std::vector<unsigned char>& pixels,
                           const std::string& name) {
    if (ImageBytes(width, height, bytesPerPixel, "LoadTGA", name) > available) {
        TgaTruncated(name);
    }
    if (!ImageSizeAllowed(width, height, name)) {
        return false;
    }
    AllocatePixels(pixels, ImageBytes(width, height, 4, "LoadTGA", name), "LoadTGA");
    const size_t total = width * height;
    for (size_t i = 0; i < total; ++i) {
        TgaPixelToRGBA(data + i * bytesPerPixel, bytesPerPixel,
                       TgaDestination(pixels, i, width, height));
    }
    return true;
}

// Packets of a header byte h and (h & 127) + 1 pixels: one stored pixel repeated when h & 128,
// else that many stored pixels. Packets run on across row ends; whatever a packet holds past the
// last pixel of the picture is dropped.
bool DecodeTgaRunLength(const unsigned char* data, size_t available, size_t bytesPerPixel,
                        size_t width, size_t height, std::vector<unsigned char>& pixels,
                        const std::string& name) {
    // No packet yields more than 128 pixels, so a file too short for the fewest packets cannot
    // hold the picture, whatever its header claims: refuse before allocating for it.
    const size_t total = ImageBytes(width, height, 1, "LoadTGA", name);
    const uint64_t fewestBytes = (static_cast<uint64_t>(total) + 127) / 128 * (1 + bytesPerPixel);
    if (fewestBytes > available) {
        TgaTruncated(name);
    }
    if (!ImageSizeAllowed(width, height, name)) {
        return false;
    }
    AllocatePixels(pixels, ImageBytes(width, height, 4, "LoadTGA", name), "LoadTGA");
    size_t pos = 0;
    size_t done = 0;
    while (done < total) {
        if (pos >= available) {
            TgaTruncated(name);
        }
        const unsigned header = data[pos++];
        size_t count = (header & 127) + 1;
        if (header & 128) {
            if (bytesPerPixel > available - pos) {
                TgaTruncated(name);
            }
            unsigned char rgba[4];
            TgaPixelToRGBA(data + pos, bytesPerPixel, rgba);
            pos += bytesPerPixel;
            for (; count > 0 && done < total; --count) {
                std::memcpy(TgaDestination(pixels, done++, width, height), rgba, 4);
            }
            continue;
        }
        for (; count > 0 && done < total; --count) {
            if (bytesPerPixel > available - pos) {
                TgaTruncated(name);
            }
            TgaPixelToRGBA(data + pos, bytesPerPixel,
                           TgaDestination(pixels, done++, width, height));
            pos += bytesPerPixel;
        }
    }
    return true;
}

// ---- JPEG

// What libjpeg may allocate for its own whole-picture buffers (a progressive file needs one, of
// two bytes a pixel and component). Past it libjpeg gives up, so a header that claims a huge
// picture over a few bytes fails softly instead of taking hundreds of megabytes first. 192 MB
// holds a progressive 4096 x 4096 texture without subsampling (about 100 MB).
constexpr long JPEG_MAX_WORKING_MEMORY = 192L << 20;

// libjpeg's error manager with the way back to LoadJPEGBuffer. `pub` comes first: libjpeg hands
// the callbacks a pointer to it, which is then a pointer to the whole record.
struct JpegErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    void (*standardEmit)(j_common_ptr, int);
};

JpegErrorManager* ErrorManagerOf(j_common_ptr cinfo) {
    return reinterpret_cast<JpegErrorManager*>(cinfo->err);
}

// libjpeg's texts go to the console at the verbose level rather than straight to stderr.
void JpegOutputMessage(j_common_ptr cinfo) {
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    PrintLevel(MSG_VERBOSE, "%s\n", text);
}

// Replaces libjpeg's exit(): back to the setjmp in DecodeJpeg. Only C frames lie between.
[[noreturn]] void JpegErrorExit(j_common_ptr cinfo) {
    (*cinfo->err->output_message)(cinfo);
    std::longjmp(ErrorManagerOf(cinfo)->jump, 1);
}

// Coded data that ends before the picture is complete (the bytes run out, or a marker stands in
// the middle of a scan) would leave the rest of the picture grey: libjpeg only warns, but it is a
// failure like any other, and it stops a header that claims a huge picture over a few bytes.
// The end of the bytes alone is no failure: a file without its end marker is read whole.
void JpegEmitMessage(j_common_ptr cinfo, int level) {
    JpegErrorManager* manager = ErrorManagerOf(cinfo);
    if (level < 0 && manager->pub.msg_code == JWRN_HIT_MARKER) {
        JpegErrorExit(cinfo);
    }
    manager->standardEmit(cinfo, level);
}

// The libjpeg calls, apart from everything with a destructor: longjmp comes back into this frame
// only. The buffers belong to the caller; rows are appended as they are decoded, so a picture is
// never allocated whole on the word of its header alone. False when libjpeg gave up.
bool DecodeJpeg(jpeg_decompress_struct* cinfo, JpegErrorManager* manager, const unsigned char* data,
                size_t length, const std::string* name, std::vector<unsigned char>* pixels,
                std::vector<unsigned char>* row) {
    if (setjmp(manager->jump) != 0) {
        jpeg_destroy_decompress(cinfo);
        return false;
    }
    jpeg_create_decompress(cinfo);
    cinfo->mem->max_memory_to_use = JPEG_MAX_WORKING_MEMORY;
    jpeg_mem_src(cinfo, data, static_cast<unsigned long>(length));
    jpeg_read_header(cinfo, TRUE);
    if (!ImageSizeAllowed(cinfo->image_width, cinfo->image_height, *name)) {
        jpeg_destroy_decompress(cinfo);
        return false;
    }
    cinfo->out_color_space = JCS_RGB;
    jpeg_start_decompress(cinfo);
    const size_t width = cinfo->output_width;
    ResizeOrDie(*row, width * 3, "LoadJPEGBuffer");
    while (cinfo->output_scanline < cinfo->output_height) {
        JSAMPROW rowPointer = row->data();
        if (jpeg_read_scanlines(cinfo, &rowPointer, 1) != 1) {
            jpeg_destroy_decompress(cinfo);
            return false;
        }
        const size_t start = pixels->size();
        ResizeOrDie(*pixels, start + width * 4, "LoadJPEGBuffer");
        for (size_t x = 0; x < width; ++x) {
            std::memcpy(pixels->data() + start + x * 4, row->data() + x * 3, 3);
            (*pixels)[start + x * 4 + 3] = 255;
        }
    }
    jpeg_finish_decompress(cinfo);
    jpeg_destroy_decompress(cinfo);
    return true;
}

// ---- PCX

constexpr size_t PCX_HEADER_SIZE = 128;
constexpr size_t PALETTE_BYTES = 768;
constexpr uint32_t PCX_MAX_XMAX = 639;
constexpr uint32_t PCX_MAX_YMAX = 479;

// One coded entry of a PCX line: a byte of 192 or more is a run of (byte & 63) copies of the
// byte after it, any other byte is one pixel. Fatal when the entry runs past the file's end.
void ReadPcxEntry(const unsigned char* data, size_t length, size_t& pos, size_t& run,
                  unsigned char& value, const std::string& name) {
    if (pos >= length) {
        FatalError("PCX file %s was malformed", name.c_str());
    }
    const unsigned char b = data[pos++];
    if (b < 192) {
        run = 1;
        value = b;
        return;
    }
    if (pos >= length) {
        FatalError("PCX file %s was malformed", name.c_str());
    }
    run = b & 63;
    value = data[pos++];
}

// Each line takes entries until it holds at least `width` pixels (pixels past the width are
// dropped); the line's remaining entries, up to planes x bytes-per-line pixels, are skipped.
void DecodePcxPixels(const unsigned char* data, size_t length, size_t width, size_t height,
                     size_t lineEntries, std::vector<unsigned char>& pixels,
                     const std::string& name) {
    AllocatePixels(pixels, ImageBytes(width, height, 1, "LoadPCX", name), "LoadPCX");
    size_t pos = PCX_HEADER_SIZE;
    for (size_t y = 0; y < height; ++y) {
        unsigned char* out = pixels.data() + y * width;
        size_t x = 0;
        size_t run = 0;
        unsigned char value = 0;
        while (x < width) {
            ReadPcxEntry(data, length, pos, run, value, name);
            const size_t kept = run < width - x ? run : width - x;
            std::memset(out + x, value, kept);
            x += run;
        }
        while (x < lineEntries) {
            ReadPcxEntry(data, length, pos, run, value, name);
            x += run;
        }
    }
}

// ---- BMP

constexpr uint32_t BMP_SIGNATURE = 19778;  // "BM"
constexpr size_t BMP_FILE_HEADER_SIZE = 14;
constexpr int BMP_PALETTE_ENTRIES = 256;

[[noreturn]] void BmpTruncated(const std::string& name) {
    FatalError("LoadBMP: %s is truncated", name.c_str());
}

struct BmpHeader {
    uint32_t dataOffset = 0;
    uint32_t headerSize = 0;
    int64_t width = 0;
    int64_t height = 0;  // negative: the file stores the top row first
    uint32_t planes = 0;
    uint32_t bitsPerPixel = 0;
    uint32_t compression = 0;
    size_t paletteEntries = BMP_PALETTE_ENTRIES;
    size_t paletteEntrySize = 4;
};

// The file header and either information header (40 bytes) or core header (12 bytes), with
// every field checked against the file and the kinds of image this reader takes.
BmpHeader ReadBmpHeader(const unsigned char* data, size_t length, const std::string& name) {
    if (length < 2 || ReadU16Little(data) != BMP_SIGNATURE) {
        FatalError("%s is not a bmp file", name.c_str());
    }
    if (length < BMP_FILE_HEADER_SIZE + 4) {
        BmpTruncated(name);
    }
    BmpHeader h;
    h.dataOffset = static_cast<uint32_t>(ReadLittleInt32(data + 10));
    h.headerSize = static_cast<uint32_t>(ReadLittleInt32(data + 14));
    const unsigned char* info = data + BMP_FILE_HEADER_SIZE;
    if (h.headerSize == 40) {
        if (length < BMP_FILE_HEADER_SIZE + 40) {
            BmpTruncated(name);
        }
        h.width = ReadLittleInt32(info + 4);
        h.height = ReadLittleInt32(info + 8);
        h.planes = ReadU16Little(info + 12);
        h.bitsPerPixel = ReadU16Little(info + 14);
        h.compression = static_cast<uint32_t>(ReadLittleInt32(info + 16));
        // A palette may hold only the colours used; the rest of the 256 entries stay black.
        const uint32_t used = static_cast<uint32_t>(ReadLittleInt32(info + 32));
        if (used > 0 && used < BMP_PALETTE_ENTRIES) {
            h.paletteEntries = used;
        }
    } else if (h.headerSize == 12) {
        if (length < BMP_FILE_HEADER_SIZE + 12) {
            BmpTruncated(name);
        }
        h.width = ReadU16Little(info + 4);
        h.height = ReadU16Little(info + 6);
        h.planes = ReadU16Little(info + 8);
        h.bitsPerPixel = ReadU16Little(info + 10);
        h.paletteEntrySize = 3;
    } else {
        FatalError("%s had strange struct size", name.c_str());
    }
    if (h.planes != 1) {
        FatalError("%s was not a single plane image", name.c_str());
    }
    if (h.bitsPerPixel != 8) {
        FatalError("%s was not an 8 bit image", name.c_str());
    }
    // Run-length coded pixels read as plain rows would be garbage.
    if (h.compression != 0) {
        FatalError("LoadBMP: %s is compressed (method %u); only uncompressed images are read",
                   name.c_str(), h.compression);
    }
    // A negative height means top row first; the most negative one has no positive twin.
    if (h.width < 0 || h.height < -INT32_MAX) {
        FatalError("LoadBMP: %s has a bad size (%lld x %lld)", name.c_str(),
                   static_cast<long long>(h.width), static_cast<long long>(h.height));
    }
    return h;
}

// Blue, green, red (and an unused byte) per entry, returned as red, green, blue.
void ReadBmpPalette(const unsigned char* data, size_t length, const BmpHeader& h,
                    std::vector<unsigned char>& palette, const std::string& name) {
    const size_t start = BMP_FILE_HEADER_SIZE + h.headerSize;
    const size_t bytes = h.paletteEntries * h.paletteEntrySize;
    if (start > length || bytes > length - start) {
        BmpTruncated(name);
    }
    palette.assign(PALETTE_BYTES, 0);
    for (size_t i = 0; i < h.paletteEntries; ++i) {
        const unsigned char* entry = data + start + i * h.paletteEntrySize;
        palette[i * 3 + 0] = entry[2];
        palette[i * 3 + 1] = entry[1];
        palette[i * 3 + 2] = entry[0];
    }
}

// Rows of width bytes, each padded to a multiple of 4 in the file; the result is bottom row
// first, so a top-down file's rows are reversed.
bool ReadBmpPixels(const unsigned char* data, size_t length, const BmpHeader& h,
                   std::vector<unsigned char>& pixels, const std::string& name) {
    const uint64_t width = static_cast<uint64_t>(h.width);
    const uint64_t height = static_cast<uint64_t>(h.height < 0 ? -h.height : h.height);
    const uint64_t rowBytes = (width + 3) & ~static_cast<uint64_t>(3);
    const uint64_t stored = ImageBytes(rowBytes, height, 1, "LoadBMP", name);
    if (h.dataOffset > length || stored > length - h.dataOffset) {
        BmpTruncated(name);
    }
    if (!ImageSizeAllowed(width, height, name)) {
        pixels.clear();
        return false;
    }
    AllocatePixels(pixels, ImageBytes(width, height, 1, "LoadBMP", name), "LoadBMP");
    if (pixels.empty()) {
        return true;  // nothing to copy, however many empty rows the header claims
    }
    for (uint64_t y = 0; y < height; ++y) {
        const uint64_t outRow = h.height < 0 ? height - 1 - y : y;
        std::memcpy(pixels.data() + outRow * width, data + h.dataOffset + y * rowBytes, width);
    }
    return true;
}

// ---- LBM

constexpr size_t LBM_BMHD_SIZE = 20;

[[noreturn]] void LbmTruncated(const std::string& name) {
    FatalError("LoadLBM: %s is truncated", name.c_str());
}

struct LbmHeader {
    uint32_t width = 0;
    uint32_t height = 0;
    int compression = 0;
};

LbmHeader ReadLbmHeader(const unsigned char* chunk, size_t chunkLength, const std::string& name) {
    if (chunkLength < LBM_BMHD_SIZE) {
        LbmTruncated(name);
    }
    LbmHeader h;
    h.width = ReadU16Big(chunk);
    h.height = ReadU16Big(chunk + 2);
    h.compression = chunk[10];
    return h;
}

// One run-length coded row: a control byte c of 0 to 127 takes the next c + 1 bytes as they are,
// 128 is nothing, 129 to 255 repeats the next byte 257 - c times.
void DecodeLbmRow(const unsigned char* body, size_t bodyLength, size_t& pos, unsigned char* out,
                  size_t width, const std::string& name) {
    size_t x = 0;
    while (x < width) {
        if (pos >= bodyLength) {
            LbmTruncated(name);
        }
        const unsigned control = body[pos++];
        if (control == 128) {
            continue;
        }
        const size_t count = control < 128 ? control + 1 : 257 - control;
        if (count > width - x) {
            FatalError("Decompression exceeded width!\n");
        }
        const size_t needed = control < 128 ? count : 1;
        if (needed > bodyLength - pos) {
            LbmTruncated(name);
        }
        if (control < 128) {
            std::memcpy(out + x, body + pos, count);
        } else {
            std::memset(out + x, body[pos], count);
        }
        pos += needed;
        x += count;
    }
}

bool DecodeLbmBody(const unsigned char* body, size_t bodyLength, const LbmHeader& h,
                   std::vector<unsigned char>& pixels, const std::string& name) {
    const size_t width = h.width;
    const size_t height = h.height;
    if (h.compression != 0 && h.compression != 1) {
        FatalError("LoadLBM: %s uses unknown compression %d", name.c_str(), h.compression);
    }
    // Plain rows are padded to an even length; a coded row needs at least two bytes for every
    // 128 pixels. A body shorter than that cannot hold the picture its header claims.
    const uint64_t rowBytes =
        h.compression == 0 ? (width + 1) & ~static_cast<size_t>(1) : (width + 127) / 128 * 2;
    if (ImageBytes(rowBytes, height, 1, "LoadLBM", name) > bodyLength) {
        LbmTruncated(name);
    }
    if (!ImageSizeAllowed(width, height, name)) {
        pixels.clear();
        return false;
    }
    AllocatePixels(pixels, ImageBytes(width, height, 1, "LoadLBM", name), "LoadLBM");
    if (pixels.empty()) {
        return true;
    }
    size_t pos = 0;
    for (size_t y = 0; y < height; ++y) {
        unsigned char* out = pixels.data() + y * width;
        if (h.compression == 0) {
            std::memcpy(out, body + y * rowBytes, width);
        } else {
            DecodeLbmRow(body, bodyLength, pos, out, width, name);
        }
    }
    return true;
}

bool ChunkIs(const unsigned char* id, const char* expected) {
    return std::memcmp(id, expected, 4) == 0;
}

}  // namespace

void LoadTGA(const void* buffer, size_t length, std::vector<unsigned char>& pixels, int& width,
             int& height, const std::string& name) {
    const auto* data = static_cast<const unsigned char*>(buffer);
    if (length < TGA_HEADER_SIZE) {
        TgaTruncated(name);
    }
    const unsigned idLength = data[0];
    const unsigned colorMapType = data[1];
    const unsigned imageType = data[2];
    const size_t w = ReadU16Little(data + 12);
    const size_t h = ReadU16Little(data + 14);
    const unsigned pixelSize = data[16];

    if (imageType != 2 && imageType != 3 && imageType != 10) {
        FatalError("LoadTGA: Only type 2 (RGB), 3 (gray), and 10 (RGB) TGA images supported\n");
    }
    if (colorMapType != 0) {
        FatalError("LoadTGA: colormaps not supported\n");
    }
    // Gray images are 8 bits deep, true-colour ones 24 or 32.
    const bool depthOk = imageType == 3 ? pixelSize == 8 : (pixelSize == 24 || pixelSize == 32);
    if (!depthOk) {
        FatalError("LoadTGA: Only 32 or 24 bit images supported (no colormaps)\n");
    }
    const size_t start = TGA_HEADER_SIZE + idLength;
    if (start > length) {
        TgaTruncated(name);
    }

    const size_t bytesPerPixel = pixelSize / 8;
    const bool decoded = imageType == 10
                             ? DecodeTgaRunLength(data + start, length - start, bytesPerPixel, w, h, pixels, name)
                             : DecodeTgaUncompressed(data + start, length - start, bytesPerPixel, w, h, pixels, name);
    if (!decoded) {
        pixels.clear();
        width = height = 0;
        return;
    }
    width = static_cast<int>(w);
    height = static_cast<int>(h);
}

void LoadTGAFile(const std::string& name, std::vector<unsigned char>& pixels, int& width,
                 int& height) {
    std::vector<char> file;
    const long length = LoadVfsFile(name, file, 0);
    if (length < 0) {
        FatalError("Couldn't read %s", name.c_str());
    }
    LoadTGA(file.data(), static_cast<size_t>(length), pixels, width, height, name);
}

int LoadJPEGBuffer(const void* buffer, size_t length, std::vector<unsigned char>& pixels,
                   int& width, int& height, const std::string& name) {
    pixels.clear();
    width = 0;
    height = 0;
    jpeg_decompress_struct cinfo{};
    JpegErrorManager manager{};
    cinfo.err = jpeg_std_error(&manager.pub);
    manager.standardEmit = manager.pub.emit_message;
    manager.pub.error_exit = JpegErrorExit;
    manager.pub.emit_message = JpegEmitMessage;
    manager.pub.output_message = JpegOutputMessage;
    std::vector<unsigned char> row;
    if (!DecodeJpeg(&cinfo, &manager, static_cast<const unsigned char*>(buffer), length, &name, &pixels,
                    &row)) {
        pixels.clear();
        return -1;
    }
    width = static_cast<int>(cinfo.output_width);
    height = static_cast<int>(cinfo.output_height);
    return 0;
}

void LoadPCX(const std::string& name, std::vector<unsigned char>* pixels,
             std::vector<unsigned char>* palette, int& width, int& height) {
    std::vector<char> file;
    const long fileLength = LoadVfsFile(name, file, 0);
    if (fileLength < 0) {
        FatalError("LoadPCX: Couldn't read %s", name.c_str());
    }
    const size_t length = static_cast<size_t>(fileLength);
    const unsigned char* data = Bytes(file);
    if (length < PCX_HEADER_SIZE) {
        FatalError("PCX file %s was malformed", name.c_str());
    }
    // The limits are read unsigned: a negative xmax or ymax is as bad as one too large.
    const uint32_t xmax = ReadU16Little(data + 8);
    const uint32_t ymax = ReadU16Little(data + 10);
    if (data[0] != 10 || data[1] != 5 || data[2] != 1 || data[3] != 8 || xmax > PCX_MAX_XMAX ||
        ymax > PCX_MAX_YMAX) {
        FatalError("Bad pcx file %s", name.c_str());
    }
    const size_t planes = data[65];
    const size_t bytesPerLine = ReadU16Little(data + 66);
    width = static_cast<int>(xmax + 1);
    height = static_cast<int>(ymax + 1);

    if (palette != nullptr) {
        if (length < PCX_HEADER_SIZE + PALETTE_BYTES) {
            FatalError("PCX file %s was malformed", name.c_str());
        }
        palette->assign(data + length - PALETTE_BYTES, data + length);
    }
    if (pixels != nullptr) {
        DecodePcxPixels(data, length, xmax + 1, ymax + 1, planes * bytesPerLine, *pixels, name);
    }
}

void LoadBMP(const std::string& name, std::vector<unsigned char>* pixels,
             std::vector<unsigned char>* palette, int& width, int& height) {
    std::vector<char> file;
    const long fileLength = LoadVfsFile(name, file, 0);
    if (fileLength < 0) {
        FatalError("Couldn't read %s", name.c_str());
    }
    const size_t length = static_cast<size_t>(fileLength);
    const unsigned char* data = Bytes(file);
    const BmpHeader h = ReadBmpHeader(data, length, name);
    if (palette != nullptr) {
        ReadBmpPalette(data, length, h, *palette, name);
    }
    if (pixels != nullptr) {
        if (!ReadBmpPixels(data, length, h, *pixels, name)) {
            width = height = 0;  // refused for its size: skipped as a missing image
            return;
        }
    }
    width = static_cast<int>(h.width);
    height = static_cast<int>(h.height < 0 ? -h.height : h.height);
}

void LoadLBM(const std::string& name, std::vector<unsigned char>* pixels,
             std::vector<unsigned char>* palette, int& width, int& height) {
    std::vector<char> file;
    const size_t length = static_cast<size_t>(LoadWholeFile(name, file));
    const unsigned char* data = Bytes(file);
    if (length < 4 || !ChunkIs(data, "FORM")) {
        FatalError("No FORM ID at start of file!\n");
    }
    if (length < 12) {
        LbmTruncated(name);
    }
    // The form's own bytes must all be there; only the pad byte of an odd form may be missing.
    const uint64_t formLength = ReadU32Big(data + 4);
    if (formLength > length - 8) {
        LbmTruncated(name);
    }
    const size_t formEnd =
        static_cast<size_t>(std::min<uint64_t>(8 + ((formLength + 1) & ~1ull), length));
    const unsigned char* formType = data + 8;
    const bool packed = ChunkIs(formType, "PBM ");
    if (!packed && !ChunkIs(formType, "ILBM")) {
        FatalError("Unrecognized form type: %c%c%c%c\n", formType[0], formType[1], formType[2],
                   formType[3]);
    }

    LbmHeader header;
    bool haveHeader = false;
    bool haveBody = false;
    LbmHeader bodyHeader;
    size_t pos = 12;
    while (pos < formEnd) {
        if (formEnd - pos < 8) {
            LbmTruncated(name);
        }
        const unsigned char* id = data + pos;
        const size_t chunkLength = ReadU32Big(data + pos + 4);
        pos += 8;
        if (chunkLength > formEnd - pos) {
            LbmTruncated(name);
        }
        const unsigned char* chunk = data + pos;
        if (ChunkIs(id, "BMHD")) {
            header = ReadLbmHeader(chunk, chunkLength, name);
            haveHeader = true;
        } else if (ChunkIs(id, "CMAP") && palette != nullptr) {
            palette->assign(PALETTE_BYTES, 0);
            std::memcpy(palette->data(), chunk, std::min(chunkLength, PALETTE_BYTES));
        } else if (ChunkIs(id, "BODY")) {
            if (!packed) {
                FatalError("%s is an interlaced LBM, not packed", name.c_str());
            }
            if (!haveHeader) {
                FatalError("LoadLBM: %s has its BODY before its BMHD", name.c_str());
            }
            if (pixels != nullptr) {
                if (!DecodeLbmBody(chunk, chunkLength, header, *pixels, name)) {
                    width = height = 0;  // refused for its size: skipped as a missing image
                    return;
                }
            }
            haveBody = true;
            bodyHeader = header;
        }
        pos += chunkLength + (chunkLength & 1);
    }
    if (!haveHeader) {
        FatalError("LoadLBM: %s has no BMHD", name.c_str());
    }
    if (pixels != nullptr && !haveBody) {
        FatalError("LoadLBM: %s has no BODY", name.c_str());
    }
    // The size reported is the one the pixels were decoded with.
    const LbmHeader& used = haveBody ? bodyHeader : header;
    width = static_cast<int>(used.width);
    height = static_cast<int>(used.height);
}

void LoadPalettedImage(const std::string& name, std::vector<unsigned char>& pixels,
                       std::vector<unsigned char>* palette, int& width, int& height) {
    const std::string extension = FileExtension(name);
    if (CompareNoCase(extension.c_str(), "lbm") == 0) {
        LoadLBM(name, &pixels, palette, width, height);
    } else if (CompareNoCase(extension.c_str(), "pcx") == 0) {
        LoadPCX(name, &pixels, palette, width, height);
    } else if (CompareNoCase(extension.c_str(), "bmp") == 0) {
        LoadBMP(name, &pixels, palette, width, height);
    } else {
        FatalError("%s doesn't have a known image extension", name.c_str());
    }
}

void LoadRGBAImage(const std::string& name, std::vector<unsigned char>& pixels, int& width,
                   int& height) {
    if (CompareNoCase(FileExtension(name).c_str(), "tga") == 0) {
        LoadTGAFile(name, pixels, width, height);
        return;
    }
    std::vector<unsigned char> indexes;
    std::vector<unsigned char> palette;
    LoadPalettedImage(name, indexes, &palette, width, height);
    if (indexes.empty() && width == 0) {
        pixels.clear();  // refused for its size: skipped as a missing image
        return;
    }
    if (palette.size() != PALETTE_BYTES) {
        FatalError("LoadRGBAImage: %s has no palette", name.c_str());
    }
    AllocatePixels(pixels, indexes.size() * 4, "LoadRGBAImage");
    for (size_t i = 0; i < indexes.size(); ++i) {
        std::memcpy(pixels.data() + i * 4, palette.data() + indexes[i] * 3, 3);
        pixels[i * 4 + 3] = 255;
    }
}

}  // namespace korvex
