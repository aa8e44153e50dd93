/*
 * Runs shader scripts and name lookups against the global table shaderInfo and checks the records
 * they leave. A script is written into a scratch directory that the file system searches,
 * ParseShaderScript or ReadShaderScripts turns its text into records, and FindShaderInfo returns
 * the record for a name or adds a default one when no script defined it. The table and the search
 * directories are shared by the whole process, so tests that need an empty table again halfway
 * through reset the state and register their directory once more.
 */
#include "common/shaders.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>
#include <string>

#include "common/messages.h"
#include "common/surface_parms.h"
#include "common/tokenizer.h"
#include "common/vfs.h"
#include "tests/support/archive.h"
#include "tests/support/global_state.h"
#include "tests/support/guards.h"
#include "tests/support/run_korvex.h"

namespace korvex {
namespace {

// A clean shader table, tokenizer and file system for each test, with `dir` as the only search
// directory. Lookups of names without images print their warning; tests that care capture it.
class Shaders : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so this is constructed again every time and
    // is in place before SetUp registers the directory.
    test::CleanGlobalState clean;
    void SetUp() override { VfsAddDirectory(dir.path().string()); }
    // Writes scripts/<name>.shader.
    void Script(const std::string& name, const std::string& text) const {
        // Writing a name a second time replaces the script, which lets the table-driven tests
        // reuse one file for all their cases.
        dir.Write("scripts/" + name + ".shader", text);
    }
    // Parses one shader "textures/t" with the given body and returns its record.
    const ShaderInfo& ParseOne(const std::string& body) const {
        Script("one", "textures/t\n{\n" + body + "\n}\n");
        ParseShaderScript("scripts/one.shader");
        EXPECT_EQ(shaderInfo.size(), 1u);
        return shaderInfo.front();
    }
    test::ScratchDir dir;
};

// EXPECT_FLOAT_EQ allows a difference of four representable steps, which is next to nothing around
// zero. Sun directions come from sines and cosines that leave a tiny remainder where zero is
// meant, so they are compared with EXPECT_NEAR instead.
void ExpectVec(const Vec3& v, float x, float y, float z) {
    EXPECT_FLOAT_EQ(v.x, x);
    EXPECT_FLOAT_EQ(v.y, y);
    EXPECT_FLOAT_EQ(v.z, z);
}

TEST_F(Shaders, NewRecordsHaveTheirDefaults) {
    const ShaderInfo* si = NewShaderInfo("textures/x");
    EXPECT_EQ(si->name, "textures/x");
    EXPECT_EQ(si->contentFlags, CONTENTS_SOLID);
    EXPECT_EQ(si->surfaceFlags, 0);
    // Stored as a fraction, while korvex_backsplash takes a percentage: 10 in a script becomes
    // 0.1, so this default corresponds to 5.
    EXPECT_FLOAT_EQ(si->backsplashFraction, 0.05f);
    EXPECT_FLOAT_EQ(si->backsplashDistance, 23.0f);
    EXPECT_FLOAT_EQ(si->bounceScale, 1.0f);
    EXPECT_FLOAT_EQ(si->vertexScale, 1.0f);
    // This field and noVertexShadows describe one switch from both sides and must stay opposite.
    // The two vertex shadow directives therefore each set both.
    EXPECT_EQ(si->vertexShadows, 1);
    EXPECT_EQ(si->noVertexShadows, 0);
    // NewShaderInfo only adds the record. Image size and pixels are filled in by FindShaderInfo.
    EXPECT_EQ(si->imageWidth, 0);
    EXPECT_TRUE(si->pixels.empty());
}

TEST_F(Shaders, DirectivesSetTheirFields) {
    struct Case {
        const char* name;
        std::string body;
        std::function<void(const ShaderInfo&)> check;
    };
    // Flags are bits that add up: sky is 0x4 and nodraw 0x80, so both on one line give 0x84. Where
    // a body names both and the result is 0x4, nodraw was passed over, as after an unknown word or
    // inside a stage block.
    const Case cases[] = {
        {"nonsolid", "surfaceparm nonsolid",
         [](const ShaderInfo& si) {
             // A record starts with content bit 1, solid. nonsolid clears it and sets a surface
             // bit instead.
             EXPECT_EQ(si.contentFlags, 0);
             EXPECT_EQ(si.surfaceFlags, 0x4000);
         }},
        {"lava then detail", "surfaceparm lava\nsurfaceparm detail",
         [](const ShaderInfo& si) { EXPECT_EQ(si.contentFlags, 0x8000008); }},
        {"autosprite2 after water leaves detail only",
         "surfaceparm water\nsurfaceparm trans\ndeformVertexes autosprite2",
         [](const ShaderInfo& si) {
             // The water bit is dropped again and only 0x8000000 is left, the bit that
             // "surfaceparm detail" adds to lava's 0x8 in the case above. The order in the script
             // matters, as the deform clears what was set before it.
             EXPECT_EQ(si.contentFlags, 0x8000000);
             EXPECT_EQ(si.noClip, 1);
             EXPECT_EQ(si.autosprite, 1);
             EXPECT_EQ(si.noTJunc, 1);
         }},
        {"other deforms change nothing", "deformVertexes wave 100 sin 0 1 0 1",
         [](const ShaderInfo& si) {
             EXPECT_EQ(si.contentFlags, 1);
             EXPECT_EQ(si.autosprite, 0);
         }},
        {"ivector takes reciprocals, zero stays zero", "korvex_tcGen ivector ( 256 0 0 ) ( 0 128 0 )",
         [](const ShaderInfo& si) {
             EXPECT_EQ(si.tcGen, 1);
             ExpectVec(si.tcGenVecs[0], 1.0f / 256, 0, 0);
             ExpectVec(si.tcGenVecs[1], 0, 1.0f / 128, 0);
         }},
        {"vector as given", "korvex_tcGen vector ( 0.5 0 -1 ) ( 0 2 0 )",
         [](const ShaderInfo& si) {
             ExpectVec(si.tcGenVecs[0], 0.5f, 0, -1);
             ExpectVec(si.tcGenVecs[1], 0, 2, 0);
         }},
        {"unknown tcGen method: vectors unread, next line still parsed",
         "korvex_tcGen bogus ( 1 2 3 ) ( 4 5 6 )\nsurfaceparm sky",
         [](const ShaderInfo& si) {
             // The directive itself turns tcGen on, not a known method, so code that reads tcGen
             // can meet two zero vectors.
             EXPECT_EQ(si.tcGen, 1);
             ExpectVec(si.tcGenVecs[0], 0, 0, 0);
             ExpectVec(si.tcGenVecs[1], 0, 0, 0);
             EXPECT_EQ(si.surfaceFlags, 0x4);
         }},
        {"lightmap axis ignores case", "korvex_lightmapAxis Y",
         [](const ShaderInfo& si) { ExpectVec(si.lightmapAxis, 0, 1, 0); }},
        {"bad lightmap axis is zero", "korvex_lightmapAxis x\nkorvex_lightmapAxis w",
         [](const ShaderInfo& si) { ExpectVec(si.lightmapAxis, 0, 0, 0); }},
        {"terrain", "korvex_terrain",
         [](const ShaderInfo& si) {
             // Six switches added up: with each at 0 or 1, a total of 6 means that all are on. The
             // longer sum for the plain switches below works the same way.
             EXPECT_EQ(si.terrain + si.indexed + si.forceMeta + si.noClip + si.noTJunc + si.nonPlanar, 6);
             EXPECT_FLOAT_EQ(si.shadeAngle, 179.0f);
             ExpectVec(si.lightmapAxis, 0, 0, 1);
             EXPECT_EQ(si.tcGen, 0);
         }},
        {"sun: unit colour times intensity, direction from angles", "korvex_sun 3 0 4 100 90 0",
         [](const ShaderInfo& si) {
             // The colour (3, 0, 4) has length 5, so it becomes (0.6, 0, 0.8) and then (60, 0, 80)
             // at intensity 100. The last two numbers are a heading and an elevation in degrees:
             // heading 90 at elevation 0 points along +y, and elevation 90 in the next case points
             // along +z.
             ExpectVec(si.sunColor, 60, 0, 80);
             EXPECT_NEAR(si.sunDirection.x, 0, 1e-6);
             EXPECT_NEAR(si.sunDirection.y, 1, 1e-6);
             EXPECT_NEAR(si.sunDirection.z, 0, 1e-6);
             // A sun also marks the surface as sky, with the same bit as "surfaceparm sky".
             // korvex_skylight leaves that bit alone.
             EXPECT_EQ(si.surfaceFlags, 0x4);
         }},
        {"sun straight up", "korvex_sun 1 1 1 2 0 90",
         [](const ShaderInfo& si) { EXPECT_NEAR(si.sunDirection.z, 1, 1e-6); }},
        {"soft sun: the sun's six values, its cone and samples", "korvex_sunext 3 0 4 100 90 0 2.5 16",
         [](const ShaderInfo& si) {
             ExpectVec(si.sunColor, 60, 0, 80);
             EXPECT_NEAR(si.sunDirection.y, 1, 1e-6);
             EXPECT_EQ(si.surfaceFlags, 0x4);
             EXPECT_FLOAT_EQ(si.sunDeviance, 2.5f);
             EXPECT_EQ(si.sunSamples, 16);
         }},
        {"soft sun without a cone or with no samples is the sharp sun", "korvex_sunext 1 1 1 10 0 90 -3 0",
         [](const ShaderInfo& si) {
             // A cone of -3 is stored as 0 and a count of 0 samples as 1. Together with the upper
             // bound in the next case this keeps the stored count between 1 and MAX_SUN_SAMPLES.
             EXPECT_FLOAT_EQ(si.sunDeviance, 0.0f);
             EXPECT_EQ(si.sunSamples, 1);
         }},
        {"a soft sun's samples are bounded", "korvex_sunext 1 1 1 10 0 90 3 100000000",
         [](const ShaderInfo& si) { EXPECT_EQ(si.sunSamples, MAX_SUN_SAMPLES); }},
        {"sky light amount and iterations; no sky bit of its own", "korvex_skylight 150 4",
         [](const ShaderInfo& si) {
             EXPECT_FLOAT_EQ(si.skyLightAmount, 150.0f);
             EXPECT_EQ(si.skyLightIterations, 4);
             EXPECT_EQ(si.surfaceFlags, 0);
         }},
        {"a negative sky light is none", "korvex_skylight -5 3",
         [](const ShaderInfo& si) { EXPECT_FLOAT_EQ(si.skyLightAmount, 0.0f); }},
        {"lightmap brightness and bounce scale", "korvex_lightmapbrightness 0.5\nkorvex_bouncescale 0",
         [](const ShaderInfo& si) {
             EXPECT_FLOAT_EQ(si.lightmapBrightness, 0.5f);
             // Zero is a value of its own here and is kept, not replaced by the default of 1.
             EXPECT_FLOAT_EQ(si.bounceScale, 0.0f);
         }},
        {"backsplash is a percentage", "korvex_backsplash 10 40",
         [](const ShaderInfo& si) {
             EXPECT_FLOAT_EQ(si.backsplashFraction, 0.1f);
             EXPECT_FLOAT_EQ(si.backsplashDistance, 40.0f);
         }},
        {"light names the flare shader", "light 1",
         [](const ShaderInfo& si) { EXPECT_EQ(si.flareShader, "flareshader"); }},
        {"names", "korvex_flare flares/a\nkorvex_backshader textures/b\nkorvex_cloneshader textures/c",
         [](const ShaderInfo& si) {
             EXPECT_EQ(si.flareShader, "flares/a");
             EXPECT_EQ(si.backShader, "textures/b");
             EXPECT_EQ(si.cloneShader, "textures/c");
         }},
        {"image paths get .tga only without an extension after the last slash",
         "hux_editorimage textures/e\nkorvex_normalimage maps/n.v2/bump\nkorvex_lightimage l/x.jpg",
         [](const ShaderInfo& si) {
             EXPECT_EQ(si.editorImage, "textures/e.tga");
             // The dot in "n.v2" belongs to a directory. Looking for the last dot of the whole
             // path would take "v2/bump" for an extension and leave out the .tga.
             EXPECT_EQ(si.normalImage, "maps/n.v2/bump.tga");
             EXPECT_EQ(si.lightImage, "l/x.jpg");
         }},
        {"numbers", "korvex_surfacelight 500\nkorvex_lightsubdivide 128\nkorvex_lightmapsamplesize 8\n"
                    "korvex_textureSize 128 64\nkorvex_fur 3 0.5 0.25\ntesssize 32.5\nkorvex_bounce 0.5\n"
                    "korvex_offset -2\nkorvex_shadeAngle 45\nkorvex_vertexscale 2",
         [](const ShaderInfo& si) {
             EXPECT_EQ(si.surfaceLight, 500);
             EXPECT_FLOAT_EQ(si.lightSubdivide, 128.0f);
             EXPECT_EQ(si.lightmapSampleSize, 8);
             EXPECT_EQ(si.textureWidth, 128);
             EXPECT_EQ(si.textureHeight, 64);
             EXPECT_EQ(si.furLayers, 3);
             EXPECT_FLOAT_EQ(si.furOffset, 0.5f);
             EXPECT_FLOAT_EQ(si.furFade, 0.25f);
             EXPECT_FLOAT_EQ(si.tessSize, 32.5f);
             // tesssize sets tessSize alone, while korvex_tesssize sets both fields, as the two
             // values of 48 further down show.
             EXPECT_FLOAT_EQ(si.patchTessSize, 0.0f);
             // korvex_bounce and korvex_bouncescale write the same field, so the later one in a
             // script decides.
             EXPECT_FLOAT_EQ(si.bounceScale, 0.5f);
             EXPECT_FLOAT_EQ(si.surfaceOffset, -2.0f);
             EXPECT_FLOAT_EQ(si.shadeAngle, 45.0f);
             EXPECT_FLOAT_EQ(si.vertexScale, 2.0f);
         }},
        {"switches", "polygonoffset\nkorvex_indexed\nkorvex_noclip\nkorvex_nofast\nkorvex_invert\n"
                     "korvex_nonplanar\nkorvex_tracelight\nkorvex_vlight\nkorvex_patchshadows\n"
                     "korvex_forcesunlight\nkorvex_notjunc\nkorvex_globaltexture\nkorvex_nodirt",
         [](const ShaderInfo& si) {
             EXPECT_EQ(si.polygonOffset + si.indexed + si.noClip + si.noFast + si.invert + si.nonPlanar +
                           si.traceLight + si.vertexLight + si.patchShadows + si.forceSunlight +
                           si.noTJunc + si.globalTexture + si.noDirt,
                       13);
         }},
        {"model and terrain directives",
         "korvex_clipmodel\nkorvex_forcemeta\nkorvex_tesssize 48\nkorvex_lightmapsampleoffset 8.5",
         [](const ShaderInfo& si) {
             EXPECT_EQ(si.clipModel, 1);
             EXPECT_EQ(si.forceMeta, 1);
             // This field separates two directives: korvex_forcemeta turns it on together with
             // forceMeta, korvex_terrain turns on forceMeta alone.
             EXPECT_EQ(si.forceMetaTriangles, 1);
             EXPECT_FLOAT_EQ(si.tessSize, 48.0f);
             EXPECT_FLOAT_EQ(si.patchTessSize, 48.0f);
             EXPECT_FLOAT_EQ(si.lightmapSampleOffset, 8.5f);
         }},
        {"terrain forces faces only", "korvex_terrain",
         [](const ShaderInfo& si) { EXPECT_EQ(si.forceMetaTriangles, 0); }},
        {"alpha rules in script order, an unknown one left out",
         "korvex_alphamod volume\nkorvex_alphamod dotproduct2 ( 0 0 1 )\nkorvex_alphamod bogus 3\n"
         "korvex_alphamod set 0.5\nkorvex_alphamod scale 2",
         [](const ShaderInfo& si) {
             // An assertion, because the indexing below would run past a shorter vector. It leaves
             // only this lambda, so the remaining cases still run. The unknown rule takes no slot,
             // which puts "set" at index 2 although it is the fourth rule in the script.
             ASSERT_EQ(si.alphaMods.size(), 4u);
             EXPECT_EQ(si.alphaMods[0].type, AlphaModType::Volume);
             EXPECT_EQ(si.alphaMods[1].type, AlphaModType::DotProduct2);
             ExpectVec(si.alphaMods[1].direction, 0, 0, 1);
             EXPECT_EQ(si.alphaMods[2].type, AlphaModType::Set);
             EXPECT_FLOAT_EQ(si.alphaMods[2].value, 0.5f);
             EXPECT_EQ(si.alphaMods[3].type, AlphaModType::Scale);
             EXPECT_FLOAT_EQ(si.alphaMods[3].value, 2.0f);
         }},
        {"vertex shadows off", "korvex_novertexshadows",
         [](const ShaderInfo& si) {
             EXPECT_EQ(si.vertexShadows, 0);
             EXPECT_EQ(si.noVertexShadows, 1);
         }},
        {"vertex shadows back on", "korvex_novertexshadows\nkorvex_vertexshadows",
         [](const ShaderInfo& si) {
             EXPECT_EQ(si.vertexShadows, 1);
             EXPECT_EQ(si.noVertexShadows, 0);
         }},
        {"cull modes", "cull back\ncull TwoSided",
         [](const ShaderInfo& si) { EXPECT_EQ(si.twoSided, 1); }},
        {"other cull modes do nothing", "cull back",
         [](const ShaderInfo& si) { EXPECT_EQ(si.twoSided, 0); }},
        {"directive names ignore case", "SURFACEPARM Sky\nKORVEX_NOCLIP",
         [](const ShaderInfo& si) {
             EXPECT_EQ(si.surfaceFlags, 0x4);
             EXPECT_EQ(si.noClip, 1);
         }},
        {"an unknown word skips the rest of its line", "editorweight 0.5 surfaceparm nodraw\nsurfaceparm sky",
         [](const ShaderInfo& si) { EXPECT_EQ(si.surfaceFlags, 0x4); }},
        {"tokens after the arguments are further directives", "surfaceparm sky surfaceparm nodraw",
         [](const ShaderInfo& si) { EXPECT_EQ(si.surfaceFlags, 0x84); }},
        {"stage blocks are skipped", "{\nmap textures/x.tga\nsurfaceparm nodraw\n}\nsurfaceparm sky",
         [](const ShaderInfo& si) { EXPECT_EQ(si.surfaceFlags, 0x4); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without the reset the second case would find two records and check the first case's. The
        // search directories have to be registered again afterwards, or the script would not be
        // found.
        test::ResetGlobalState();
        VfsAddDirectory(dir.path().string());
        c.check(ParseOne(c.body));
    }
}

TEST_F(Shaders, ParserWarnings) {
    struct Case {
        const char* name;
        std::string body;
        std::string warning;  // empty: no warning at all
    };
    const Case cases[] = {
        {"unknown surfaceparm", "surfaceparm shiny", "WARNING: Unknown surfaceparm: \"shiny\"\n"},
        {"editor prefix is silent", "surfaceparm HUXnothing\nsurfaceparm hux_x", ""},
        {"tcGen method", "korvex_tcGen rotate", "WARNING: Unknown korvex_tcGen method: rotate\n"},
        {"lightmap axis", "korvex_lightmapAxis q", "WARNING: Unknown value for lightmap axis: q\n"},
        {"alpha rule", "korvex_alphamod swirl 2", "WARNING: Unknown korvex_alphamod method: swirl\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ResetGlobalState();
        VfsAddDirectory(dir.path().string());
        test::MessageCapture messages;
        ParseOne(c.body);
        if (c.warning.empty()) {
            // The text is not empty even without a warning, since parsing prints an "entering"
            // line, so the test looks for the word instead.
            EXPECT_EQ(messages.text().find("WARNING"), std::string::npos) << messages.text();
        } else {
            EXPECT_NE(messages.text().find(c.warning), std::string::npos) << messages.text();
        }
    }
}

// A directive with the compiler's prefix that it does not know is named once per run, with the
// first shader that uses it, whatever its case; other unknown words stay silent.
TEST_F(Shaders, UnknownDirectivesWithThePrefixAreWarnedOnce) {
    Script("one", "textures/a\n{\nkorvex_skyglow 1 2\nqer_trans 0.5\nsurfaceparm sky\n}\n"
                  "textures/b\n{\nKORVEX_SKYGLOW 3\nkorvex_nosuchthing\n}\n");
    test::MessageCapture messages;
    ParseShaderScript("scripts/one.shader");
    const std::string text = messages.text();
    // Comparing the whole text also proves what is absent: there is no line for qer_trans and no
    // second one for KORVEX_SKYGLOW in textures/b.
    EXPECT_EQ(text, "entering scripts/one.shader\n"
                    "WARNING: unknown shader directive korvex_skyglow (first in textures/a)\n"
                    "WARNING: unknown shader directive korvex_nosuchthing (first in textures/b)\n");
    ASSERT_EQ(shaderInfo.size(), 2u);
    EXPECT_EQ(shaderInfo[0].surfaceFlags, 0x4) << "the rest of the line is skipped, the next line read";
}

TEST_F(Shaders, ScriptErrorsAreFatal) {
    struct Case {
        const char* name;
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {"header without a brace", "textures/a\nsurfaceparm sky\n",
         "MatchToken( \"{\" ) failed at line 2 in file scripts/bad.shader"},
        {"missing argument", "textures/a\n{\nsurfaceparm\n}\n", "Line 3 is incomplete\n"},
        {"missing vector", "textures/a\n{\nkorvex_tcGen vector ( 1 2 3 )\n}\n",
         "MatchToken( \"(\" ) failed at line 4 in file scripts/bad.shader"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Script("bad", c.text);
        // No reset is needed between these cases: the file is read again from its first line each
        // time, and only the message is checked, not the records that failed scripts leave in the
        // table.
        EXPECT_EQ(test::ExpectFatal([] { ParseShaderScript("scripts/bad.shader"); }), c.message);
    }
}

TEST_F(Shaders, ScriptEndsInsideAShaderOrABlockSilently) {
    // The text ends inside a stage block of the second shader, with two braces still open.
    Script("cut", "textures/a\n{\nsurfaceparm sky\n}\ntextures/b\n{\nsurfaceparm nodraw\n{\nmap x\n");
    test::MessageCapture messages;
    ParseShaderScript("scripts/cut.shader");
    ASSERT_EQ(shaderInfo.size(), 2u);
    EXPECT_EQ(shaderInfo[0].name, "textures/a");
    EXPECT_EQ(shaderInfo[1].name, "textures/b");
    // The record keeps what was read before the text ran out.
    EXPECT_EQ(shaderInfo[1].surfaceFlags, 0x80);
    EXPECT_EQ(messages.text().find("WARNING"), std::string::npos);
}

TEST_F(Shaders, ScriptsComeFromTheShaderListOnce) {
    // Names are separated by any white space, so "extra base" is two names and comment lines are
    // ignored. Script names are compared with their case, unlike shader names: "Base" is a script
    // of its own, which needs a file system that tells the two files apart.
    dir.Write("scripts/shaderlist.txt", "base\nextra base\n// a comment\nmissing\nBase\n");
    Script("base", "textures/dup\n{\nsurfaceparm sky\n}\ntextures/base/only\n{\n}\n");
    Script("extra", "textures/dup\n{\nsurfaceparm nodraw\n}\n");
    Script("Base", "textures/upper\n{\n}\n");
    test::MessageCapture messages;
    const bool verboseBefore = verbose;
    // Turned on for the not-found line and the record count checked below. The flag is global, so
    // its old value is put back right after the read.
    verbose = true;
    ReadShaderScripts();
    verbose = verboseBefore;

    // base, extra, missing (nothing), Base: the duplicate "base" is parsed once
    ASSERT_EQ(shaderInfo.size(), 4u);
    // Records stand in the order of parsing: two from base, one from extra, one from Base. A
    // repeated definition is not merged but gets a record of its own, here textures/dup at index
    // 2, which lookups by name never reach.
    EXPECT_EQ(shaderInfo[3].name, "textures/upper");
    EXPECT_NE(messages.text().find("Script file scripts/missing.shader was not found\n"), std::string::npos);
    EXPECT_NE(messages.text().find("        4 shaderInfo\n"), std::string::npos);

    // the definition parsed first is the one found
    EXPECT_EQ(FindShaderInfo("textures/dup")->surfaceFlags, 0x4);
    EXPECT_EQ(FindShaderInfo("textures/dup"), &shaderInfo[0]);
}

// Plain directories come before archives, so the directory's shader list is read first; the
// archive's list adds its own script and names one already collected.
TEST_F(Shaders, ScriptsAndImagesFromAnArchive) {
    // The archive's files are prepared outside the search directory, so they can be found only
    // through the archive itself.
    test::ScratchDir pak;
    pak.Write("scripts/shaderlist.txt", "pak\nbase\n");
    pak.Write("scripts/pak.shader", "textures/dup\n{\nsurfaceparm nodraw\n}\ntextures/pak/only\n{\n"
                                    "surfaceparm lava\n}\n");
    // The empty file brings its directory into being. The external convert program does not create
    // directories and then writes the real image over it.
    pak.Write("textures/pak/only.tga", "");
    test::RunResult made = test::RunProgram({"convert", "-size", "16x8", "xc:rgb(0,0,255)", "-type",
                                             "TrueColor", pak / "textures/pak/only.tga"});
    ASSERT_EQ(made.status, 0) << made.output;
    test::MakeZip(dir / "pak0.pk3", pak.path().string(),
                  {"scripts/shaderlist.txt", "scripts/pak.shader", "textures/pak/only.tga"});
    dir.Write("scripts/shaderlist.txt", "base\n");
    Script("base", "textures/dup\n{\nsurfaceparm sky\n}\n");
    // SetUp registered the directory before pak0.pk3 was in it, so it has to be registered again
    // for the archive to be seen.
    ResetVfs();
    VfsAddDirectory(dir.path().string());

    ReadShaderScripts();
    // One record comes from base and two from pak. A second reading of base, which the archive's
    // list names again, would make it four.
    ASSERT_EQ(shaderInfo.size(), 3u);
    EXPECT_EQ(FindShaderInfo("textures/dup")->surfaceFlags, 0x4);
    // The name differs in case and has an extension, yet finds the scripted record. The lookup
    // then loads the image, which gives the size and colour checked below.
    ShaderInfo* only = FindShaderInfo("Textures/Pak/Only.tga");
    EXPECT_EQ(only->contentFlags, 0x8);
    EXPECT_EQ(only->imageWidth, 16);
    EXPECT_EQ(only->imageHeight, 8);
    // An image of nothing but blue 255 gives a colour of 1 in the third component, so colours are
    // scaled to the range 0 to 1.
    ExpectVec(only->color, 0, 0, 1);
}

// The content bit of "surfaceparm fog".
constexpr int32_t CONTENTS_FOG_BIT = 0x40;

TEST_F(Shaders, ManyScriptNamesAreAllRead) {
    // past the 128 names a fixed table once held; the last script's shader is read too
    constexpr int SCRIPTS = 200;
    std::string list;
    for (int i = 0; i < SCRIPTS; ++i) {
        list += "s" + std::to_string(i) + "\n";
    }
    dir.Write("scripts/shaderlist.txt", list);
    for (int i = 0; i < SCRIPTS; ++i) {
        Script("s" + std::to_string(i), "textures/s" + std::to_string(i) + "\n{\nsurfaceparm fog\n}\n");
    }
    test::MessageCapture messages;
    ReadShaderScripts();
    // A lookup also succeeds for a name that was not read, by adding a default record. The fog bit
    // is what proves that the last script was parsed, since a default record has only the solid
    // bit.
    EXPECT_NE(FindShaderInfo("textures/s" + std::to_string(SCRIPTS - 1))->contentFlags & CONTENTS_FOG_BIT, 0);
}

TEST_F(Shaders, CustomParametersOnlyWithTheOption) {
    dir.Write("scripts/custinfoparms.txt", "{\n goo 0x400\n}\n{\n}\n");
    dir.Write("scripts/shaderlist.txt", "c\n");
    Script("c", "textures/goo\n{\nsurfaceparm goo\n}\n");
    {
        SCOPED_TRACE("without -custinfoparms");
        test::MessageCapture messages;
        ReadShaderScripts();
        EXPECT_NE(messages.text().find("WARNING: Unknown surfaceparm: \"goo\"\n"), std::string::npos);
        EXPECT_EQ(shaderInfo[0].contentFlags, 1);
    }
    // The record made without the option would otherwise stay at index 0 and be checked again
    // below.
    test::ResetGlobalState();
    VfsAddDirectory(dir.path().string());
    {
        SCOPED_TRACE("with -custinfoparms");
        // Set before the scripts are read, because a parameter must be known by the time a shader
        // uses it.
        useCustomInfoParms = true;
        ReadShaderScripts();
        // A name from the first block of the file lands in the content flags. Its bit is added to
        // the solid default, 0x1 | 0x400 = 0x401, and does not replace it.
        EXPECT_EQ(shaderInfo[0].contentFlags, 0x401);
    }
}

TEST_F(Shaders, LookupIgnoresCaseAndExtension) {
    Script("a", "textures/base/wall\n{\nsurfaceparm sky\n}\n");
    ParseShaderScript("scripts/a.shader");
    test::MessageCapture messages;
    const ShaderInfo* first = FindShaderInfo("textures/base/wall.tga");
    // Addresses are compared, not contents, which shows that the lookup returns the table's own
    // record and not an equal one made for the new spelling.
    EXPECT_EQ(first, &shaderInfo[0]);
    EXPECT_EQ(FindShaderInfo("TEXTURES/BASE/WALL"), first);
    EXPECT_EQ(FindShaderInfo("Textures/Base/Wall.jpg"), first);
    EXPECT_EQ(shaderInfo.size(), 1u);
    EXPECT_EQ(first->surfaceFlags, 0x4);

    // only an extension after the last slash is removed
    const ShaderInfo* dotted = FindShaderInfo("textures/base.v2/wall");
    // Cutting at the first dot would leave "textures/base" and make different shaders share a
    // record.
    EXPECT_EQ(dotted->name, "textures/base.v2/wall");
    EXPECT_EQ(FindShaderInfo("textures/base.v2/wall.tga"), dotted);
}

TEST_F(Shaders, UndefinedNamesGetOneDefaultRecord) {
    test::MessageCapture messages;
    ShaderInfo* si = FindShaderInfo("textures/plain/Stone.tga");
    ASSERT_EQ(shaderInfo.size(), 1u);
    // The record keeps the spelling of the first lookup, without the extension. Later lookups in
    // another case find it but do not rename it.
    EXPECT_EQ(si->name, "textures/plain/Stone");
    EXPECT_EQ(si->contentFlags, 1);
    EXPECT_EQ(FindShaderInfo("textures/plain/stone"), si);
    EXPECT_EQ(shaderInfo.size(), 1u);
    // the image warning comes once, from the first lookup
    const std::string warning = "WARNING: Couldn't find image for shader textures/plain/Stone\n";
    const std::string all = messages.text();
    ASSERT_NE(all.find(warning), std::string::npos);
    // The second search starts one character after the first hit, so npos means that the warning
    // occurs exactly once.
    EXPECT_EQ(all.find(warning, all.find(warning) + 1), std::string::npos);
}

TEST_F(Shaders, LongNamesAreCutSoDefinitionsStillMatch) {
    // 9 + 70 = 79 characters, more than MAX_SHADER_NAME. Definition and lookup must cut to the
    // same length, or such a shader could never be found. It follows that names which differ only
    // beyond that length are one shader.
    const std::string longName = "textures/" + std::string(70, 'x');
    Script("long", longName + "\n{\nsurfaceparm sky\n}\n");
    ParseShaderScript("scripts/long.shader");
    ASSERT_EQ(shaderInfo.size(), 1u);
    EXPECT_EQ(shaderInfo[0].name.size(), static_cast<size_t>(MAX_SHADER_NAME));
    test::MessageCapture messages;
    EXPECT_EQ(FindShaderInfo(longName + ".tga"), &shaderInfo[0]);
}

TEST_F(Shaders, TableGrowsAndRecordsNeverMove) {
    // well past the 4096 records a fixed table once held
    constexpr int RECORDS = 5000;
    test::MessageCapture messages;
    ShaderInfo* first = FindShaderInfo("noshader");
    for (int i = 1; i < RECORDS; ++i) {
        NewShaderInfo("textures/n" + std::to_string(i));
    }
    EXPECT_EQ(shaderInfo.size(), static_cast<size_t>(RECORDS));
    // Callers keep the pointers they get from lookups, so growing the table must leave existing
    // records where they are. A std::vector would move them when it runs out of room.
    EXPECT_EQ(first, &shaderInfo[0]);
    EXPECT_EQ(first->name, "noshader");
    // 64 x 64 pixels of four bytes each, 16384 in all, loaded by the first lookup and still there
    // after 4999 more records.
    EXPECT_EQ(first->pixels.size(), 64u * 64u * 4u);
    // "noshader" took index 0, so name number i stands at index i.
    EXPECT_EQ(FindShaderInfo("textures/N4999"), &shaderInfo[4999]);
    ShaderInfo* more = FindShaderInfo("textures/more");
    EXPECT_EQ(more, &shaderInfo[RECORDS]);
    EXPECT_EQ(first, &shaderInfo[0]);
}

// Lookups from several threads at once make one record per name and agree on it.
TEST_F(Shaders, ConcurrentLookupsShareOneRecordPerName) {
    test::MessageCapture messages;
    constexpr int THREADS = 4;
    constexpr int NAMES = 16;
    // The outer vector has its full size before the threads start and each thread appends only to
    // its own inner one, so this bookkeeping needs no lock. Only the lookups compete.
    std::vector<std::vector<const ShaderInfo*>> seen(THREADS);
    std::vector<std::thread> workers;
    for (int t = 0; t < THREADS; ++t) {
        workers.emplace_back([t, &seen] {
            for (int n = 0; n < NAMES; ++n) {
                seen[static_cast<size_t>(t)].push_back(FindShaderInfo("textures/c" + std::to_string(n)));
            }
        });
    }
    // All threads must have ended before the table and the collected pointers are read.
    for (std::thread& worker : workers) {
        worker.join();
    }
    EXPECT_EQ(shaderInfo.size(), static_cast<size_t>(NAMES));
    for (int t = 1; t < THREADS; ++t) {
        // Every thread asks for the names in the same order, so equal lists mean the same record
        // for each name. Without a common lock, up to 4 x 16 = 64 records could appear instead of
        // 16.
        EXPECT_EQ(seen[static_cast<size_t>(t)], seen[0]);
    }
    // The image fields are filled in as well: a name without an image gets a width of 64, while a
    // record that was merely added would show 0.
    EXPECT_EQ(seen[0][3]->imageWidth, 64);
}

}  // namespace
}  // namespace korvex
