// Ambient occlusion and the floodlight on halls lit by ambient light alone, whose answers follow
// from the hemisphere by hand. Seen from a floor sample at distance x from a wall that is tall
// and wide, the cosine u between a direction of the hemisphere and the wall's normal is spread
// evenly over -1 .. 1; a direction hits the wall within the depth D when u > a = x / D, at
// distance x / u. So the blocked share weighted by nearness is
//     1/2 x integral from a to 1 of (1 - a / u) du = ((1 - a) + a ln a) / 2,
// the share blocked within D is (1 - a) / 2, and for a ceiling at height h above the sample
// (u spread evenly over 0 .. 1, a = h / D) the weighted share is (1 - a) + a ln a.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/bsp_file.h"
#include "light/light_dirt.h"
#include "light/light_grid.h"
#include "light/light_raw.h"
#include "tests/light/light_scene.h"
#include "tests/support/bsp_validator.h"

namespace korvex {
namespace {

using test::OutputLuxel;

const Vec3 UP{0, 0, 1};
constexpr float HALL = 512;   // the hall's inside is 0 .. HALL on x and y
constexpr float DEPTH = 64;   // the rays' reach in these scenes
constexpr double AMBIENT = 200;

// The nearness-weighted share a wall at distance x blocks, and the share it blocks within d.
double WallShare(double x, double d) {
    double a = x / d;
    return a >= 1 ? 0 : (a <= 0 ? 0.5 : 0.5 * ((1 - a) + a * std::log(a)));
}
double WallBlocked(double x, double d) { return x >= d ? 0 : 0.5 * (1 - std::max(0.0, x / d)); }
double CeilingShare(double h, double d) {
    double a = h / d;
    return a >= 1 ? 0 : (1 - a) + a * std::log(a);
}

// The distance from a floor point to the nearest of the hall's four walls, and to the second
// nearest.
void WallDistances(const Vec3& p, double& nearest, double& second) {
    double d[4] = {p.x, HALL - p.x, p.y, HALL - p.y};
    std::sort(d, d + 4);
    nearest = d[0];
    second = d[1];
}

// The hall, `height` high, of "test/wall" with the floor's half x < HALL / 2 of `floorShader`
// and its roof of `roofShader`, with `worldPairs` in the world entity and `brushes` inside it.
std::string Hall(float height, const std::string& brushes, const std::string& worldPairs,
                 const std::string& floorShader = "test/wall", const std::string& roofShader = "test/wall") {
    std::string floor = test::PlainBox({-16, -16, -16}, {HALL / 2, HALL + 16, 0}, floorShader) +
                        test::PlainBox({HALL / 2, -16, -16}, {HALL + 16, HALL + 16, 0}, "test/wall");
    // the four walls, and the roof of its own shader
    std::string walls;
    walls += test::PlainBox({-16, -16, -16}, {0, HALL + 16, height + 16}, "test/wall");
    walls += test::PlainBox({HALL, -16, -16}, {HALL + 16, HALL + 16, height + 16}, "test/wall");
    walls += test::PlainBox({-16, -16, -16}, {HALL + 16, 0, height + 16}, "test/wall");
    walls += test::PlainBox({-16, HALL, -16}, {HALL + 16, HALL + 16, height + 16}, "test/wall");
    walls += test::PlainBox({-16, -16, height}, {HALL + 16, HALL + 16, height + 16}, roofShader);
    return test::EntityText("worldspawn", worldPairs + floor + walls + brushes) +
           test::EntityText("info_player_start", "\"origin\" \"256 256 32\"\n");
}

const std::string AMBIENT_PAIRS = "\"_color\" \"1 1 1\"\n\"ambient\" \"200\"\n";

class DirtScene : public test::LightSceneTest {
protected:
    // The floor's luxels by position, from the last light run.
    std::map<std::pair<float, float>, const OutputLuxel*> FloorByPosition(const std::vector<OutputLuxel>& floor) {
        std::map<std::pair<float, float>, const OutputLuxel*> out;
        for (const OutputLuxel& o : floor) {
            const Vec3& p = o.lm->luxelOrigins[o.samples[0]];
            out[{p.x, p.y}] = &o;
        }
        return out;
    }
    std::string FileBytes() const { return test::ReadFileBytes(BspPath()); }
};

struct WallCase {
    const char* name;
    std::vector<std::string> options;
    double scale = 1;
    double gain = 1;
    double tolerance;  // in bytes: the directions only sample the hemisphere, a sample's own set
                       // less evenly
};

TEST_F(DirtScene, FloorDarkensTowardsAWallAsTheNearnessWeightedShareSays) {
    const WallCase cases[] = {
        {"fixed directions", {"-dirtmode", "0"}, 1, 1, 7},
        {"directions of each sample", {"-dirtmode", "1"}, 1, 1, 26},
        {"scale 1.5", {"-dirtscale", "1.5"}, 1.5, 1, 10},
        {"gain 2", {"-dirtgain", "2"}, 1, 2, 7},
    };
    Compile(Hall(256, "", AMBIENT_PAIRS));
    ASSERT_FALSE(HasFatalFailure());
    for (const WallCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> options{"-threads", "2", "-dirty", "-dirtdepth", "64"};
        options.insert(options.end(), c.options.begin(), c.options.end());
        Light(options);
        EXPECT_EQ(test::JoinProblems(test::ValidateBSPTables()), "");
        std::vector<OutputLuxel> floor = test::MappedLuxelsOnPlane(UP, 0);
        ASSERT_GT(floor.size(), 500u) << log;
        int near = 0, far = 0;
        double bias = 0;
        for (const OutputLuxel& o : floor) {
            const Vec3& p = o.lm->luxelOrigins[o.samples[0]];
            double nearest, second;
            WallDistances(p, nearest, second);
            if (second < DEPTH) {
                continue;  // a corner: two walls close in
            }
            double occlusion = std::min(1.0, c.scale * std::pow(WallShare(nearest, DEPTH), c.gain));
            int expected = test::GreyByte(AMBIENT * (1 - occlusion));
            SCOPED_TRACE(testing::Message() << "luxel at " << p.x << " " << p.y);
            if (nearest >= DEPTH) {
                EXPECT_EQ(o.bytes[0], expected) << "beyond the depth nothing darkens";
                ++far;
            } else {
                EXPECT_NEAR(o.bytes[0], expected, c.tolerance);
                bias += o.bytes[0] - expected;
                ++near;
            }
            EXPECT_EQ(o.bytes[0], o.bytes[1]);
            EXPECT_EQ(o.bytes[0], o.bytes[2]);
        }
        EXPECT_GT(near, 100);
        EXPECT_GT(far, 100);
        // the luxels' errors are those of sampling and truncation: none leans one way
        EXPECT_LT(std::fabs(bias / near), 2.0);
    }
}

TEST_F(DirtScene, ASkyOverheadDoesNotDarkenTheFloorButARoofDoes) {
    Shaders("textures/test/sky\n{\n\tsurfaceparm sky\n\tsurfaceparm noimpact\n\tsurfaceparm nolightmap\n}\n");
    const float height = 32;
    for (const char* roof : {"test/sky", "test/wall"}) {
        SCOPED_TRACE(roof);
        const bool sky = std::string(roof) == "test/sky";
        Compile(Hall(height, "", AMBIENT_PAIRS, "test/wall", roof));
        ASSERT_FALSE(HasFatalFailure());
        Light({"-threads", "2", "-dirty", "-dirtdepth", "64"});
        int checked = 0;
        for (const OutputLuxel& o : test::MappedLuxelsOnPlane(UP, 0)) {
            const Vec3& p = o.lm->luxelOrigins[o.samples[0]];
            double nearest, second;
            WallDistances(p, nearest, second);
            if (nearest < DEPTH) {
                continue;
            }
            double occlusion = sky ? 0 : CeilingShare(height - p.z, DEPTH);
            SCOPED_TRACE(testing::Message() << "luxel at " << p.x << " " << p.y);
            if (sky) {
                EXPECT_EQ(o.bytes[0], AMBIENT) << "the sky blocks nothing";
            } else {
                EXPECT_NEAR(o.bytes[0], test::GreyByte(AMBIENT * (1 - occlusion)), 6);
                EXPECT_LT(o.bytes[0], AMBIENT - 20) << "the roof closes in";
            }
            ++checked;
        }
        EXPECT_GT(checked, 100);
    }
}

TEST_F(DirtScene, ABoxOnTheFloorLeavesADarkRingAtItsFoot) {
    const Vec3 boxMins{224, 224, 0}, boxMaxs{288, 288, 64};
    CompileAndLight(Hall(256, test::PlainBox(boxMins, boxMaxs, "test/wall"), AMBIENT_PAIRS),
                    {"-threads", "2", "-dirty", "-dirtdepth", "64"});
    ASSERT_FALSE(HasFatalFailure());
    // the luxels along the box's four sides, by how far they lie from it
    int ring[4] = {0, 0, 0, 0};
    int open = 0;
    for (const OutputLuxel& o : test::MappedLuxelsOnPlane(UP, 0)) {
        const Vec3& p = o.lm->luxelOrigins[o.samples[0]];
        double nearest, second;
        WallDistances(p, nearest, second);
        if (nearest < DEPTH) {
            continue;
        }
        double dx = std::max({boxMins.x - p.x, p.x - boxMaxs.x, 0.0f});
        double dy = std::max({boxMins.y - p.y, p.y - boxMaxs.y, 0.0f});
        double gap = std::sqrt(dx * dx + dy * dy);
        SCOPED_TRACE(testing::Message() << "luxel at " << p.x << " " << p.y);
        if (gap >= DEPTH) {
            EXPECT_EQ(o.bytes[0], AMBIENT);
            ++open;
        } else if (gap <= 16 && ((dx == 0 && p.x > boxMins.x + 8 && p.x < boxMaxs.x - 8) ||
                                 (dy == 0 && p.y > boxMins.y + 8 && p.y < boxMaxs.y - 8))) {
            // beside a side, not towards a corner: about as near a wall of the box's height
            EXPECT_LT(o.bytes[0], AMBIENT * 0.9);
            int side = dx == 0 ? (p.y < boxMins.y ? 0 : 1) : (p.x < boxMins.x ? 2 : 3);
            ++ring[side];
        }
    }
    for (int side = 0; side < 4; ++side) {
        EXPECT_GE(ring[side], 3) << "side " << side;
    }
    EXPECT_GT(open, 100);
    // the top of the box is far from everything above it
    for (const OutputLuxel& o : test::MappedLuxelsOnPlane(UP, 64)) {
        const Vec3& p = o.lm->luxelOrigins[o.samples[0]];
        EXPECT_EQ(o.bytes[0], AMBIENT) << "luxel at " << p.x << " " << p.y;
    }
}

TEST_F(DirtScene, AVertexLitBoxDarkensAtItsFootAndNotOnTop) {
    Shaders("textures/test/vlit\n{\n\tsurfaceparm pointlight\n}\n");
    CompileAndLight(Hall(256, test::PlainBox({224, 224, 0}, {288, 288, 64}, "test/vlit"), AMBIENT_PAIRS),
                    {"-threads", "2", "-dirty", "-dirtdepth", "64"});
    ASSERT_FALSE(HasFatalFailure());
    int foot = 0, top = 0;
    for (size_t n = 0; n < lumpDrawSurfaces.size(); ++n) {
        const ShaderInfo* si = surfaceLightInfos[n].shader;
        if (si == nullptr || si->name != "textures/test/vlit") {
            continue;
        }
        ASSERT_LT(surfaceLightInfos[n].rawLightmap, 0) << "the box is vertex lit";
        const BSPDrawSurface& ds = lumpDrawSurfaces[n];
        for (int k = 0; k < ds.numVerts; ++k) {
            const DrawVert& v = lightVerts[ds.firstVert + k];
            SCOPED_TRACE(testing::Message() << "vertex at " << v.xyz[0] << " " << v.xyz[1] << " " << v.xyz[2]);
            if (v.normal[2] > 0.5f) {
                EXPECT_EQ(v.color[0], AMBIENT) << "nothing within the depth above the top";
                ++top;
            } else if (std::fabs(v.normal[2]) < 0.01f && v.xyz[2] < 1) {
                // a side's foot: the floor closes half its hemisphere at once
                EXPECT_NEAR(v.color[0], AMBIENT * 0.5, 12);
                ++foot;
            }
        }
    }
    EXPECT_GE(top, 4);
    EXPECT_GE(foot, 8);
}

TEST_F(DirtScene, ANoDirtShaderOrAScaleOfZeroKeepsTheBytesOfARunWithoutDirtAndTheGridStaysAlone) {
    // the floor's half x < 256 is korvex_nodirt, the other half (which it touches, in one plane)
    // not; a light beside the ambient light gives the grid directed light too
    Shaders("textures/test/floor\n{\n\tkorvex_nodirt\n}\n");
    Compile(Hall(256, test::PlainBox({224, 224, 0}, {288, 288, 64}, "test/wall"), AMBIENT_PAIRS,
                 "test/floor") + test::LightEntity({128, 128, 128}, 200));
    ASSERT_FALSE(HasFatalFailure());
    Light({"-threads", "2"});
    const std::string plain = FileBytes();
    const std::vector<BSPGridPoint> plainGrid = lumpGridPoints;
    std::map<std::pair<float, float>, int> plainFloor, plainWall;
    for (const OutputLuxel& o : test::MappedLuxelsOnPlane(UP, 0)) {
        const Vec3& p = o.lm->luxelOrigins[o.samples[0]];
        plainFloor[{p.x, p.y}] = o.bytes[0];
    }
    for (const OutputLuxel& o : test::MappedLuxelsOnPlane({1, 0, 0}, 0)) {
        const Vec3& p = o.lm->luxelOrigins[o.samples[0]];
        plainWall[{p.y, p.z}] = o.bytes[0];
    }

    Light({"-threads", "2", "-dirty", "-dirtscale", "0"});
    EXPECT_TRUE(FileBytes() == plain) << "a scale of 0 darkens nothing";

    Light({"-threads", "2", "-dirty", "-dirtdepth", "64"});
    EXPECT_FALSE(FileBytes() == plain) << "the walls and the box darken";
    ASSERT_EQ(lumpGridPoints.size(), plainGrid.size());
    EXPECT_EQ(std::memcmp(lumpGridPoints.data(), plainGrid.data(), plainGrid.size() * sizeof(BSPGridPoint)), 0)
        << "the grid takes no dirt";
    int kept = 0, darkened = 0;
    for (const OutputLuxel& o : test::MappedLuxelsOnPlane(UP, 0)) {
        const Vec3& p = o.lm->luxelOrigins[o.samples[0]];
        auto before = plainFloor.find({p.x, p.y});
        ASSERT_NE(before, plainFloor.end());
        SCOPED_TRACE(testing::Message() << "luxel at " << p.x << " " << p.y);
        if (p.x < HALL / 2) {
            EXPECT_EQ(o.bytes[0], before->second) << "korvex_nodirt keeps the floor's luxels";
            ++kept;
        } else if (p.x > HALL / 2 && (p.y < 8 || HALL - p.x < 8)) {
            EXPECT_LT(o.bytes[0], before->second * 0.7) << "against a wall";
            ++darkened;
        }
    }
    EXPECT_GT(kept, 200);
    EXPECT_GT(darkened, 10);
    // and the wall at x = 0 still darkens towards the nodirt floor
    int wall = 0;
    for (const OutputLuxel& o : test::MappedLuxelsOnPlane({1, 0, 0}, 0)) {
        const Vec3& p = o.lm->luxelOrigins[o.samples[0]];
        if (p.z < 4 && p.y > DEPTH && p.y < HALL - DEPTH) {
            EXPECT_LT(o.bytes[0], plainWall[std::make_pair(p.y, p.z)] * 0.7) << "wall luxel at " << p.y << " " << p.z;
            ++wall;
        }
    }
    EXPECT_GT(wall, 10);
}

TEST_F(DirtScene, FloodlightFillsADarkHallByItsOpenShareAndItsGridPoints) {
    const double flood = 100;
    const std::string pairs = "\"_floodlight\" \"255 255 255 64 100\"\n\"gridsize\" \"64 64 64\"\n";
    Compile(Hall(256, "", pairs));
    ASSERT_FALSE(HasFatalFailure());
    Light({"-threads", "2"});
    ASSERT_NE(log.find("Floodlight of colour"), std::string::npos) << log;
    const std::string alone = FileBytes();
    int open = 0, nearWall = 0;
    for (const OutputLuxel& o : test::MappedLuxelsOnPlane(UP, 0)) {
        const Vec3& p = o.lm->luxelOrigins[o.samples[0]];
        double nearest, second;
        WallDistances(p, nearest, second);
        SCOPED_TRACE(testing::Message() << "luxel at " << p.x << " " << p.y);
        if (nearest >= DEPTH) {
            EXPECT_EQ(o.bytes[0], flood) << "the whole hemisphere is open";
            ++open;
        } else if (second >= DEPTH) {
            EXPECT_NEAR(o.bytes[0], test::GreyByte(flood * (1 - WallBlocked(nearest, DEPTH))), 5);
            EXPECT_LT(o.bytes[0], flood);
            ++nearWall;
        } else {
            EXPECT_LT(o.bytes[0], flood) << "a corner";
        }
    }
    EXPECT_GT(open, 100);
    EXPECT_GT(nearWall, 50);

    // the grid points in the open take the floodlight as ambient light, those under the roof
    // less; none has a direction of light
    int openPoints = 0;
    for (size_t i = 0; i < lumpGridPoints.size(); ++i) {
        const BSPGridPoint& gp = lumpGridPoints[i];
        Vec3 p = GridPointPosition(static_cast<int>(i));
        if (p.x <= 0 || p.y <= 0 || p.z <= 0 || p.x >= HALL || p.y >= HALL || p.z >= 256) {
            continue;
        }
        double nearest, second;
        WallDistances(p, nearest, second);
        EXPECT_EQ(gp.directed[0], 0);
        if (nearest >= DEPTH && 256 - p.z >= DEPTH) {
            EXPECT_EQ(gp.ambient[0], flood) << "grid point at " << p.x << " " << p.y << " " << p.z;
            ++openPoints;
        } else if (nearest >= DEPTH) {
            EXPECT_LT(gp.ambient[0], flood) << "grid point under the roof at " << p.z;
        }
    }
    EXPECT_GT(openPoints, 10);

    // with dirt on too, the floodlight is measured by the same rays and not darkened again
    Light({"-threads", "2", "-dirty", "-dirtdepth", "64"});
    EXPECT_TRUE(FileBytes() == alone);
}

TEST_F(DirtScene, FilteringSurfacesOccludeByTheirOpacityAndClearOnesNotAtAll) {
    Shaders("textures/test/glass\n{\n\tsurfaceparm trans\n}\n"
            "textures/test/mask\n{\n\tsurfaceparm trans\n\tsurfaceparm alphashadow\n}\n"
            "textures/test/half\n{\n\tsurfaceparm trans\n\tsurfaceparm alphashadow\n}\n");
    Image("textures/test/mask.tga", "rgba(255,255,255,1)");
    Image("textures/test/half.tga", "rgba(255,255,255,0.5)");
    // a thin pane standing across the floor at x = 256; the luxels next to it, by shader
    std::map<std::string, double> darkening;
    for (const char* pane : {"test/wall", "test/glass", "test/mask", "test/half"}) {
        SCOPED_TRACE(pane);
        CompileAndLight(Hall(256, test::PlainBox({256, 96, 0}, {258, 416, 192}, pane), AMBIENT_PAIRS),
                        {"-threads", "2", "-dirty", "-dirtdepth", "64", "-nocollapse"});
        ASSERT_FALSE(HasFatalFailure());
        double sum = 0;
        int count = 0;
        for (const OutputLuxel& o : test::MappedLuxelsOnPlane(UP, 0)) {
            const Vec3& p = o.lm->luxelOrigins[o.samples[0]];
            if (p.x > 200 && p.x < 256 && p.y > 160 && p.y < 352) {
                sum += AMBIENT - o.bytes[0];
                ++count;
            }
        }
        ASSERT_GT(count, 20);
        darkening[pane] = sum / count;
    }
    EXPECT_GT(darkening["test/wall"], 15);
    EXPECT_EQ(darkening["test/glass"], 0) << "a pane that filters nothing lets all light by";
    EXPECT_NEAR(darkening["test/mask"], darkening["test/wall"], 0.15 * darkening["test/wall"]);
    // a ray through the half-clear pane passes both its faces and keeps a quarter of its light
    EXPECT_NEAR(darkening["test/half"], 0.75 * darkening["test/wall"], 0.15 * darkening["test/wall"]);
}

TEST_F(DirtScene, EveryThreadCountGivesTheSameBytesInBothModes) {
    Compile(Hall(128, test::PlainBox({224, 224, 0}, {288, 288, 64}, "test/wall"), AMBIENT_PAIRS +
                 "\"_floodlight\" \"1 0.5 0.25 96 40\"\n"));
    ASSERT_FALSE(HasFatalFailure());
    for (const char* mode : {"0", "1"}) {
        SCOPED_TRACE(mode);
        Light({"-threads", "1", "-dirty", "-dirtmode", mode, "-bounce", "1"});
        std::string one = FileBytes();
        Light({"-threads", "5", "-dirty", "-dirtmode", mode, "-bounce", "1"});
        EXPECT_TRUE(FileBytes() == one);
    }
}

}  // namespace
}  // namespace korvex
