// Shadows that entities and shaders ask for: a brush entity's plate over the floor casts a
// shadow only with "_castshadows", a brush entity's slab under a world plate is lit without
// shadow rays with "_receiveshadows" 0, a placed model casts unless its "_castshadows" is 0 and
// is lit without shadow rays with "_receiveshadows" 0, and a floor whose shader pushes its samples up with
// "korvex_lightmapsampleoffset" is not shadowed by a thin bump lying on it.
#include "light/light_entity_shadows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "common/bsp_file.h"
#include "common/entities.h"
#include "light/light_raw.h"
#include "tests/light/light_scene.h"
#include "tests/support/bsp_validator.h"
#include "tests/support/model_writer.h"

namespace korvex {
namespace {

using test::MeanRed;

const Vec3 UP{0, 0, 1};

constexpr const char* kShaders =
    "textures/test/wall\n{\n}\n"
    "textures/test/plate\n{\n}\n";

// A light over the middle of the room, bright enough that the lit floor is far from black.
std::string Lamp() { return test::LightEntity({128, 128, 224}, 40000); }

// The floor's luxels under the middle of the plates below, away from their edges' penumbra.
double FloorUnderMiddle(float floorZ) { return MeanRed(UP, floorZ, {112, 112, floorZ}, {144, 144, floorZ + 16}); }

using EntityShadows = test::LightSceneTest;

TEST_F(EntityShadows, ABrushEntityCastsOnlyWhenAsked) {
    struct Case {
        const char* name;
        std::string keys;
        bool shadow;
    };
    const Case cases[] = {
        {"no key", "", false},
        {"_castshadows 1", "\"_castshadows\" \"1\"\n", true},
        {"_cs 2 counts as 1", "\"_cs\" \"2\"\n", true},
        {"_castshadows 0", "\"_castshadows\" \"0\"\n", false},
    };
    Shaders(kShaders);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string plate = test::EntityText(
            "func_static", c.keys + test::PlainBox({64, 64, 120}, {192, 192, 128}, "test/plate"));
        CompileAndLight(test::RoomLevel("", plate + Lamp()), {"-threads", "2", "-nocollapse"});
        ASSERT_FALSE(HasFatalFailure());
        const double floor = FloorUnderMiddle(0);
        ASSERT_GE(floor, 0) << log;
        if (c.shadow) {
            EXPECT_LT(floor, 5) << log;
        } else {
            EXPECT_GT(floor, 100) << log;
        }
    }
}

// Writes models/test/square.md3: a square of `size` units from the model's origin, facing up,
// of one surface with the shader "textures/test/plate".
void WriteSquareModel(const test::ScratchDir& dir, int size) {
    test::Md3WriterModel square;
    test::Md3WriterSurface surface;
    surface.shaders = {"textures/test/plate"};
    const int16_t far = static_cast<int16_t>(size * 64);
    for (const auto& c : {std::array<int16_t, 2>{0, 0}, {far, 0}, {far, far}, {0, far}}) {
        test::Md3WriterVertex v;
        v.xyz[0] = c[0];
        v.xyz[1] = c[1];
        surface.vertexes.push_back(v);
    }
    surface.triangles = {{0, 1, 2}, {0, 2, 3}};
    square.surfaces.push_back(surface);
    dir.Write("basez3/models/test/square.md3", test::WriteMD3(square));
}

// A "misc_model" of the square at `origin` with more pair lines `keys`.
std::string SquareEntity(const Vec3& origin, const std::string& keys) {
    return test::EntityText("misc_model", "\"model\" \"models/test/square.md3\"\n\"origin\" \"" +
                                              test::VecText(origin) + "\"\n" + keys);
}

// The surfaces the entity table's first "misc_model" lists as its own; none without a list.
std::vector<int> ListedModelSurfaces() {
    std::vector<int> out;
    for (const Entity& e : entities) {
        if (EntityKeyValue(e, "classname") != "misc_model") {
            continue;
        }
        std::vector<SurfaceRange> ranges;
        EXPECT_TRUE(ReadSurfaceRanges(EntityKeyValue(e, MODEL_SURFACES_KEY), ranges));
        for (const SurfaceRange& r : ranges) {
            for (int s = r.first; s <= r.last; ++s) {
                out.push_back(s);
            }
        }
        break;
    }
    return out;
}

// The stored red of the luxels of every raw lightmap that holds one of `surfaces`, averaged; -1
// when none does.
double MeanRedOfSurfaces(const std::vector<int>& surfaces) {
    double sum = 0;
    int n = 0;
    for (const RawLightmap& lm : rawLightmaps) {
        bool holds = false;
        for (int k = 0; k < lm.numLightSurfaces; ++k) {
            const int s = lightSurfaces[static_cast<size_t>(lm.firstLightSurface + k)];
            holds = holds || std::find(surfaces.begin(), surfaces.end(), s) != surfaces.end();
        }
        if (!holds || lm.bspLightmapNum < 0) {
            continue;
        }
        for (int y = 0; y < lm.h; ++y) {
            for (int x = 0; x < lm.w; ++x) {
                sum += lumpLightBytes[static_cast<size_t>(lm.bspLightmapNum) * LIGHTMAP_BYTES +
                                      3 * static_cast<size_t>((lm.bspY + y) * 128 + lm.bspX + x)];
                ++n;
            }
        }
    }
    return n > 0 ? sum / n : -1;
}

// The red vertex light of `surfaces`, averaged over their vertexes; -1 when they have none.
double MeanVertexRed(const std::vector<int>& surfaces) {
    double sum = 0;
    int n = 0;
    for (int s : surfaces) {
        const BSPDrawSurface& ds = lumpDrawSurfaces.at(static_cast<size_t>(s));
        for (int v = ds.firstVert; v < ds.firstVert + ds.numVerts; ++v) {
            sum += lumpDrawVerts.at(static_cast<size_t>(v)).color[0];
            ++n;
        }
    }
    return n > 0 ? sum / n : -1;
}

// A placed model is baked into the world's surfaces, which cast as the world does: its shadow
// needs no key and "_castshadows" 1 changes nothing, not even the surfaces; "_castshadows"
// 0 takes its shadow away, lightmapped or not, and the compiled text lists its surfaces.
TEST_F(EntityShadows, APlacedModelCastsUnlessItsCastShadowsIsZero) {
    struct Case {
        const char* name;
        std::string keys;
        bool shadow;
    };
    const Case cases[] = {
        {"no key", "", true},
        {"_castshadows 1", "\"_castshadows\" \"1\"\n", true},
        {"_castshadows 0", "\"_castshadows\" \"0\"\n", false},
        {"_cs 0, lightmapped", "\"_cs\" \"0\"\n\"spawnflags\" \"4\"\n", false},
        {"_cs 0 with a list of the source's own", "\"_cs\" \"0\"\n\"_drawsurfaces\" \"0-3\"\n", false},
    };
    Shaders(kShaders);
    WriteSquareModel(dir, 64);
    std::vector<uint8_t> plainLight;
    size_t plainSurfaces = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CompileAndLight(test::RoomLevel("", SquareEntity({96, 96, 120}, c.keys) + Lamp()),
                        {"-threads", "2", "-nocollapse"});
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(test::JoinProblems(test::ValidateBSPTables()), "");
        const double floor = FloorUnderMiddle(0);
        ASSERT_GE(floor, 0) << log;
        const std::vector<int> listed = ListedModelSurfaces();
        if (c.shadow) {
            EXPECT_LT(floor, 5) << log;
            EXPECT_TRUE(listed.empty());
            if (plainLight.empty()) {
                plainLight = lumpLightBytes;
                plainSurfaces = lumpDrawSurfaces.size();
            } else {
                EXPECT_TRUE(lumpLightBytes == plainLight) << "_castshadows 1 is what a model does anyway";
                EXPECT_EQ(lumpDrawSurfaces.size(), plainSurfaces);
            }
        } else {
            EXPECT_GT(floor, 100) << log;
            // the model's surfaces: the square's, and only those
            ASSERT_FALSE(listed.empty());
            for (int s : listed) {
                ASSERT_LT(s, lumpModels[0].numSurfaces);
                const BSPDrawSurface& ds = lumpDrawSurfaces[static_cast<size_t>(s)];
                for (int v = ds.firstVert; v < ds.firstVert + ds.numVerts; ++v) {
                    EXPECT_FLOAT_EQ(lumpDrawVerts[static_cast<size_t>(v)].xyz[2], 120);
                }
            }
        }
    }
}

// A square placed 8 units over the floor, under a world plate: dark without keys, lit without
// shadow rays with "_receiveshadows" 0, whether vertex lit or lightmapped.
TEST_F(EntityShadows, APlacedModelThatReceivesNoShadowsIsLitUnderAPlate) {
    struct Case {
        const char* name;
        std::string keys;
        bool lightmapped;
        bool lit;
    };
    const Case cases[] = {
        {"vertex lit, no key", "", false, false},
        {"vertex lit, _receiveshadows 0", "\"_receiveshadows\" \"0\"\n", false, true},
        {"lightmapped, no key", "\"spawnflags\" \"4\"\n", true, false},
        {"lightmapped, _rs 0", "\"_rs\" \"0\"\n\"spawnflags\" \"4\"\n", true, true},
        {"lightmapped, _rs 5 counts as 1", "\"_rs\" \"5\"\n\"spawnflags\" \"4\"\n", true, false},
    };
    Shaders(kShaders);
    WriteSquareModel(dir, 224);
    const std::string worldPlate = test::PlainBox({64, 64, 120}, {192, 192, 128}, "test/plate");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CompileAndLight(test::RoomLevel(worldPlate, SquareEntity({16, 16, 8}, c.keys) + Lamp()),
                        {"-threads", "2", "-nocollapse"});
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(test::JoinProblems(test::ValidateBSPTables()), "");
        // the square's surfaces: listed when it asks, else every world surface at its height
        std::vector<int> square = ListedModelSurfaces();
        if (square.empty()) {
            for (int s = 0; s < lumpModels[0].numSurfaces; ++s) {
                const BSPDrawSurface& ds = lumpDrawSurfaces[static_cast<size_t>(s)];
                if (ds.numVerts > 0 && lumpDrawVerts[static_cast<size_t>(ds.firstVert)].xyz[2] == 8) {
                    square.push_back(s);
                }
            }
        }
        ASSERT_FALSE(square.empty());
        const double light = c.lightmapped ? MeanRedOfSurfaces(square) : MeanVertexRed(square);
        ASSERT_GE(light, 0) << log;
        if (c.lit) {
            EXPECT_GT(light, 100) << log;
        } else {
            EXPECT_LT(light, 5) << log;
        }
        // the floor round the square stays in the plate's shadow
        EXPECT_LT(FloorUnderMiddle(0), 5) << log;
    }
}

// A surface lit without shadow rays lying on the floor's plane, touching the floor (a lightmapped
// placed square, or the top of a brush entity's slab): the two never share a raw lightmap, so
// the floor beside it keeps the plate's shadow while it is lit.
TEST_F(EntityShadows, AnUnshadowedSurfaceOnTheFloorsPlaneLeavesTheFloorShadowed) {
    Shaders(kShaders);
    WriteSquareModel(dir, 32);
    const std::string worldPlate = test::PlainBox({64, 64, 120}, {192, 192, 128}, "test/plate");
    struct Case {
        const char* name;
        std::string entity;
    };
    const Case cases[] = {
        {"placed model", SquareEntity({96, 112, 0}, "\"_rs\" \"0\"\n\"spawnflags\" \"4\"\n")},
        {"brush entity", test::EntityText("func_static", "\"_rs\" \"0\"\n" +
                                                             test::PlainBox({96, 112, -8}, {128, 144, 0}, "test/plate"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CompileAndLight(test::RoomLevel(worldPlate, c.entity + Lamp()), {"-threads", "2", "-nocollapse"});
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_LT(MeanRed(UP, 0, {136, 112, 0}, {160, 144, 16}), 5) << log;
        // its surfaces facing up: the square, or the slab's top
        std::vector<int> unshadowed;
        for (size_t n = 0; n < lumpDrawSurfaces.size(); ++n) {
            if (SurfaceUnshadowed(static_cast<int>(n)) && lumpDrawSurfaces[n].lightmapVecs[2][2] > 0.99f) {
                unshadowed.push_back(static_cast<int>(n));
            }
        }
        ASSERT_FALSE(unshadowed.empty());
        EXPECT_GT(MeanRedOfSurfaces(unshadowed), 100) << log;
    }
}

// The list of a model's surfaces outlives the runs after the compile: "-onlyents" carries it
// into the new text (matched by model and origin), and a second light run (which reads the
// lights from the level source again) lights the file as the first did.
TEST_F(EntityShadows, OnlyEntsAndASecondLightKeepAModelsShadowKeys) {
    Shaders(kShaders);
    WriteSquareModel(dir, 64);
    const std::string level =
        test::RoomLevel("", SquareEntity({96, 96, 120}, "\"_castshadows\" \"0\"\n") + Lamp());
    CompileAndLight(level, {"-threads", "2", "-nocollapse"});
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_GT(FloorUnderMiddle(0), 100) << log;
    const std::vector<int> listed = ListedModelSurfaces();
    ASSERT_FALSE(listed.empty());
    const std::vector<uint8_t> firstLight = lumpLightBytes;

    // a key added to the source: the compiled surfaces stay the model's
    dir.Write("basez3/maps/scene.map",
              test::RoomLevel("", SquareEntity({96, 96, 120}, "\"_castshadows\" \"0\"\n\"target\" \"t1\"\n") +
                                      Lamp()));
    test::RunResult r = test::RunKorvex({"-onlyents", "-fs_basepath", dir.path().string(), MapPath()}, dir.path().string());
    ASSERT_EQ(r.status, 0) << r.output;
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "light after -onlyents" : "a second light");
        Light({"-threads", "2", "-nocollapse"});
        EXPECT_EQ(test::JoinProblems(test::ValidateBSPTables()), "");
        EXPECT_EQ(ListedModelSurfaces(), listed);
        EXPECT_EQ(log.find("asks for its own shadows"), std::string::npos) << log;
        EXPECT_EQ(lumpLightBytes, firstLight);
    }
}

// A model that asks for its own shadows in a file whose text does not list its surfaces (the key
// added with -onlyents after a compile without it) casts as the world does, with a warning.
TEST_F(EntityShadows, AModelWhoseSurfacesAreNotListedCastsWithAWarning) {
    Shaders(kShaders);
    WriteSquareModel(dir, 64);
    Compile(test::RoomLevel("", SquareEntity({96, 96, 120}, "") + Lamp()));
    ASSERT_FALSE(HasFatalFailure());
    dir.Write("basez3/maps/scene.map",
              test::RoomLevel("", SquareEntity({96, 96, 120}, "\"_cs\" \"0\"\n") + Lamp()));
    test::RunResult r = test::RunKorvex({"-onlyents", "-fs_basepath", dir.path().string(), MapPath()}, dir.path().string());
    ASSERT_EQ(r.status, 0) << r.output;
    Light({"-threads", "2", "-nocollapse"});
    EXPECT_NE(log.find("WARNING: misc_model 1 at 96 96 120 asks for its own shadows, but the compiled file does not "
                       "list its surfaces"),
              std::string::npos)
        << log;
    EXPECT_LT(FloorUnderMiddle(0), 5) << log;
}

TEST_F(EntityShadows, ABrushEntityThatReceivesNoShadowsIsLitUnderAPlate) {
    struct Case {
        const char* name;
        std::string keys;
        bool lit;
    };
    const Case cases[] = {
        {"no key", "", false},
        {"_receiveshadows 0", "\"_receiveshadows\" \"0\"\n", true},
        {"_rs 0", "\"_rs\" \"0\"\n", true},
        {"_receiveshadows 3 counts as 1", "\"_receiveshadows\" \"3\"\n", false},
    };
    Shaders(kShaders);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string worldPlate = test::PlainBox({64, 64, 120}, {192, 192, 128}, "test/plate");
        const std::string slab =
            test::EntityText("func_static", c.keys + test::PlainBox({16, 16, 0}, {240, 240, 8}, "test/plate"));
        CompileAndLight(test::RoomLevel(worldPlate, slab + Lamp()), {"-threads", "2", "-nocollapse"});
        ASSERT_FALSE(HasFatalFailure());
        const double top = FloorUnderMiddle(8);
        ASSERT_GE(top, 0) << log;
        if (c.lit) {
            EXPECT_GT(top, 100) << log;
        } else {
            EXPECT_LT(top, 5) << log;
        }
    }
}

TEST_F(EntityShadows, SampleOffsetLiftsTheFloorsSamplesOverABump) {
    // a thin plate lying 2 units over the floor: samples 1 unit up lie under it, 9 units up over it
    const std::string bump = test::PlainBox({96, 96, 2}, {160, 160, 4}, "test/plate");
    for (bool offset : {false, true}) {
        SCOPED_TRACE(offset ? "the room's shader pushes its samples 8 up" : "no offset");
        Shaders(std::string(offset ? "textures/test/wall\n{\n\tkorvex_lightmapsampleoffset 8\n}\n"
                                   : "textures/test/wall\n{\n}\n") +
                "textures/test/plate\n{\n}\n");
        CompileAndLight(test::RoomLevel(bump, Lamp()), {"-threads", "2", "-nocollapse"});
        ASSERT_FALSE(HasFatalFailure());
        const double under = FloorUnderMiddle(0);
        ASSERT_GE(under, 0) << log;
        if (offset) {
            EXPECT_GT(under, 100) << log;
        } else {
            EXPECT_LT(under, 5) << log;
        }
    }
}

}  // namespace
}  // namespace korvex
