/*
 * Checks how FindShaderInfo completes a shader record from its images: pixels, size, colours,
 * texture size and flat texel. A test writes images into the scratch directory, may define
 * "textures/t" through a script, and then looks a name up, which is the step that loads images.
 * The shader table, tokenizer and virtual file system are global, so table-driven tests reset them
 * and register the directory again for each case; otherwise a lookup would return the record
 * finished earlier. The last test calls ReadImageFile directly to compare the working directory
 * with the virtual file system.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "common/messages.h"
#include "common/shaders.h"
#include "common/tokenizer.h"
#include "common/vfs.h"
#include "tests/support/guards.h"
#include "tests/support/run_korvex.h"

namespace korvex {
namespace {

// A clean shader table and file system, with `dir` as the only search directory. Images are
// made with ImageMagick at test time: flat colours give colours and flat texels known by hand.
class ShaderImages : public ::testing::Test {
protected:
    void SetUp() override {
        Reset();
        VfsAddDirectory(dir.path().string());
    }
    void TearDown() override { Reset(); }
    // Static and apart from SetUp so that table-driven tests can call it between cases. It also
    // drops the search directory, which they must add again, and leaves the files in `dir` alone.
    static void Reset() {
        ResetShaderInfo();
        ResetTokenizer();
        ResetVfs();
    }
    // Writes `relative` (TGA or JPEG by its extension) as a flat image of `size` ("WxH").
    void Image(const std::string& relative, const std::string& size, const std::string& colour) const {
        // The empty write creates the directories on the way, which convert would not do; convert
        // then overwrites the file. TrueColor keeps a grey image from being stored with a single
        // channel.
        dir.Write(relative, "");
        test::RunResult r = test::RunProgram({"convert", "-size", size, "xc:" + colour, "-type",
                                              "TrueColor", dir / relative});
        ASSERT_EQ(r.status, 0) << r.output;
    }
    // Parses the shader "textures/t" with `body` (not yet looked up).
    void Define(const std::string& body) const {
        dir.Write("scripts/t.shader", "textures/t\n{\n" + body + "\n}\n");
        ParseShaderScript("scripts/t.shader");
    }
    test::ScratchDir dir;
};

void ExpectVec(const Vec3& v, float x, float y, float z) {
    EXPECT_FLOAT_EQ(v.x, x);
    EXPECT_FLOAT_EQ(v.y, y);
    EXPECT_FLOAT_EQ(v.z, z);
}

// Averages are on the 0 to 255 scale of the texels, unlike `color`, whose largest component is
// scaled to 1.
void ExpectAverage(const ShaderInfo& si, float r, float g, float b, float a) {
    EXPECT_FLOAT_EQ(si.averageColor[0], r);
    EXPECT_FLOAT_EQ(si.averageColor[1], g);
    EXPECT_FLOAT_EQ(si.averageColor[2], b);
    EXPECT_FLOAT_EQ(si.averageColor[3], a);
}

TEST_F(ShaderImages, FlatImageGivesSizeColoursAndFlatTexel) {
    Image("textures/flat.tga", "8x4", "rgb(51,102,204)");
    test::MessageCapture messages;
    const ShaderInfo* si = FindShaderInfo("textures/flat");
    EXPECT_EQ(messages.text().find("WARNING"), std::string::npos);
    EXPECT_EQ(si->imageWidth, 8);
    EXPECT_EQ(si->imageHeight, 4);
    ASSERT_EQ(si->pixels.size(), 8u * 4u * 4u);
    EXPECT_EQ(si->pixels[0], 51);
    EXPECT_EQ(si->pixels[3], 255);
    // The average (51,102,204) divided by its largest component, 204, gives 0.25, 0.5 and 1.
    ExpectVec(si->color, 0.25f, 0.5f, 1.0f);
    ExpectAverage(*si, 51, 102, 204, 255);
    EXPECT_EQ(si->textureWidth, 8);
    EXPECT_EQ(si->textureHeight, 4);
    EXPECT_EQ(si->globalTexture, 0);
    // every texel is near the average, so the last one walked wins
    EXPECT_FLOAT_EQ(si->flatST[0], 7.0f / 8);
    EXPECT_FLOAT_EQ(si->flatST[1], 3.0f / 4);
}

TEST_F(ShaderImages, ColoursAverageEveryTexel) {
    dir.Write("textures/two.tga", "");
    // Both 2x1 pieces are joined side by side into a 4x1 image, so red and blue cover half each
    // and average to 255 / 2 = 127.5.
    test::RunResult r = test::RunProgram({"convert", "-size", "2x1", "xc:red", "xc:blue", "+append",
                                          "-type", "TrueColor", dir / "textures/two.tga"});
    ASSERT_EQ(r.status, 0) << r.output;
    const ShaderInfo* si = FindShaderInfo("textures/two");
    EXPECT_EQ(si->imageWidth, 4);
    ExpectAverage(*si, 127.5f, 0, 127.5f, 255);
    ExpectVec(si->color, 1, 0, 1);
}

TEST_F(ShaderImages, ShaderImageIsTheFirstOneFound) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> images;  // path, size
        std::string body;
        int width;
    };
    // Where a case has two candidate files their widths differ, so the width of the loaded image
    // tells which one was picked.
    const Case cases[] = {
        {"name.tga", {{"textures/t.tga", "5x5"}}, "", 5},
        {"upper-case extension", {{"textures/t.TGA", "2x2"}}, "", 2},
        {"jpg alternative", {{"textures/t.jpg", "4x4"}}, "", 4},
        {"editor image before the name", {{"textures/ed.tga", "3x3"}, {"textures/t.tga", "5x5"}},
         "hux_editorimage textures/ed", 3},
        {"editor image as jpg", {{"textures/ed.jpg", "6x2"}}, "hux_editorimage textures/ed.tga", 6},
        {"missing editor image falls back to the name", {{"textures/t.tga", "7x7"}},
         "hux_editorimage textures/absent", 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        std::filesystem::remove_all(dir / "textures");
        VfsAddDirectory(dir.path().string());
        for (const auto& [path, size] : c.images) {
            Image(path, size, "rgb(0,255,0)");
        }
        Define(c.body);
        test::MessageCapture messages;
        const ShaderInfo* si = FindShaderInfo("textures/t");
        EXPECT_EQ(si->imageWidth, c.width);
        EXPECT_EQ(messages.text().find("WARNING"), std::string::npos);
        EXPECT_NEAR(si->averageColor[1], 255, 2);  // JPEG may round a little
        EXPECT_NEAR(si->averageColor[0], 0, 2);
    }
}

TEST_F(ShaderImages, LightImageGivesTheColoursShaderImageThePixels) {
    // The two images differ in size and colour, which shows what came from where: red colours from
    // the light image, a 4x4 blue pixel block from the shader image.
    Image("textures/glow.tga", "2x2", "rgb(255,0,0)");
    Image("textures/t.tga", "4x4", "rgb(0,0,255)");
    Define("korvex_lightimage textures/glow");
    const ShaderInfo* si = FindShaderInfo("textures/t");
    ExpectVec(si->color, 1, 0, 0);
    ExpectAverage(*si, 255, 0, 0, 255);
    EXPECT_EQ(si->imageWidth, 4);
    ASSERT_EQ(si->pixels.size(), 64u);
    EXPECT_EQ(si->pixels[2], 255);
    EXPECT_EQ(si->pixels[0], 0);
}

TEST_F(ShaderImages, MissingImageGetsTheWhiteSubstitute) {
    struct Case {
        const char* name;
        std::string shader;
        std::string body;
        bool warns;
        int globalTexture;
        int textureWidth;
    };
    const Case cases[] = {
        {"plain name", "textures/t", "", true, 1, 64},
        {"noshader is expected to have none", "noshader", "", false, 1, 64},
        {"a texture size keeps the texture local", "textures/t", "korvex_textureSize 32 16", true, 0, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        VfsAddDirectory(dir.path().string());
        Define(c.body);
        test::MessageCapture messages;
        const ShaderInfo* si = FindShaderInfo(c.shader);
        const std::string warning = "WARNING: Couldn't find image for shader " + c.shader + "\n";
        EXPECT_EQ(messages.text().find(warning) != std::string::npos, c.warns) << messages.text();
        // The substitute is 64x64 even where the script gives 32x16; the script's size goes to the
        // texture size and not to the image.
        EXPECT_EQ(si->imageWidth, 64);
        EXPECT_EQ(si->imageHeight, 64);
        ASSERT_EQ(si->pixels.size(), 64u * 64u * 4u);
        for (unsigned char byte : si->pixels) {
            ASSERT_EQ(byte, 255);
        }
        EXPECT_EQ(si->globalTexture, c.globalTexture);
        ExpectVec(si->color, 1, 1, 1);
        EXPECT_EQ(si->textureWidth, c.textureWidth);
        // The substitute is white in its pixels and in `color`, but the averages are left at zero.
        ExpectAverage(*si, 0, 0, 0, 0);
    }
}

TEST_F(ShaderImages, SubstituteWithoutTextureSizeCompletesAt64) {
    const ShaderInfo* si = FindShaderInfo("textures/nothing");
    EXPECT_EQ(si->textureWidth, 64);
    EXPECT_EQ(si->textureHeight, 64);
    EXPECT_FLOAT_EQ(si->flatST[0], 63.0f / 64);
    EXPECT_FLOAT_EQ(si->flatST[1], 63.0f / 64);
}

// Settled: an explicit "korvex_lightrgb" wins over what the images would give.
TEST_F(ShaderImages, ScriptColourWinsOverTheImages) {
    struct Case {
        const char* name;
        bool shaderImage;
        bool lightImage;
    };
    const Case cases[] = {
        {"no image", false, false},
        {"shader image", true, false},
        {"light image", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        std::filesystem::remove_all(dir / "textures");
        VfsAddDirectory(dir.path().string());
        if (c.shaderImage) {
            Image("textures/t.tga", "2x2", "rgb(0,0,255)");
        }
        if (c.lightImage) {
            Image("textures/glow.tga", "2x2", "rgb(0,255,0)");
        }
        // The script colour is scaled by its largest component, 0.5, so 0.5 0.25 0 becomes 1, 0.5,
        // 0.
        Define(std::string("korvex_lightrgb 0.5 0.25 0") + (c.lightImage ? "\nkorvex_lightimage textures/glow" : ""));
        test::MessageCapture messages;
        const ShaderInfo* si = FindShaderInfo("textures/t");
        ExpectVec(si->color, 1, 0.5f, 0);
        // The script wins for `color` alone. The averages still come from the images, and from the
        // light image when both exist.
        if (c.lightImage) {
            ExpectAverage(*si, 0, 255, 0, 255);
        } else if (c.shaderImage) {
            ExpectAverage(*si, 0, 0, 255, 255);
        }
    }
}

TEST_F(ShaderImages, LightRGBIsScaledToItsLargestComponent) {
    // There is no largest component to divide by, so black becomes white. The record is read
    // without a lookup, since the scaling is done while the script is parsed.
    Define("korvex_lightrgb 0 0 0");
    EXPECT_EQ(shaderInfo[0].colorFromScript, 1);
    ExpectVec(shaderInfo[0].color, 1, 1, 1);
}

TEST_F(ShaderImages, TerrainTextureRepeatsEveryHalfTextureSize) {
    struct Case {
        const char* name;
        std::string body;
        float s, t;
    };
    // Without a tcGen of its own a terrain texture gets vectors of 2 / size: 2 / 256 is 1 / 128
    // for the image, and 2 / 128 is 1 / 64 for the given height. The given width of 0 yields 0.
    const Case cases[] = {
        {"from the image", "korvex_terrain", 1.0f / 128, 1.0f / 128},
        {"own tcGen kept", "korvex_terrain\nkorvex_tcGen vector ( 2 0 0 ) ( 0 3 0 )", 2, 3},
        {"only a height given: no division by zero", "korvex_terrain\nkorvex_textureSize 0 128", 0, 1.0f / 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        VfsAddDirectory(dir.path().string());
        Image("textures/t.tga", "256x256", "rgb(90,90,90)");
        Define(c.body);
        const ShaderInfo* si = FindShaderInfo("textures/t");
        EXPECT_EQ(si->tcGen, 1);
        ExpectVec(si->tcGenVecs[0], c.s, 0, 0);
        ExpectVec(si->tcGenVecs[1], 0, c.t, 0);
    }
}

TEST_F(ShaderImages, GivenTextureSizeStopsCompletion) {
    Image("textures/t.tga", "256x256", "rgb(90,90,90)");
    // With both sizes given the completion step is skipped, so unlike above the terrain vectors
    // are not made and the flat texel stays at 0. The image itself is still loaded.
    Define("korvex_terrain\nkorvex_textureSize 100 50");
    const ShaderInfo* si = FindShaderInfo("textures/t");
    EXPECT_EQ(si->textureWidth, 100);
    EXPECT_EQ(si->textureHeight, 50);
    EXPECT_EQ(si->tcGen, 0);
    EXPECT_FLOAT_EQ(si->flatST[0], 0);
    EXPECT_EQ(si->imageWidth, 256);
}

TEST_F(ShaderImages, NormalMapIsLoaded) {
    Image("textures/t.tga", "2x2", "rgb(9,9,9)");
    Image("textures/t_n.tga", "4x2", "rgb(127,127,255)");
    Define("korvex_normalimage textures/t_n");
    test::MessageCapture messages;
    // `verbose` is global, so the old value is put back right after the lookup, before an ASSERT
    // can leave the test.
    const bool verboseBefore = verbose;
    verbose = true;
    const ShaderInfo* si = FindShaderInfo("textures/t");
    verbose = verboseBefore;
    EXPECT_EQ(si->normalWidth, 4);
    EXPECT_EQ(si->normalHeight, 2);
    ASSERT_EQ(si->normalPixels.size(), 32u);
    EXPECT_EQ(si->normalPixels[2], 255);
    EXPECT_NE(messages.text().find("Shader textures/t has\n    NM textures/t_n.tga\n"), std::string::npos);
}

// An image that decodes to no texels counts as missing rather than leaving a shader whose images
// look unloaded and whose average divides by zero.
TEST_F(ShaderImages, UndecodableImagesCountAsMissing) {
    struct Case {
        const char* name;
        std::string path;
        std::string bytes;
    };
    // The length is passed because the header begins with a zero byte, at which a plain C string
    // would end.
    const std::string emptyTga("\0\0\2\0\0\0\0\0\0\0\0\0\0\0\4\0\x18\0", 18);  // 0 x 4, 24 bits
    const Case cases[] = {
        {"not a JPEG", "textures/t.jpg", "this is not a picture"},
        {"TGA without texels", "textures/t.tga", emptyTga},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        std::filesystem::remove_all(dir / "textures");
        VfsAddDirectory(dir.path().string());
        dir.Write(c.path, c.bytes);
        test::MessageCapture messages;
        const ShaderInfo* si = FindShaderInfo("textures/t");
        EXPECT_NE(messages.text().find("WARNING: Couldn't find image for shader textures/t\n"),
                  std::string::npos);
        EXPECT_EQ(si->imageWidth, 64);
        ExpectVec(si->color, 1, 1, 1);
        EXPECT_FALSE(std::isnan(si->averageColor[0]));
    }
}

// Restores the working directory when the test ends.
class CurrentDirectoryGuard {
public:
    // The old directory is saved by the initializer before the body changes it. The working
    // directory belongs to the whole process, so later tests depend on its return.
    explicit CurrentDirectoryGuard(const std::filesystem::path& to) : before_(std::filesystem::current_path()) {
        std::filesystem::current_path(to);
    }
    ~CurrentDirectoryGuard() { std::filesystem::current_path(before_); }

private:
    std::filesystem::path before_;
};

TEST_F(ShaderImages, ReadImageFilePrefersPlainFilesThenTriesJpg) {
    test::ScratchDir work;
    work.Write("textures/a.tga", "plain");
    dir.Write("textures/a.tga", "from the file system");
    dir.Write("textures/b.jpg", "jpeg bytes");
    // Declared after `work` and so destroyed before it: the process has left the directory by the
    // time `work` is destroyed.
    CurrentDirectoryGuard inWork(work.path());

    std::vector<char> bytes;
    bool isJpeg = true;
    std::string path = "textures/a.tga";
    EXPECT_EQ(ReadImageFile(path, bytes, isJpeg), 5);
    // Building the string from the pointer alone needs a zero byte after the contents, which the
    // returned 5 does not count.
    EXPECT_EQ(std::string(bytes.data()), "plain");
    EXPECT_FALSE(isJpeg);

    // Neither place holds b.tga, so the extension is replaced and the path is rewritten in place
    // for the caller.
    path = "textures/b.tga";
    EXPECT_EQ(ReadImageFile(path, bytes, isJpeg), 10);
    EXPECT_EQ(path, "textures/b.jpg");
    EXPECT_TRUE(isJpeg);

    // After this failure the path still carries the last name tried, and the ten bytes of the
    // previous read are cleared.
    path = "textures/c.tga";
    EXPECT_EQ(ReadImageFile(path, bytes, isJpeg), -1);
    EXPECT_EQ(path, "textures/c.jpg");
    EXPECT_TRUE(bytes.empty());

    // too short to have an extension to replace
    path = "ab";
    EXPECT_EQ(ReadImageFile(path, bytes, isJpeg), -1);
    EXPECT_EQ(path, "ab");
}

}  // namespace
}  // namespace korvex
