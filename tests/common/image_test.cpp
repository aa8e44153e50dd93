/*
 * Checks the picture loaders (TGA, JPEG, PCX, BMP and LBM) against pixels built in code. Small
 * RGBA pictures are written out as PPM, PGM or PAM, an external encoder run in a scratch directory
 * turns them into the format under test, and the decoded result is compared with the starting
 * picture. Other inputs are assembled or patched byte by byte, to reach layouts, limits and damage
 * an encoder would not produce. The file-based tests share a fixture whose scratch directory is
 * searched by the virtual file system, so files must be written there before a loader is called by
 * name. Failures are checked by exact message, or by return code for JPEG.
 */
#include "common/image.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/vfs.h"
#include "tests/support/guards.h"
#include "tests/support/run_korvex.h"

namespace korvex {
namespace {

using Pixels = std::vector<unsigned char>;

// ---- source pictures

// An RGBA picture, rows from the top down.
struct Picture {
    int width = 0;
    int height = 0;
    Pixels rgba;

    // Four bytes a pixel and no padding between rows. There is no bounds check, so x and y must
    // lie inside the picture.
    const unsigned char* At(int x, int y) const { return rgba.data() + (y * width + x) * 4; }
    // The same picture upside down (the row order of a paletted BMP result).
    Picture Flipped() const {
        // Starts from a copy, so the rows are read from this untouched object while those of `p`
        // are overwritten. Swapping within one buffer would lose half of the rows. Of 5 rows, row
        // 0 receives row 4 and row 2 receives itself.
        Picture p = *this;
        for (int y = 0; y < height; ++y) {
            std::copy(At(0, height - 1 - y), At(0, height - 1 - y) + width * 4,
                      p.rgba.begin() + y * width * 4);
        }
        return p;
    }
};

// 7 x 5 pixels: the left four of each row share a colour (so run-length encoders make runs),
// the right three differ everywhere, and no two rows are alike, so a flipped or shifted
// decode shows. 20 colours: more than a 4-bit palette holds.
Picture TestPattern() {
    // The factors keep each channel within a byte for this size: red on the left runs from 20 to
    // 180, for instance, and the largest red on the right is 10 + 35 * 6 = 220. A larger picture
    // could wrap, and rows might then repeat.
    Picture p;
    p.width = 7;
    p.height = 5;
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            if (x < 4) {
                p.rgba.insert(p.rgba.end(), {static_cast<unsigned char>(40 * y + 20),
                                             static_cast<unsigned char>(200 - 30 * y), 90,
                                             static_cast<unsigned char>(200 - 10 * y)});
            } else {
                p.rgba.insert(p.rgba.end(), {static_cast<unsigned char>(10 + 35 * x),
                                             static_cast<unsigned char>(25 * y + 5),
                                             static_cast<unsigned char>(150 + 10 * x - 7 * y),
                                             static_cast<unsigned char>(100 + 10 * x + 3 * y)});
            }
        }
    }
    return p;
}

// The pattern with the red channel as gray.
Picture GrayPattern() {
    Picture p = TestPattern();
    for (size_t i = 0; i < p.rgba.size(); i += 4) {
        p.rgba[i + 1] = p.rgba[i + 2] = p.rgba[i];
        // A PGM file carries no alpha, so the expected picture has to be opaque for the comparison
        // to hold.
        p.rgba[i + 3] = 255;
    }
    return p;
}

// Gives the expectation for formats that drop alpha. The picture is taken by value, so the
// caller's copy keeps its own alpha.
Picture Opaque(Picture p) {
    for (size_t i = 3; i < p.rgba.size(); i += 4) {
        p.rgba[i] = 255;
    }
    return p;
}

// 16 x 16 in four flat quadrants, each a whole 8 x 8 block, so a JPEG keeps them nearly exact.
Picture Quadrants() {
    const unsigned char colours[4][3] = {
        {200, 30, 80}, {20, 220, 40}, {10, 60, 230}, {250, 250, 20}};
    Picture p;
    p.width = p.height = 16;
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            // The two comparisons form an index from 0 to 3, left to right and then top to bottom:
            // x = 9, y = 3 gives 1 + 2 * 0 = 1, the top right quadrant.
            const unsigned char* c = colours[(x >= 8) + 2 * (y >= 8)];
            p.rgba.insert(p.rgba.end(), {c[0], c[1], c[2], 255});
        }
    }
    return p;
}

// Shared by the PPM and PGM writers. A 7 x 5 PPM begins "P6\n7 5\n255\n"; the single newline after
// 255 ends the header, and the raw samples must follow it directly.
std::string Header(const char* magic, const Picture& p) {
    return std::string(magic) + "\n" + std::to_string(p.width) + " " + std::to_string(p.height) +
           "\n255\n";
}

// Copies three of each pixel's four bytes, so alpha is lost on the way to the encoder. That is why
// tests fed from a PPM compare with an Opaque picture.
std::string PpmOf(const Picture& p) {
    std::string out = Header("P6", p);
    for (size_t i = 0; i < p.rgba.size(); i += 4) {
        out.append(reinterpret_cast<const char*>(&p.rgba[i]), 3);
    }
    return out;
}

// Stores just the red byte of each pixel. The result stands for the picture only where red, green
// and blue are equal, as in GrayPattern.
std::string PgmOf(const Picture& p) {
    std::string out = Header("P5", p);
    for (size_t i = 0; i < p.rgba.size(); i += 4) {
        out += static_cast<char>(p.rgba[i]);
    }
    return out;
}

// The input format here that keeps alpha, needed for the 32-bit TGA cases. The rows go out in one
// piece because PAM's RGB_ALPHA layout matches the one in Picture.
std::string PamOf(const Picture& p) {
    std::string out = "P7\nWIDTH " + std::to_string(p.width) + "\nHEIGHT " +
                      std::to_string(p.height) +
                      "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    out.append(reinterpret_cast<const char*>(p.rgba.data()), p.rgba.size());
    return out;
}

// ---- byte patching

void PutU16Little(std::string& bytes, size_t at, uint32_t v) {
    // Overwrites two bytes in place and does not grow the string, so `at + 1` must already be
    // inside it. Bits above the low sixteen are dropped.
    bytes[at] = static_cast<char>(v & 255);
    bytes[at + 1] = static_cast<char>((v >> 8) & 255);
}

// Low half first. Signed fields are passed as their two's complement: -5 becomes 0xfffffffb and is
// stored as fb ff ff ff.
void PutU32Little(std::string& bytes, size_t at, uint32_t v) {
    PutU16Little(bytes, at, v & 0xffff);
    PutU16Little(bytes, at + 2, v >> 16);
}

// The braces build a string of exactly two characters, so a zero byte is kept: 3 gives 00 03. As
// in the little-endian version, higher bits are dropped.
std::string U16Big(uint32_t v) {
    return {static_cast<char>((v >> 8) & 255), static_cast<char>(v & 255)};
}

std::string U32Big(uint32_t v) {
    return U16Big(v >> 16) + U16Big(v & 0xffff);
}

// Goes from the last byte to the first, so the last ends up most significant. The cast matters
// where char is signed: a byte such as 0xff would otherwise extend its sign over the bytes already
// gathered.
uint32_t U32LittleAt(const std::string& bytes, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) {
        v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
    }
    return v;
}

// ---- comparisons

// Every pixel of `got` against `want`, each channel within `tolerance`; reports the first miss.
void ExpectRGBA(const Pixels& got, int width, int height, const Picture& want, int tolerance = 0) {
    // A failed ASSERT leaves this helper but not the test that called it. The size check has to
    // come before the loop, which indexes both buffers with the same `i`.
    ASSERT_EQ(width, want.width);
    ASSERT_EQ(height, want.height);
    ASSERT_EQ(got.size(), want.rgba.size());
    for (size_t i = 0; i < got.size(); ++i) {
        // Both bytes are promoted to int before the subtraction, so the difference can be negative
        // and does not wrap.
        if (std::abs(got[i] - want.rgba[i]) > tolerance) {
            // Turns the byte index back into a position. With a width of 7, byte 37 is pixel 9,
            // channel 1, reported as (2, 1) channel 1.
            const size_t pixel = i / 4;
            ADD_FAILURE() << "pixel (" << pixel % want.width << ", " << pixel / want.width
                          << ") channel " << i % 4 << ": got " << int(got[i]) << ", want "
                          << int(want.rgba[i]);
            return;
        }
    }
}

// Palette indexes looked up and compared, opaque, with an RGBA picture.
void ExpectIndexed(const Pixels& indexes, const Pixels& palette, int width, int height,
                   const Picture& want) {
    // 256 entries of three bytes. With this size settled, any byte value is a valid index: the
    // highest one read is 255 * 3 + 2 = 767.
    ASSERT_EQ(palette.size(), 768u);
    Pixels rgba;
    for (unsigned char i : indexes) {
        rgba.insert(rgba.end(), {palette[i * 3], palette[i * 3 + 1], palette[i * 3 + 2], 255});
    }
    ExpectRGBA(rgba, width, height, Opaque(want));
}

// ---- fixture: a scratch directory that is also the file system's only search directory

class ImageFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // Clears the search path first, so a file left visible by an earlier test cannot be found
        // in place of the one written here.
        ResetVfs();
        VfsAddDirectory(dir.path().string());
    }
    // Runs before the `dir` member is destroyed, so the file system's reference to the directory
    // is dropped while the object still exists.
    void TearDown() override { ResetVfs(); }

    // Runs an encoder (args[0]) in the scratch directory and returns the file it wrote.
    std::string Encode(const std::vector<std::string>& args, const std::string& output) {
        test::RunResult run = test::RunProgram(args, dir.path().string());
        // EXPECT rather than ASSERT, because ASSERT needs a function returning void. After a
        // failed encoder run the test is marked as failed but carries on, perhaps with an empty
        // string, so callers check the size or a marker before they index far into the bytes.
        EXPECT_EQ(run.status, 0) << args[0] << ": " << run.output;
        std::string bytes = test::ReadFileBytes(dir / output);
        EXPECT_FALSE(bytes.empty()) << output << " was not written";
        return bytes;
    }

    // Returns what the scratch directory reports for the new file. The LBM tests use it as the
    // path to load; the others load by plain name through the search directory.
    std::string Write(const std::string& name, const std::string& bytes) {
        return dir.Write(name, bytes);
    }

    test::ScratchDir dir;
};

// A file cut at `at` bytes; the name tells which cut failed.
struct Cut {
    const char* name;
    // Used as the length of the prefix kept, so 0 leaves an empty file and size - 1 drops just the
    // last byte.
    size_t at;
};

// ---- TGA

std::string TgaHeader(int type, int width, int height, int bits, int idLength = 0,
                      int colorMapType = 0) {
    // The fields not set here stay zero, among them byte 17 with the origin flag. The 'i' bytes
    // after the 18-byte header are the identification field, which a decoder must step over to
    // reach the pixels.
    std::string h(18, '\0');
    h[0] = static_cast<char>(idLength);
    h[1] = static_cast<char>(colorMapType);
    h[2] = static_cast<char>(type);
    PutU16Little(h, 12, width);
    PutU16Little(h, 14, height);
    h[16] = static_cast<char>(bits);
    return h + std::string(idLength, 'i');
}

// Passes a fixed name, which is what the expected "LoadTGA: pic.tga is truncated" messages
// contain. On a fatal error the call does not return, so nothing is read from `pixels`.
Pixels DecodeTga(const std::string& bytes, int& width, int& height) {
    Pixels pixels;
    LoadTGA(bytes.data(), bytes.size(), pixels, width, height, "pic.tga");
    return pixels;
}

// One encoder run and what should come of it. `type` and `bits` are compared with bytes 2 and 16
// of the encoded file before it is decoded, so an encoder that picks another kind shows up as such
// and not as a decoding error.
struct TgaEncoding {
    const char* name;
    std::vector<std::string> convertArgs;  // in the scratch directory
    int type;
    int bits;
    // Rows from the top down, as LoadTGA returns them. It is opaque where the source is a PPM or
    // PGM and has the pattern's alpha where it is a PAM.
    Picture want;
};

// The encoder writes its rows top first whatever the origin flag says, so -flip makes files that
// store the bottom row first, as a bottom-left origin means.
std::vector<TgaEncoding> TgaEncodings() {
    return {
        {"24-bit true colour",
         {"convert", "in.ppm", "-flip", "out.tga"},
         2,
         24,
         Opaque(TestPattern())},
        {"32-bit true colour", {"convert", "in.pam", "-flip", "out.tga"}, 2, 32, TestPattern()},
        {"8-bit gray", {"convert", "in.pgm", "-flip", "out.tga"}, 3, 8, GrayPattern()},
        {"24-bit run-length",
         {"convert", "in.ppm", "-flip", "-compress", "RLE", "out.tga"},
         10,
         24,
         Opaque(TestPattern())},
        {"32-bit run-length",
         {"convert", "in.pam", "-flip", "-compress", "RLE", "out.tga"},
         10,
         32,
         TestPattern()},
    };
}

class TgaFiles : public ImageFiles {
protected:
    void SetUp() override {
        // The base must run first to set up the search directory. The three inputs then carry the
        // same pattern as colour without alpha, colour with alpha, and gray.
        ImageFiles::SetUp();
        Write("in.ppm", PpmOf(TestPattern()));
        Write("in.pam", PamOf(TestPattern()));
        Write("in.pgm", PgmOf(GrayPattern()));
    }
};

TEST_F(TgaFiles, EncodedFilesDecodeToTheirPixelsTopRowFirst) {
    for (const TgaEncoding& e : TgaEncodings()) {
        SCOPED_TRACE(e.name);
        const std::string bytes = Encode(e.convertArgs, "out.tga");
        // Guards the reads of bytes 2 and 16 below in case the encoder wrote nothing.
        ASSERT_GE(bytes.size(), 18u);
        // The encoder made the kind of file this case is about.
        ASSERT_EQ(bytes[2], e.type);
        ASSERT_EQ(static_cast<unsigned char>(bytes[16]), e.bits);
        int width = 0;
        int height = 0;
        Pixels pixels = DecodeTga(bytes, width, height);
        ExpectRGBA(pixels, width, height, e.want);
    }
}

TEST_F(TgaFiles, OriginFlagIsIgnored) {
    // Stored top row first and flagged so: still read as bottom row first.
    const std::string bytes =
        Encode({"convert", "in.ppm", "-orient", "TopLeft", "out.tga"}, "out.tga");
    // Bit 0x20 of the descriptor byte marks a top-left origin. If the encoder left it clear, the
    // test would pass without showing anything about the flag.
    ASSERT_EQ(bytes[17] & 0x20, 0x20);
    int width = 0;
    int height = 0;
    Pixels pixels = DecodeTga(bytes, width, height);
    // The picture's top row is stored first but is taken as the bottom one, so the expected result
    // is the pattern upside down.
    ExpectRGBA(pixels, width, height, Opaque(TestPattern()).Flipped());
}

TEST_F(TgaFiles, TruncatedOrLyingFilesAreFatalAndNameTheFile) {
    for (const TgaEncoding& e : TgaEncodings()) {
        SCOPED_TRACE(e.name);
        const std::string bytes = Encode(e.convertArgs, "out.tga");
        // Makes the cuts at 18 and 19 real ones, shorter than the file, and keeps `size - 1` from
        // wrapping around on an empty string.
        ASSERT_GE(bytes.size(), 20u);
        // The positions follow the layout: 18 header bytes, then data. With 105 data bytes (7 x 5
        // pixels of 3), the half cut falls at 18 + 52 = 70. The cuts inside the header and those
        // inside the data must give the same message.
        const Cut cuts[] = {{"empty", 0},
                            {"inside the header", 10},
                            {"one byte short of the header", 17},
                            {"header only", 18},
                            {"first pixel", 19},
                            {"half the pixels", 18 + (bytes.size() - 18) / 2},
                            {"last byte missing", bytes.size() - 1}};
        for (const Cut& cut : cuts) {
            SCOPED_TRACE(cut.name);
            int width = 0;
            int height = 0;
            std::string message =
                test::ExpectFatal([&] { DecodeTga(bytes.substr(0, cut.at), width, height); });
            EXPECT_EQ(message, "LoadTGA: pic.tga is truncated");
        }
        // Headers that promise more than the file holds: refused before anything is allocated
        // for the promised size.
        std::string huge = bytes;
        // Bytes 12 and 14 hold width and height. 65535 is the largest value either can take; four
        // bytes for each such pixel would come to some 17 GB.
        PutU16Little(huge, 12, 65535);
        PutU16Little(huge, 14, 65535);
        std::string longId = bytes;
        // The identification length is the first header byte. The pixels would now start at 18 +
        // 255 = 273, while even the uncompressed 32-bit case has just 7 * 5 * 4 = 140 bytes after
        // the header.
        longId[0] = static_cast<char>(255);
        for (const std::string* lie : {&huge, &longId}) {
            int width = 0;
            int height = 0;
            EXPECT_EQ(test::ExpectFatal([&] { DecodeTga(*lie, width, height); }),
                      "LoadTGA: pic.tga is truncated");
        }
    }
}

TEST(Tga, FirstStoredPixelIsTheBottomLeftOne) {
    // 2 x 2, 24 bits: stored blue, green, red; the first stored row is the bottom one.
    std::string bytes = TgaHeader(2, 2, 2, 24);
    // The explicit lengths are needed because the literals contain zero bytes, at which the plain
    // string constructor would stop. The last pixel, 10 20 30, has three different values, so a
    // swapped red and blue would show in it.
    bytes += std::string("\x00\x00\xff", 3) + std::string("\x00\xff\x00", 3);  // bottom row
    bytes += std::string("\xff\x00\x00", 3) + std::string("\x10\x20\x30", 3);  // top row
    int width = 0;
    int height = 0;
    Pixels pixels = DecodeTga(bytes, width, height);
    Picture want;
    want.width = want.height = 2;
    want.rgba = {0,   0, 255, 255, 0x30, 0x20, 0x10, 255,   // top row
                 255, 0, 0,   255, 0,    255,  0,    255};  // bottom row
    ExpectRGBA(pixels, width, height, want);
}

TEST(Tga, RunLengthPacketsRunAcrossRowEnds) {
    // 3 x 2: a run of four fills the bottom row and the first pixel of the row above; a raw
    // packet of three holds two pixels more than the picture, which are dropped.
    std::string bytes = TgaHeader(10, 3, 2, 24, 5);
    // The high bit marks a run and the low seven bits hold its length less one: 0x83 is (3 + 1) =
    // 4 pixels of blue 1, green 2, red 3.
    bytes += std::string("\x83\x01\x02\x03", 4);
    // 0x02 has the high bit clear, so 2 + 1 = 3 literal pixels follow. Four of the picture's six
    // are already filled, so 10 11 12 and 20 21 22 complete the top row and 30 31 32 does not
    // appear in the result.
    bytes += std::string("\x02\x10\x11\x12\x20\x21\x22\x30\x31\x32", 10);
    int width = 0;
    int height = 0;
    Pixels pixels = DecodeTga(bytes, width, height);
    Picture want;
    want.width = 3;
    want.height = 2;
    want.rgba = {3, 2, 1, 255, 0x12, 0x11, 0x10, 255, 0x22, 0x21, 0x20, 255,   // top row
                 3, 2, 1, 255, 3,    2,    1,    255, 3,    2,    1,    255};  // bottom row
    ExpectRGBA(pixels, width, height, want);
}

TEST(Tga, UnsupportedKindsAreFatal) {
    struct Case {
        const char* name;
        std::string header;
        const char* message;
    };
    const char* typeMessage =
        "LoadTGA: Only type 2 (RGB), 3 (gray), and 10 (RGB) TGA images supported\n";
    const char* depthMessage = "LoadTGA: Only 32 or 24 bit images supported (no colormaps)\n";
    // The first case has both an unsupported type and a colour map and expects the type message,
    // so the type has to be checked before the map. The colour map case uses the supported type 2
    // to get past that first check.
    const Case cases[] = {
        {"colour-mapped type 1", TgaHeader(1, 2, 2, 8, 0, 1), typeMessage},
        {"run-length gray type 11", TgaHeader(11, 2, 2, 8), typeMessage},
        {"colour map on a true-colour image", TgaHeader(2, 2, 2, 24, 0, 1),
         "LoadTGA: colormaps not supported\n"},
        {"16-bit true colour", TgaHeader(2, 2, 2, 16), depthMessage},
        {"8-bit true colour", TgaHeader(2, 2, 2, 8), depthMessage},
        {"24-bit gray", TgaHeader(3, 2, 2, 24), depthMessage},
        {"8-bit run-length", TgaHeader(10, 2, 2, 8), depthMessage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A 2 x 2 picture takes at most 16 bytes at 32 bits, so 64 zero bytes rule out a
        // truncation message. Each refusal must come from the header alone.
        const std::string bytes = c.header + std::string(64, '\0');
        int width = 0;
        int height = 0;
        EXPECT_EQ(test::ExpectFatal([&] { DecodeTga(bytes, width, height); }), c.message);
    }
}

TEST_F(TgaFiles, FileLoadsThroughTheFileSystemAndRGBAImageTakesTgaInAnyCase) {
    Encode({"convert", "in.ppm", "-flip", "pic.TGA"}, "pic.TGA");
    int width = 0;
    int height = 0;
    Pixels pixels;
    LoadTGAFile("pic.TGA", pixels, width, height);
    ExpectRGBA(pixels, width, height, Opaque(TestPattern()));
    // Emptied so that the second load cannot pass on pixels left by the first.
    pixels.clear();
    LoadRGBAImage("pic.TGA", pixels, width, height);
    ExpectRGBA(pixels, width, height, Opaque(TestPattern()));

    EXPECT_EQ(test::ExpectFatal([&] { LoadTGAFile("missing.tga", pixels, width, height); }),
              "Couldn't read missing.tga");
    // Keeps the 18 header bytes and 22 of the 105 bytes of pixels. The message must now carry the
    // name of the file asked for, not a fixed one.
    Write("short.tga", test::ReadFileBytes(dir / "pic.TGA").substr(0, 40));
    EXPECT_EQ(test::ExpectFatal([&] { LoadRGBAImage("short.tga", pixels, width, height); }),
              "LoadTGA: short.tga is truncated");
}

// ---- JPEG

class JpegFiles : public ImageFiles {
protected:
    void SetUp() override {
        ImageFiles::SetUp();
        Write("in.ppm", PpmOf(Quadrants()));
    }
    std::string Jpeg(std::vector<std::string> options) {
        // Full quality and 1x1 sampling, meaning no chroma reduction, keep the loss small enough
        // for the tolerance of 4 used in the comparisons. The caller's options go before the input
        // name, which cjpeg expects last.
        std::vector<std::string> args = {"cjpeg", "-quality", "100", "-sample", "1x1"};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {"-outfile", "out.jpg", "in.ppm"});
        return Encode(args, "out.jpg");
    }
};

TEST_F(JpegFiles, DecodesToRGBAWithOpaqueAlpha) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        bool gray;
    };
    const Case cases[] = {
        {"baseline", {}, false},
        {"progressive", {"-progressive"}, false},
        {"grayscale", {"-grayscale"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = Jpeg(c.options);
        Pixels pixels;
        // Starts from -1, so a loader that returned 0 without setting the size would be caught by
        // the comparison.
        int width = -1;
        int height = -1;
        ASSERT_EQ(LoadJPEGBuffer(bytes.data(), bytes.size(), pixels, width, height), 0);
        Picture want = Quadrants();
        if (c.gray) {
            // The encoder's luma of each quadrant, seen as equal red, green and blue.
            for (size_t i = 0; i < want.rgba.size(); i += 4) {
                // Worked out in full before any channel is replaced, since all three are inputs.
                // The first quadrant (200, 30, 80) gives 59.8 + 17.61 + 9.12 = 86.53, which rounds
                // to 87.
                const double y =
                    0.299 * want.rgba[i] + 0.587 * want.rgba[i + 1] + 0.114 * want.rgba[i + 2];
                want.rgba[i] = want.rgba[i + 1] = want.rgba[i + 2] =
                    static_cast<unsigned char>(y + 0.5);
            }
        }
        ExpectRGBA(pixels, width, height, want, 4);
    }
}

TEST_F(JpegFiles, BrokenDataFailsSoftlyWithNoImage) {
    const std::string good = Jpeg({});
    const std::string progressive = Jpeg({"-progressive"});
    // FF DA is the start-of-scan marker. What comes before it is headers and tables, and the cuts
    // below are placed relative to it.
    const size_t scan = good.find("\xff\xda");
    ASSERT_NE(scan, std::string::npos);

    // A header that claims a picture of width x height over a few hundred bytes of data.
    auto huge = [](std::string bytes, int width = 65500, int height = 65500) {
        // Looks for the baseline frame marker FF C0, then for the progressive one FF C2. One of
        // them must be present, since `frame` is used without another check.
        size_t frame = bytes.find("\xff\xc0");
        if (frame == std::string::npos) {
            frame = bytes.find("\xff\xc2");
        }
        // After the marker come two bytes of length and one of sample precision, so the size
        // starts at offset 5. Height precedes width in a JPEG frame, hence the order here.
        bytes.replace(frame + 5, 4, U16Big(height) + U16Big(width));
        return bytes;
    };
    struct Case {
        const char* name;
        std::string bytes;
    };
    // The last case gets 16392 x 8200 pixels. With three components at full resolution and two
    // bytes for each coefficient, a progressive decoder would want 16392 * 8200 * 3 * 2, about 806
    // million bytes.
    const Case cases[] = {
        {"no bytes", ""},
        {"not a JPEG", std::string(200, 'x')},
        {"cut inside the header", good.substr(0, scan / 2)},
        {"cut before the scan", good.substr(0, scan)},
        {"cut inside the scan", good.substr(0, scan + (good.size() - scan) / 2)},
        {"progressive cut inside its scans", progressive.substr(0, progressive.size() * 3 / 4)},
        {"huge baseline", huge(good)},
        {"huge progressive", huge(progressive)},
        // its whole-picture buffers (some 800 MB) were allocated before the data ran out
        {"progressive whose buffers fit no texture", huge(progressive, 16392, 8200)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Filled in advance with values a failed load must remove: the caller is promised an empty
        // buffer and a 0 x 0 size along with the -1, and no fatal error as with the other formats.
        Pixels pixels = {1, 2, 3};
        int width = -1;
        int height = -1;
        EXPECT_EQ(LoadJPEGBuffer(c.bytes.data(), c.bytes.size(), pixels, width, height), -1);
        EXPECT_TRUE(pixels.empty());
        EXPECT_EQ(width, 0);
        EXPECT_EQ(height, 0);
    }
}

TEST_F(JpegFiles, MissingEndMarkerAfterTheLastRowIsAccepted) {
    const std::string good = Jpeg({});
    // FF D9 is the end-of-image marker. Its two bytes follow the complete scan data, so removing
    // them costs no pixels, unlike the cut inside the scan that has to fail.
    ASSERT_EQ(good.substr(good.size() - 2), "\xff\xd9");
    const std::string cut = good.substr(0, good.size() - 2);
    Pixels pixels;
    int width = 0;
    int height = 0;
    ASSERT_EQ(LoadJPEGBuffer(cut.data(), cut.size(), pixels, width, height), 0);
    ExpectRGBA(pixels, width, height, Quadrants(), 4);
}

// ---- PCX

// A PCX header for an 8-bit single-plane picture.
std::string PcxHeader(uint32_t xmax, uint32_t ymax, uint32_t bytesPerLine) {
    std::string h(128, '\0');
    h[0] = 10;
    h[1] = 5;
    h[2] = 1;
    h[3] = 8;
    // PCX stores the last column and row, not a size, and the first ones stay at zero here.
    // PcxHeader(2, 1, 4) therefore describes a picture 3 wide and 2 high, in lines of 4 bytes.
    PutU16Little(h, 8, xmax);
    PutU16Little(h, 10, ymax);
    h[65] = 1;
    PutU16Little(h, 66, bytesPerLine);
    return h;
}

// Run-length codes a line of indexes the way PCX does: runs of up to 63, and any index of 192
// or more as a run of one.
std::string PcxLine(const std::vector<unsigned char>& line) {
    std::string out;
    for (size_t i = 0; i < line.size();) {
        size_t run = 1;
        // A run's length has six bits, so it stops at 63 and longer stretches become several runs.
        while (i + run < line.size() && line[i + run] == line[i] && run < 63) {
            ++run;
        }
        if (run > 1 || line[i] >= 192) {
            out += static_cast<char>(192 | run);
        }
        out += static_cast<char>(line[i]);
        // The sole place where `i` moves on; `run` is at least 1, so the loop ends.
        i += run;
    }
    return out;
}

std::string GrayPalette() {
    // The byte 0x0c marks the palette that follows, which makes 1 + 768 = 769 bytes for the end of
    // the file. Entry i is gray level i, so a looked-up value tells which entry was read.
    std::string palette = "\x0c";
    for (int i = 0; i < 256; ++i) {
        palette.append(3, static_cast<char>(i));
    }
    return palette;
}

class PcxFiles : public ImageFiles {};

TEST_F(PcxFiles, EncodedFileDecodesToItsPixels) {
    Write("in.ppm", PpmOf(TestPattern()));
    const std::string bytes =
        Encode({"convert", "in.ppm", "-type", "Palette", "pic.pcx"}, "pic.pcx");
    // The Palette type leaves the layout to the encoder. These two bytes confirm that it chose the
    // single-plane 8-bit form the test needs.
    ASSERT_EQ(bytes[3], 8);   // 8 bits per pixel
    ASSERT_EQ(bytes[65], 1);  // in one plane
    Pixels pixels;
    Pixels palette;
    int width = 0;
    int height = 0;
    LoadPCX("pic.pcx", &pixels, &palette, width, height);
    ExpectIndexed(pixels, palette, width, height, TestPattern());

    // Through the paletted and RGBA entry points, the extension in capitals.
    Write("PIC.PCX", bytes);
    pixels.clear();
    LoadPalettedImage("PIC.PCX", pixels, &palette, width, height);
    ExpectIndexed(pixels, palette, width, height, TestPattern());
    // `pixels` still holds 35 indexes here. The size check in ExpectRGBA wants 140 bytes, so the
    // loader has to replace the contents and not add to them.
    LoadRGBAImage("PIC.PCX", pixels, width, height);
    ExpectRGBA(pixels, width, height, Opaque(TestPattern()));
}

TEST_F(PcxFiles, LinePaddingIsSkippedAndRunsPastTheWidthAreDropped) {
    // 3 x 2 in lines of 4 bytes: the first line is one run of 5 (two pixels past the width, one
    // of them covering the padding byte); the second is three pixels and a padding byte.
    std::string bytes = PcxHeader(2, 1, 4);
    // 0xc5 is 192 + 5. The surplus of the run must end with its line: carried over, it would put a
    // 7 at the start of the second row, where 1 is expected.
    bytes += std::string("\xc5\x07", 2);
    bytes += std::string("\x01\x02\x03\x09", 4);
    Write("pad.pcx", bytes + GrayPalette());
    Pixels pixels;
    Pixels palette;
    int width = 0;
    int height = 0;
    LoadPCX("pad.pcx", &pixels, &palette, width, height);
    EXPECT_EQ(width, 3);
    EXPECT_EQ(height, 2);
    EXPECT_EQ(pixels, (Pixels{7, 7, 7, 1, 2, 3}));
    // Entry 200 starts at byte 600, so this also shows that the marker byte was left out of the
    // returned palette.
    EXPECT_EQ(palette[3 * 200], 200);
}

TEST_F(PcxFiles, SizeLimitsAndHeaderFields) {
    struct Case {
        const char* name;
        uint32_t xmax;
        uint32_t ymax;
        int patchAt;  // a header byte to spoil, or -1
        bool accepted;
    };
    const Case cases[] = {
        {"640 wide", 639, 0, -1, true},
        {"641 wide", 640, 0, -1, false},
        {"480 high", 0, 479, -1, true},
        {"481 high", 0, 480, -1, false},
        {"xmax 65535 (negative if read signed)", 65535, 0, -1, false},
        {"ymax 65535", 0, 65535, -1, false},
        {"manufacturer", 3, 3, 0, false},
        {"version", 3, 3, 1, false},
        {"encoding", 3, 3, 2, false},
        {"bits per pixel", 3, 3, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Unsigned 32-bit arithmetic, so 65535 gives 65536 and not 0. The line length in the
        // header keeps just the low sixteen bits, 0 in that case.
        const uint32_t width = c.xmax + 1;
        const uint32_t height = c.ymax + 1;
        std::string bytes = PcxHeader(c.xmax, c.ymax, width);
        if (c.patchAt >= 0) {
            // Flips one bit and so makes the field differ from its required value: manufacturer 10
            // becomes 74, and 8 bits per pixel become 72.
            bytes[c.patchAt] ^= 0x40;
        }
        // Pixel data is added for accepted sizes only. The others must still report "Bad pcx file"
        // and not "malformed", which shows that the header is judged before any pixels are read.
        if (c.accepted) {
            std::vector<unsigned char> line(width);
            for (uint32_t x = 0; x < width; ++x) {
                // Neighbouring indexes differ, so PcxLine finds no long runs, and many are 192 or
                // more and need a run of one. The last of 640 is 639 * 7 = 4473, which leaves 121
                // in a byte.
                line[x] = static_cast<unsigned char>(x * 7);
            }
            for (uint32_t y = 0; y < height; ++y) {
                bytes += PcxLine(line);
            }
        }
        Write("size.pcx", bytes + GrayPalette());
        Pixels pixels;
        int w = 0;
        int h = 0;
        if (c.accepted) {
            LoadPCX("size.pcx", &pixels, nullptr, w, h);
            EXPECT_EQ(static_cast<uint32_t>(w), width);
            EXPECT_EQ(static_cast<uint32_t>(h), height);
            ASSERT_EQ(pixels.size(), size_t(width) * height);
            EXPECT_EQ(pixels[pixels.size() - 1], static_cast<unsigned char>((width - 1) * 7));
        } else {
            EXPECT_EQ(test::ExpectFatal([&] { LoadPCX("size.pcx", &pixels, nullptr, w, h); }),
                      "Bad pcx file size.pcx");
        }
    }
}

TEST_F(PcxFiles, TruncatedOrLyingFilesAreMalformed) {
    Write("in.ppm", PpmOf(TestPattern()));
    const std::string bytes =
        Encode({"convert", "in.ppm", "-type", "Palette", "pic.pcx"}, "pic.pcx");
    const size_t pixelEnd = bytes.size() - 769;  // the palette is a marker and 768 bytes
    struct PcxCut {
        const char* name;
        size_t at;
        bool pixelsRunOut;  // also fatal when only the pixels are asked for
    };
    // The last cut keeps the pixels whole and drops the palette, so it is fatal just when a
    // palette is requested. Byte 129 is one past the header and leaves a first run without its
    // value.
    const PcxCut cuts[] = {{"empty", 0, true},
                           {"inside the header", 100, true},
                           {"header only", 128, true},
                           {"inside the first run", 129, true},
                           {"inside the pixels", 128 + (pixelEnd - 128) / 2, true},
                           {"no palette", pixelEnd, false}};
    for (const PcxCut& cut : cuts) {
        SCOPED_TRACE(cut.name);
        Write("cut.pcx", bytes.substr(0, cut.at));
        Pixels pixels;
        Pixels palette;
        int width = 0;
        int height = 0;
        EXPECT_EQ(test::ExpectFatal([&] { LoadPCX("cut.pcx", &pixels, &palette, width, height); }),
                  "PCX file cut.pcx was malformed");
        if (cut.pixelsRunOut) {
            EXPECT_EQ(
                test::ExpectFatal([&] { LoadPCX("cut.pcx", &pixels, nullptr, width, height); }),
                "PCX file cut.pcx was malformed");
        }
    }
    // A header that claims more lines than the file holds, and a file that is not there.
    std::string tall = bytes;
    // A last row of 479 means 480 lines, the tallest size accepted. The header check therefore
    // passes and the failure has to come from the data running out.
    PutU16Little(tall, 10, 479);
    Write("tall.pcx", tall);
    Pixels pixels;
    int width = 0;
    int height = 0;
    EXPECT_EQ(test::ExpectFatal([&] { LoadPCX("tall.pcx", &pixels, nullptr, width, height); }),
              "PCX file tall.pcx was malformed");
    EXPECT_EQ(test::ExpectFatal([&] { LoadPCX("none.pcx", &pixels, nullptr, width, height); }),
              "LoadPCX: Couldn't read none.pcx");
}

// ---- BMP

class BmpFiles : public ImageFiles {
protected:
    void SetUp() override {
        ImageFiles::SetUp();
        Write("in.ppm", PpmOf(TestPattern()));
    }
    // An uncompressed 8-bit BMP with a 40-byte information header.
    std::string Bmp3() {
        return Encode(
            {"convert", "in.ppm", "-type", "Palette", "-compress", "None", "BMP3:out.bmp"},
            "out.bmp");
    }
    // For files that must fail: it stores the bytes under `name` and returns the fatal message,
    // which contains that same name.
    std::string Load(const std::string& name, const std::string& bytes, Pixels& pixels,
                     Pixels& palette, int& width, int& height) {
        Write(name, bytes);
        return test::ExpectFatal([&] { LoadBMP(name, &pixels, &palette, width, height); });
    }
};

TEST_F(BmpFiles, EncodedFilesDecodeBottomRowFirst) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        uint32_t headerSize;
    };
    const Case cases[] = {
        {"information header",
         {"convert", "in.ppm", "-type", "Palette", "-compress", "None", "BMP3:out.bmp"},
         40},
        {"core header",
         {"convert", "in.ppm", "-type", "Palette", "-compress", "None", "BMP2:out.bmp"},
         12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = Encode(c.args, "out.bmp");
        // The information header follows a 14-byte file header and begins with its own size. That
        // size sets where the later fields are: bits per pixel is at 14 + 14 = 28 in the long form
        // and 14 + 10 = 24 in the core form.
        ASSERT_EQ(U32LittleAt(bytes, 14), c.headerSize);
        ASSERT_EQ(bytes[c.headerSize == 40 ? 28 : 24], 8);  // 8 bits per pixel
        Pixels pixels;
        Pixels palette;
        int width = 0;
        int height = 0;
        // 7 pixels a row, stored in rows of 8 bytes.
        LoadBMP("out.bmp", &pixels, &palette, width, height);
        ExpectIndexed(pixels, palette, width, height, TestPattern().Flipped());
    }
}

TEST_F(BmpFiles, TopDownFileComesBackBottomRowFirst) {
    // The same rows declared top row first: returned in reverse, which is the picture's own
    // top-down order.
    std::string bytes = Bmp3();
    // Offset 22 is the signed height. The rows themselves are not moved, so the file still has the
    // bottom row first while its header now says the opposite.
    PutU32Little(bytes, 22, static_cast<uint32_t>(-5));
    Write("down.bmp", bytes);
    Pixels pixels;
    Pixels palette;
    int width = 0;
    int height = 0;
    LoadBMP("down.bmp", &pixels, &palette, width, height);
    ExpectIndexed(pixels, palette, width, height, TestPattern());
}

TEST_F(BmpFiles, PaletteOfOnlyTheColoursUsedFitsASmallFile) {
    // Rebuilt with as many palette entries as there are indexes in use: a file much shorter
    // than a 256-entry palette.
    const std::string full = Bmp3();
    const uint32_t offset = U32LittleAt(full, 10);
    const std::string rows = full.substr(offset);
    // The count is the highest index plus one, because the palette must reach that entry even if
    // lower ones go unused. Row padding bytes are counted too, which can only make it larger.
    unsigned used = 0;
    for (unsigned char c : rows) {
        used = std::max(used, static_cast<unsigned>(c) + 1);
    }
    // 54 is the 14-byte file header plus the 40-byte information header, and a palette entry takes
    // 4 bytes. If the 20 colours use indexes 0 to 19, the file is 54 + 80 + 5 * 8 = 174 bytes.
    std::string bytes = full.substr(0, 54) + full.substr(54, used * 4) + rows;
    // The three fields that depend on the palette's length: file size, start of the pixels, and
    // number of colours. An old data offset would point past the shortened file.
    PutU32Little(bytes, 2, bytes.size());
    PutU32Little(bytes, 10, 54 + used * 4);
    PutU32Little(bytes, 46, used);
    // Makes sure the case is a real one: a loader that took 256 entries for granted would run out
    // of file here.
    ASSERT_LT(bytes.size(), 54u + 1024);
    Write("small.bmp", bytes);
    Pixels pixels;
    Pixels palette;
    int width = 0;
    int height = 0;
    LoadBMP("small.bmp", &pixels, &palette, width, height);
    ExpectIndexed(pixels, palette, width, height, TestPattern().Flipped());
}

TEST_F(BmpFiles, ZeroWidthGivesNoPixels) {
    // However many rows of nothing the header claims.
    std::string bytes = Bmp3();
    PutU32Little(bytes, 18, 0);
    // The greatest signed height. No width means no bytes are needed, so the file does not count
    // as truncated, and the claimed height is returned as it stands.
    PutU32Little(bytes, 22, 0x7fffffff);
    Write("empty.bmp", bytes);
    Pixels pixels = {1};
    int width = -1;
    int height = -1;
    LoadBMP("empty.bmp", &pixels, nullptr, width, height);
    EXPECT_TRUE(pixels.empty());
    EXPECT_EQ(width, 0);
    EXPECT_EQ(height, 0x7fffffff);
}

TEST_F(BmpFiles, WrongKindsAreFatal) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string message;
    };
    const std::string good = Bmp3();
    // Both helpers patch a fresh copy of the good file, so every patched case differs from it in a
    // single field.
    auto patched16 = [&](size_t at, uint32_t v) {
        std::string b = good;
        PutU16Little(b, at, v);
        return b;
    };
    auto patched32 = [&](size_t at, uint32_t v) {
        std::string b = good;
        PutU32Little(b, at, v);
        return b;
    };
    // Leaves out the "-compress None" of Bmp3, and the case below expects the result to be
    // run-length coded, method 1.
    const std::string rle =
        Encode({"convert", "in.ppm", "-type", "Palette", "BMP3:rle.bmp"}, "rle.bmp");
    const std::string trueColour =
        Encode({"convert", "in.ppm", "-type", "TrueColor", "BMP3:tc.bmp"}, "tc.bmp");
    // The value 0x4d43 is stored low byte first and reads "CM". The last case is refused as a size
    // and not taken as a top-down picture, because -2147483648 has no positive counterpart in 32
    // bits.
    const Case cases[] = {
        {"not BM", patched16(0, 0x4d43), "x.bmp is not a bmp file"},
        {"one byte", good.substr(0, 1), "x.bmp is not a bmp file"},
        {"header size 64", patched32(14, 64), "x.bmp had strange struct size"},
        {"two planes", patched16(26, 2), "x.bmp was not a single plane image"},
        {"24 bits per pixel", trueColour, "x.bmp was not an 8 bit image"},
        {"run-length coded", rle,
         "LoadBMP: x.bmp is compressed (method 1); only uncompressed images are read"},
        {"negative width", patched32(18, static_cast<uint32_t>(-7)),
         "LoadBMP: x.bmp has a bad size (-7 x 5)"},
        {"most negative height", patched32(22, 0x80000000u),
         "LoadBMP: x.bmp has a bad size (7 x -2147483648)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pixels pixels;
        Pixels palette;
        int width = 0;
        int height = 0;
        EXPECT_EQ(Load("x.bmp", c.bytes, pixels, palette, width, height), c.message);
    }
    Pixels pixels;
    int width = 0;
    int height = 0;
    EXPECT_EQ(test::ExpectFatal([&] { LoadBMP("none.bmp", &pixels, nullptr, width, height); }),
              "Couldn't read none.bmp");
}

TEST_F(BmpFiles, TruncatedOrLyingFilesAreFatal) {
    const std::string good = Bmp3();
    const uint32_t offset = U32LittleAt(good, 10);
    std::vector<std::pair<std::string, std::string>> cases = {
        {"file header only", good.substr(0, 14)},
        {"inside the information header", good.substr(0, 30)},
        {"inside the palette", good.substr(0, 54 + 500)},
        {"palette only", good.substr(0, offset)},
        {"inside the pixels", good.substr(0, offset + 10)},
        {"last byte missing", good.substr(0, good.size() - 1)},
    };
    std::string huge = good;
    // The product of the two sides is far beyond 32 bits, so a size computed in int would overflow
    // and could look small enough to fit the file.
    PutU32Little(huge, 18, 0x7fffffff);
    PutU32Little(huge, 22, 0x7fffffff);
    cases.emplace_back("2147483647 x 2147483647", huge);
    std::string hugeDown = huge;
    // Unlike the most negative height, this one can be negated, so it is a legal top-down size and
    // must fail for lack of data instead.
    PutU32Little(hugeDown, 22, static_cast<uint32_t>(-0x7fffffff));
    cases.emplace_back("2147483647 x -2147483647", hugeDown);
    std::string farOffset = good;
    PutU32Little(farOffset, 10, 0xffffffffu);
    cases.emplace_back("data offset past the end", farOffset);
    std::string core =
        Encode({"convert", "in.ppm", "-type", "Palette", "-compress", "None", "BMP2:core.bmp"},
               "core.bmp");
    // A core file has 14 + 12 = 26 bytes of headers, then 256 entries of 3 bytes. Byte 20 is
    // inside the header, and 26 + 700 falls short of the palette's 768 bytes.
    cases.emplace_back("core header cut", core.substr(0, 20));
    cases.emplace_back("core palette cut", core.substr(0, 26 + 700));
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        Pixels pixels;
        Pixels palette;
        int width = 0;
        int height = 0;
        EXPECT_EQ(Load("cut.bmp", bytes, pixels, palette, width, height),
                  "LoadBMP: cut.bmp is truncated");
    }
}

// ---- LBM

std::string Chunk(const char* id, const std::string& data) {
    // The stored length covers the data alone. An odd chunk gets a pad byte that is not counted:
    // "odd" is stored with length 3 but takes 8 + 3 + 1 = 12 bytes.
    std::string out = std::string(id, 4) + U32Big(data.size()) + data;
    if (data.size() % 2 != 0) {
        out += '\0';
    }
    return out;
}

std::string Form(const char* type, const std::string& chunks) {
    // The form's length counts the four bytes of its type and the chunks, but not "FORM" or the
    // length field itself, so the whole string is 8 bytes longer than the length says.
    return "FORM" + U32Big(4 + chunks.size()) + std::string(type, 4) + chunks;
}

std::string Bmhd(uint32_t width, uint32_t height, int compression) {
    // Builds the 20 bytes of a BMHD: size, position, then planes, masking, compression and padding
    // in bytes 8 to 11, and last the transparent index, aspect and page size.
    std::string h = U16Big(width) + U16Big(height) + U16Big(0) + U16Big(0);
    h += std::string{8, 0, static_cast<char>(compression), 0};
    // The braces give the two bytes 10 and 11. With parentheses the same text would mean ten
    // characters of value 11, and the header would be too long.
    h += U16Big(0) + std::string{10, 11} + U16Big(width) + U16Big(height);
    return h;
}

std::string Cmap(int entries) {
    std::string palette;
    for (int i = 0; i < entries; ++i) {
        // Three different formulas, so a mixed-up channel or entry shows: entry 4 is 4, 8, 251.
        // With 256 entries the middle value wraps in its byte, which does no harm to the tests
        // using it.
        palette += {static_cast<char>(i), static_cast<char>(2 * i), static_cast<char>(255 - i)};
    }
    return palette;
}

class LbmFiles : public ImageFiles {
protected:
    // Writes the bytes and loads them by their full path; returns the fatal message, if any.
    std::string Load(const std::string& bytes, Pixels* pixels, Pixels* palette, int& width,
                     int& height) {
        const std::string path = Write("pic.lbm", bytes);
        // With the guard in place a fatal error arrives as an exception that can be caught here.
        // An empty result means the load succeeded, so the helper serves good files as well as bad
        // ones.
        test::FatalErrorGuard guard;
        try {
            LoadLBM(path, pixels, palette, width, height);
        } catch (const test::FatalErrorThrown& e) {
            return e.what();
        }
        return std::string();
    }
    std::string Fatal(const std::string& bytes) {
        Pixels pixels;
        int width = 0;
        int height = 0;
        return Load(bytes, &pixels, nullptr, width, height);
    }
    // Must name the same file as Load writes, since the expected messages contain this path.
    std::string Path() const { return dir / "pic.lbm"; }
};

TEST_F(LbmFiles, PackedBodiesDecode) {
    // 3 x 2. Plain rows are padded to 4 bytes; coded rows mix a repeat, a literal and the
    // no-op control byte 128.
    struct Case {
        const char* name;
        int compression;
        std::string body;
    };
    // A control byte of 0xff repeats the next one 257 - 255 = 2 times, 0x80 does nothing, 0x00
    // copies one byte and 0x02 copies three. Both bodies thus give 5 5 6 and 7 8 9; the 0x63 bytes
    // are the plain rows' padding and must not appear.
    const Case cases[] = {
        {"plain", 0, std::string("\x05\x05\x06\x63\x07\x08\x09\x63", 8)},
        {"run-length", 1, std::string("\xff\x05\x80\x00\x06\x02\x07\x08\x09", 9)},
    };
    // A width of zero first, in both codings: an empty BODY is then complete, and the load must
    // clear the old pixel and still report the height.
    for (int compression : {0, 1}) {
        SCOPED_TRACE(compression);
        Pixels pixels = {1};
        int width = -1;
        int height = -1;
        const std::string empty =
            Form("PBM ", Chunk("BMHD", Bmhd(0, 2, compression)) + Chunk("BODY", ""));
        ASSERT_EQ(Load(empty, &pixels, nullptr, width, height), "");
        EXPECT_TRUE(pixels.empty());
        EXPECT_EQ(width, 0);
        EXPECT_EQ(height, 2);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The TINY chunk is of an unknown kind and odd length. The reader has to pass over its
        // data and pad byte to find BODY at the right place.
        const std::string bytes =
            Form("PBM ", Chunk("BMHD", Bmhd(3, 2, c.compression)) + Chunk("CMAP", Cmap(5)) +
                             Chunk("TINY", "odd") + Chunk("BODY", c.body));
        Pixels pixels;
        Pixels palette;
        int width = 0;
        int height = 0;
        ASSERT_EQ(Load(bytes, &pixels, &palette, width, height), "");
        EXPECT_EQ(width, 3);
        EXPECT_EQ(height, 2);
        EXPECT_EQ(pixels, (Pixels{5, 5, 6, 7, 8, 9}));
        ASSERT_EQ(palette.size(), 768u);
        EXPECT_EQ(palette[3 * 4 + 1], 8);
        EXPECT_EQ(palette[3 * 5], 0);  // entries past the CMAP are black
    }
}

TEST_F(LbmFiles, PalettedAndRGBAEntryPointsReadLbm) {
    const std::string bytes = Form("PBM ", Chunk("BMHD", Bmhd(2, 1, 0)) + Chunk("CMAP", Cmap(4)) +
                                               Chunk("BODY", std::string("\x03\x01", 2)));
    const std::string path = Write("PIC.LBM", bytes);
    Pixels pixels;
    int width = 0;
    int height = 0;
    LoadRGBAImage(path, pixels, width, height);
    // Indexes 3 and 1 looked up in Cmap: (3, 6, 252) and (1, 2, 254), with opaque alpha added.
    EXPECT_EQ(pixels, (Pixels{3, 6, 252, 255, 1, 2, 254, 255}));

    // Without a CMAP there is no palette to expand through.
    const std::string bare =
        Write("bare.lbm", Form("PBM ", Chunk("BMHD", Bmhd(2, 1, 0)) + Chunk("BODY", "ab")));
    EXPECT_EQ(test::ExpectFatal([&] { LoadRGBAImage(bare, pixels, width, height); }),
              "LoadRGBAImage: " + bare + " has no palette");
}

TEST_F(LbmFiles, MalformedFilesAreFatal) {
    // Declares 3 x 2 with run-length coding, so the bodies below are read as control bytes and
    // data.
    const std::string header = Chunk("BMHD", Bmhd(3, 2, 1));
    struct Case {
        const char* name;
        std::string bytes;
        std::string message;  // "%s" stands for the path
    };
    // Both width cases aim at a row of three pixels: 0x03 copies 3 + 1 = 4 bytes, and 0xfd repeats
    // one 257 - 253 = 4 times. Some of the expected messages end in a newline and some do not; the
    // comparison is exact.
    const Case cases[] = {
        {"no FORM", "FROM" + std::string(20, '\0'), "No FORM ID at start of file!\n"},
        {"too short for FORM", "FO", "No FORM ID at start of file!\n"},
        {"unknown form type", Form("ABCD", header), "Unrecognized form type: ABCD\n"},
        {"interlaced body", Form("ILBM", header + Chunk("BODY", std::string(12, '\0'))),
         "%s is an interlaced LBM, not packed"},
        {"literal past the width",
         Form("PBM ", header + Chunk("BODY", std::string("\x03\x01\x02\x03\x04", 5))),
         "Decompression exceeded width!\n"},
        {"repeat past the width",
         Form("PBM ", header + Chunk("BODY", std::string("\xfd\x01\x00\x00", 4))),
         "Decompression exceeded width!\n"},
        {"unknown compression",
         Form("PBM ", Chunk("BMHD", Bmhd(3, 2, 2)) + Chunk("BODY", std::string(8, '\0'))),
         "LoadLBM: %s uses unknown compression 2"},
        {"body before header", Form("PBM ", Chunk("BODY", std::string(8, '\0')) + header),
         "LoadLBM: %s has its BODY before its BMHD"},
        {"no header", Form("PBM ", Chunk("CMAP", Cmap(2))), "LoadLBM: %s has no BMHD"},
        {"no body", Form("PBM ", header), "LoadLBM: %s has no BODY"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string want = c.message;
        // The scratch path is known only at run time, so it is put in here. Messages without a
        // placeholder are compared as written.
        if (size_t at = want.find("%s"); at != std::string::npos) {
            want.replace(at, 2, Path());
        }
        EXPECT_EQ(Fatal(c.bytes), want);
    }
}

TEST_F(LbmFiles, TruncatedOrLyingFilesAreFatal) {
    // Decodes to two full rows: 0xfe repeats 5 three times, then 0x02 copies 7 8 9. Its length is
    // even, so Chunk adds no padding and the file's last byte is pixel data.
    const std::string body = std::string("\xfe\x05\x02\x07\x08\x09", 6);
    const std::string good =
        Form("PBM ", Chunk("BMHD", Bmhd(3, 2, 1)) + Chunk("CMAP", Cmap(5)) + Chunk("BODY", body));
    // Where the data of BODY begins. This works because BODY is the last chunk and has no pad
    // byte; the four bytes before it are the chunk's length.
    const size_t bodyData = good.size() - body.size();
    // The form header takes 12 bytes and a chunk header 8, so 16 stops between the id and length
    // of BMHD, and 30 falls inside its data, which runs from byte 20 to 39.
    std::vector<std::pair<std::string, std::string>> cases = {
        {"form header cut", good.substr(0, 10)},
        {"inside a chunk header", good.substr(0, 16)},
        {"inside the BMHD", good.substr(0, 30)},
        {"inside the BODY", good.substr(0, bodyData + 2)},
        {"last byte missing", good.substr(0, good.size() - 1)},
    };
    // A form length past the file's end.
    std::string longForm = good;
    // The correct value is the file size less 8, so this claims eight bytes that are not there.
    longForm.replace(4, 4, U32Big(good.size()));
    cases.emplace_back("form length past the end", longForm);
    // A chunk length past the form's end.
    std::string longChunk = good;
    longChunk.replace(bodyData - 4, 4, U32Big(1000));
    cases.emplace_back("chunk length past the end", longChunk);
    // A BMHD shorter than its fields.
    cases.emplace_back("short BMHD", Form("PBM ", Chunk("BMHD", Bmhd(3, 2, 1).substr(0, 12))));
    // Sizes that promise far more than the body holds: refused before allocating for them.
    cases.emplace_back("65535 x 65535 coded",
                       Form("PBM ", Chunk("BMHD", Bmhd(65535, 65535, 1)) + Chunk("BODY", body)));
    cases.emplace_back("65535 x 65535 plain",
                       Form("PBM ", Chunk("BMHD", Bmhd(65535, 65535, 0)) + Chunk("BODY", body)));
    cases.emplace_back("coded rows too few",
                       Form("PBM ", Chunk("BMHD", Bmhd(3, 5, 1)) + Chunk("BODY", body)));
    // Ten control bytes of 0x80 produce no pixels, so input length alone does not make a body
    // sufficient: the decoder must notice the end while it is still filling a row.
    cases.emplace_back(
        "coded rows run out",
        Form("PBM ", Chunk("BMHD", Bmhd(3, 5, 1)) + Chunk("BODY", std::string(10, '\x80'))));
    cases.emplace_back("partial chunk header", Form("PBM ", Chunk("BMHD", Bmhd(3, 2, 1)) + "BO"));
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Fatal(bytes), "LoadLBM: " + Path() + " is truncated");
    }
    // An odd form whose pad byte is the only thing missing is whole.
    const std::string odd =
        Form("PBM ", Chunk("BMHD", Bmhd(1, 1, 0)) + Chunk("BODY", std::string("\x04\x00", 2)) +
                         "CMAP" + U32Big(3) + "abc");
    ASSERT_EQ(odd.size() % 2, 1u);
    Pixels pixels;
    int width = 0;
    int height = 0;
    EXPECT_EQ(Load(odd, &pixels, nullptr, width, height), "");
    EXPECT_EQ(pixels, (Pixels{4}));
}

TEST_F(ImageFiles, UnknownExtensionIsFatal) {
    Pixels pixels;
    int width = 0;
    int height = 0;
    // Neither file has been written, yet the message is about the extension and not a missing
    // file, so the name has to be judged before anything is read.
    EXPECT_EQ(
        test::ExpectFatal([&] { LoadPalettedImage("pic.png", pixels, nullptr, width, height); }),
        "pic.png doesn't have a known image extension");
    EXPECT_EQ(test::ExpectFatal([&] { LoadRGBAImage("pic", pixels, width, height); }),
              "pic doesn't have a known image extension");
}

// A picture wider or taller than MAX_IMAGE_SIDE is refused from its header, before its pixels
// are allocated: a warning names the file and the image comes back empty, as a missing one.
TEST_F(ImageFiles, PicturesBeyondTheSizeBoundAreSkippedWithAWarning) {
    auto tgaRows = [](int width, int height) {
        return TgaHeader(2, width, height, 24) + std::string(static_cast<size_t>(width) * height * 3, '\x40');
    };
    // 16385 x 16385 of one colour in runs of 128: an 8 MB file whose pixels take a gigabyte
    auto tgaRuns = [](int side) {
        // Rounds up so that the last pixel is covered: 16385 * 16385 = 268,468,225 pixels need
        // 2,097,409 packets. The data is complete, so the refusal cannot be put down to
        // truncation.
        const size_t packets = (static_cast<size_t>(side) * side + 127) / 128;
        std::string bytes = TgaHeader(10, side, side, 24);
        for (size_t i = 0; i < packets; ++i) {
            bytes += std::string("\xff\x01\x02\x03", 4);
        }
        return bytes;
    };
    auto bmp = [](int width, int height) {
        // BMP rows are rounded up to a multiple of 4 bytes: a width of 1 takes 4 and a width of
        // 9000 stays as it is.
        const size_t row = (static_cast<size_t>(width) + 3) & ~size_t{3};
        std::string bytes(14 + 40 + 1024, '\0');
        bytes[0] = 'B';
        bytes[1] = 'M';
        PutU32Little(bytes, 10, 14 + 40 + 1024);
        PutU32Little(bytes, 14, 40);
        PutU32Little(bytes, 18, static_cast<uint32_t>(width));
        PutU32Little(bytes, 22, static_cast<uint32_t>(height));
        PutU16Little(bytes, 26, 1);
        PutU16Little(bytes, 28, 8);
        return bytes + std::string(row * static_cast<size_t>(height), '\x01');
    };
    auto lbm = [](int width, int height) {
        // Plain LBM rows are padded to an even number of bytes. Like the other builders, this one
        // supplies the whole body, because a short one would be reported as truncated before the
        // size warning.
        const size_t row = (static_cast<size_t>(width) + 1) & ~size_t{1};
        return Form("PBM ", Chunk("BMHD", Bmhd(width, height, 0)) + Chunk("CMAP", Cmap(256)) +
                                Chunk("BODY", std::string(row * static_cast<size_t>(height), '\x02')));
    };
    struct Case {
        const char* name;
        std::string file;
        std::string bytes;
        int width;   // of the picture when it is read, 0 when it is refused
        int height;
        std::string warning;
    };
    const std::string tooLarge = " pixels, more than the 8192 x 8192 an image may have; skipped\n";
    // The bound is tested on each side separately: 8192 passes and 8193 does not, even when the
    // other side is 1 and the pixel count is small.
    const Case cases[] = {
        {"TGA as wide as allowed", "wide.tga", tgaRows(8192, 1), 8192, 1, ""},
        {"TGA one pixel wider", "wider.tga", tgaRows(8193, 1), 0, 0, "WARNING: wider.tga is 8193 x 1" + tooLarge},
        {"TGA too tall", "tall.tga", tgaRows(1, 8193), 0, 0, "WARNING: tall.tga is 1 x 8193" + tooLarge},
        {"run-length TGA of a gigabyte", "runs.tga", tgaRuns(16385), 0, 0,
         "WARNING: runs.tga is 16385 x 16385" + tooLarge},
        {"BMP too wide", "wide.bmp", bmp(9000, 2), 0, 0, "WARNING: wide.bmp is 9000 x 2" + tooLarge},
        {"BMP as tall as allowed", "tall.bmp", bmp(1, 8192), 1, 8192, ""},
        {"LBM too tall", "tall.lbm", lbm(2, 9000), 0, 0, "WARNING: " + (dir / "tall.lbm") + " is 2 x 9000" + tooLarge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Write(c.file, c.bytes);
        test::MessageCapture messages;
        // Old contents and sizes of -1 show that a refused picture really is cleared to 0 x 0 and
        // not just left alone.
        Pixels pixels = {1, 2, 3};
        int width = -1;
        int height = -1;
        // LBM files are loaded by full path, the others by their name in the search directory. The
        // warning repeats whichever was passed in, which is why the LBM case expects the path.
        LoadRGBAImage(c.file.size() > 4 && c.file.substr(c.file.size() - 3) == "lbm" ? path : c.file, pixels,
                      width, height);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
        EXPECT_EQ(pixels.size(), static_cast<size_t>(c.width) * c.height * 4);
        // The accepted pictures expect an empty text, so a warning for a picture at the limit
        // would fail here too.
        EXPECT_EQ(messages.text(), c.warning);
    }
}

TEST_F(JpegFiles, PicturesBeyondTheSizeBoundAreRefusedFromTheirHeader) {
    std::string bytes = Jpeg({});
    const size_t frame = bytes.find("\xff\xc0");
    ASSERT_NE(frame, std::string::npos);
    // Height comes first in the frame header, so this sets 8193 rows and leaves the source's width
    // of 16. The warning gives the width first.
    bytes.replace(frame + 5, 4, U16Big(8193) + U16Big(16));
    test::MessageCapture messages;
    Pixels pixels;
    int width = -1;
    int height = -1;
    // The last argument is the name used in the warning. The data comes from the buffer, so no
    // such file has to exist.
    EXPECT_EQ(LoadJPEGBuffer(bytes.data(), bytes.size(), pixels, width, height, "textures/big.jpg"), -1);
    EXPECT_TRUE(pixels.empty());
    EXPECT_EQ(messages.text(),
              "WARNING: textures/big.jpg is 16 x 8193 pixels, more than the 8192 x 8192 an image may have; skipped\n");
}

}  // namespace
}  // namespace korvex
