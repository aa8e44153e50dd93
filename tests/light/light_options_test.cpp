// The light stage's switches: what each sets and prints, in order, and the world keys it reads.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "common/entities.h"
#include "common/messages.h"
#include "common/work_items.h"
#include "light/light_dirt.h"
#include "light/light_driver.h"
#include "light/light_trace.h"
#include "tests/support/global_state.h"
#include "tests/support/guards.h"

namespace korvex {
namespace {

// One command line for the light stage with what it must leave behind. The switches stand alone
// here; the test adds the stage name before them and the map name after them.
struct SwitchCase {
    const char* name;
    std::vector<std::string> switches;
    // Compared as a whole, so an empty string demands that the switches print nothing.
    std::string messages;                         // everything printed, in order
    // Run on the global settings after the scan. It looks only at the fields its case is about, so
    // a change to another field goes unnoticed unless it also prints.
    std::function<bool(const LightOptions&)> check;
};

std::vector<SwitchCase> SwitchCases() {
    return {
        {"bounce 0 and negative print nothing", {"-bounce", "0", "-bounce", "-3"}, "",
         [](const LightOptions& o) { return o.bounce == 0; }},
        {"bouncegrid before bounce", {"-bouncegrid", "-bounce", "2"}, "Radiosity enabled with 2 bounce(s)\n",
         [](const LightOptions& o) { return o.bounceGrid && o.bounce == 2; }},
        {"bouncegrid after bounce", {"-bounce", "2", "-bouncegrid"},
         "Radiosity enabled with 2 bounce(s)\nGrid lighting with radiosity enabled\n",
         [](const LightOptions& o) { return o.bounceGrid && o.bounce == 2; }},
        {"super 1 prints nothing", {"-super", "1"}, "", [](const LightOptions& o) { return o.superSample == 1; }},
        {"super 3", {"-super", "3"}, "Supersampling enabled with 9 sample(s) per lightmap texel\n",
         [](const LightOptions& o) { return o.superSample == 3; }},
        {"extra after super", {"-supersample", "4", "-extra"},
         "Supersampling enabled with 16 sample(s) per lightmap texel\nExtra detail tracing\n",
         [](const LightOptions& o) { return o.superSample == 2 && !o.lightmapFilter; }},
        {"extrawide", {"-extrawide"}, "Extra wide detail tracing\n",
         [](const LightOptions& o) { return o.superSample == 2 && o.lightmapFilter; }},
        {"thresh below 0", {"-thresh", "-1"}, "", [](const LightOptions& o) { return o.subdivideThreshold == 1.0f; }},
        {"thresh", {"-thresh", "0.5"}, "Subdivision threshold set at 0.500\n",
         [](const LightOptions& o) { return o.subdivideThreshold == 0.5f; }},
        {"area multiplies", {"-area", "2", "-area", "3"}, "area light scaling at 0.500000\narea light scaling at 1.500000\n",
         [](const LightOptions& o) { return o.areaScale == 1.5f; }},
        {"point", {"-point", "2"}, "point light scaling at 15000.000000\n",
         [](const LightOptions& o) { return o.pointScale == 15000; }},
        {"shadeangle", {"-shadeangle", "45"}, "Phong shading enabled with a breaking angle of 45 degrees\n",
         [](const LightOptions& o) { return o.phongShading && o.shadeAngleDegrees == 45; }},
        {"shadeangle 0", {"-shadeangle", "0"}, "",
         [](const LightOptions& o) { return !o.phongShading && o.shadeAngleDegrees == 0; }},
        {"approx", {"-approx", "5"}, "Approximating lightmaps within a byte tolerance of 5\n",
         [](const LightOptions& o) { return o.approximateTolerance == 5; }},
        {"fast", {"-fast"}, "Fast mode enabled\n",
         [](const LightOptions& o) { return o.fastMode && o.fastGrid && o.fastBounce; }},
        {"cheap", {"-cheap"}, "Cheap mode enabled\n", [](const LightOptions& o) { return o.cheapMode && o.cheapGrid; }},
        {"samplesize below 1", {"-samplesize", "0"}, "lightmap sample size is 1x1 units\n",
         [](const LightOptions& o) { return o.sampleSize == 1; }},
        {"flags", {"-nocollapse", "-sunonly", "-notrace", "-border", "-debugunused"},
         "Identical lightmap collapsing disabled\nOnly computing sunlight\nNo occlusion tracing\n"
         "Adding debug border to lightmaps\nUnused luxel debugging enabled\n",
         [](const LightOptions& o) {
             // The five switches follow one another without values, so one that wrongly took the
             // next argument as its value would leave that flag unset.
             return o.noCollapse && o.sunOnly && o.noTrace && o.lightmapBorder && o.debugUnused;
         }},
        {"tempname takes a value", {"-tempname", "-fast"}, "", [](const LightOptions& o) { return !o.fastMode; }},
        {"nosurf", {"-nosurf"}, "Not tracing against surfaces\n", [](const LightOptions& o) { return o.noSurfaceTrace; }},
        {"dirt and its values",
         {"-dirty", "-dirtdepth", "32", "-dirtscale", "2", "-dirtgain", "0.5", "-dirtmode", "1"},
         "Ambient occlusion (dirt) enabled\nDirt depth set to 32.0 units\nDirt scale set to 2.00\n"
         "Dirt gain set to 0.50\nDirt mode 1: a set of directions per sample\n",
         [](const LightOptions& o) {
             // The mask is compared for equality: each of the five switches must record its bit
             // and no other bit may be set. A missing bit would matter later, when the world keys
             // fill in what the switches left.
             return o.dirt.dirty && o.dirt.dirtDepth == 32 && o.dirt.dirtScale == 2 && o.dirt.dirtGain == 0.5f && o.dirt.dirtMode == 1 &&
                    o.dirtSwitches == (DIRT_SWITCH_DIRTY | DIRT_SWITCH_DEPTH | DIRT_SWITCH_SCALE | DIRT_SWITCH_GAIN |
                                       DIRT_SWITCH_MODE);
         }},
        {"dirt values held to their ranges", {"-dirtdepth", "0", "-dirtscale", "-1", "-dirtgain", "0", "-dirtmode", "3"},
         "Dirt depth set to 1.0 units\nDirt scale set to 0.00\nDirt gain set to 0.10\n"
         "WARNING: unknown dirt mode 3, using 0\nDirt mode 0: one fixed set of directions\n",
         [](const LightOptions& o) {
             // Values out of range are pulled to the nearest limit: depth 0 to 1, scale -1 to 0,
             // gain 0 to 0.1. The unknown mode 3 falls back to 0 with a warning. Setting these
             // values does not turn dirt on, so dirty stays false.
             return !o.dirt.dirty && o.dirt.dirtDepth == 1 && o.dirt.dirtScale == 0 && o.dirt.dirtGain == 0.1f && o.dirt.dirtMode == 0;
         }},
        {"floodlight in 0 .. 255", {"-floodlight", "255", "127.5", "0", "256", "50"},
         "Floodlight of colour 1.000 0.500 0.000, distance 256.0 and intensity 50.0 enabled\n",
         [](const LightOptions& o) {
             // The colour 255 127.5 0 is stored as 1 0.5 0, while distance and intensity keep the
             // numbers given. Only the floodlight bit may be set in the mask.
             return o.dirt.floodlight && Vec3Equal(o.dirt.floodlightColor, Vec3{1, 0.5f, 0}) && o.dirt.floodlightDistance == 256 &&
                    o.dirt.floodlightIntensity == 50 && o.dirtSwitches == DIRT_SWITCH_FLOODLIGHT;
         }},
        {"floodlight without intensity", {"-floodlight", "1", "1", "1", "256", "0"}, "",
         [](const LightOptions& o) { return !o.dirt.floodlight; }},
    };
}

// Runs each row through ScanLightOptions and compares the returned map name, the printed text and
// the global settings. The name comes back as "level" only if the switches with values took
// exactly their own arguments.
TEST(LightOptions, EachSwitchSetsItsSettingAndPrintsItsMessage) {
    for (const SwitchCase& c : SwitchCases()) {
        SCOPED_TRACE(c.name);
        // Made anew for each row because the scan writes to globals: an -area factor or a dirt bit
        // left by one row would change the result of the next.
        test::CleanGlobalState clean;
        std::vector<std::string> args{"-light"};
        args.insert(args.end(), c.switches.begin(), c.switches.end());
        args.push_back("level");
        // Has to exist before the scan, whose output it collects.
        test::MessageCapture messages;
        EXPECT_EQ(ScanLightOptions(args), "level");
        EXPECT_EQ(messages.text(), c.messages);
        EXPECT_TRUE(c.check(lightOptions));
    }
}

// A floodlight takes five numbers: three for the colour, then distance and intensity. With four
// given, the map name is read as the fifth and the scan ends in a fatal error that quotes it.
TEST(LightOptions, AFloodlightShortOfAValueTakesTheMapNameAndSaysSo) {
    test::CleanGlobalState clean;
    test::MessageCapture messages;
    EXPECT_EQ(test::ExpectFatal([] { ScanLightOptions({"-light", "-floodlight", "1", "1", "1", "64", "level"}); }),
              "-floodlight needs a number, not \"level\"");
}

// A switch beats the world key for the same setting, and keys fill in the rest. In "switches win"
// the depth stays 16 against the key's 48, and the floodlight keeps distance 64 and intensity 10
// against 200 and 30.
TEST(LightOptions, WorldKeysSetTheDirtAndFloodlightTheSwitchesLeft) {
    struct Case {
        const char* name;
        std::vector<std::string> switches;
        // Key and value lines placed inside the worldspawn entity, each ending in a newline so
        // that the closing brace starts its own line.
        const char* pairs;
        std::function<bool(const DirtSettings&)> check;
    };
    const Case cases[] = {
        {"none", {}, "", [](const DirtSettings& o) { return !o.dirty && o.dirtDepth == 128 && !o.floodlight; }},
        {"the keys", {},
         "\"_dirt\" \"1\"\n\"_dirtdepth\" \"48\"\n\"_dirtscale\" \"0.5\"\n\"_dirtgain\" \"2\"\n"
         "\"_dirtmode\" \"1\"\n\"_floodlight\" \"0.5 0.5 1 200 30\"\n",
         [](const DirtSettings& o) {
             // The five numbers of _floodlight are read in the switch's order: colour 0.5 0.5 1,
             // distance 200, intensity 30.
             return o.dirty && o.dirtDepth == 48 && o.dirtScale == 0.5f && o.dirtGain == 2 && o.dirtMode == 1 &&
                    o.floodlight && Vec3Equal(o.floodlightColor, Vec3{0.5f, 0.5f, 1}) && o.floodlightDistance == 200 &&
                    o.floodlightIntensity == 30;
         }},
        {"switches win", {"-dirtdepth", "16", "-floodlight", "1", "0", "0", "64", "10"},
         "\"_dirt\" \"0\"\n\"_dirtdepth\" \"48\"\n\"_floodlight\" \"0.5 0.5 1 200 30\"\n",
         [](const DirtSettings& o) {
             // The _dirt key is 0 and no -dirty was given, so dirt stays off although -dirtdepth
             // was used.
             return !o.dirty && o.dirtDepth == 16 && o.floodlight && o.floodlightDistance == 64 &&
                    o.floodlightIntensity == 10;
         }},
        {"-dirty against _dirt 0", {"-dirty"}, "\"_dirt\" \"0\"\n", [](const DirtSettings& o) { return o.dirty; }},
        {"floodlight text cut short", {}, "\"_floodlight\" \"1 1 1 128\"\n",
         [](const DirtSettings& o) { return !o.floodlight; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::CleanGlobalState clean;
        std::vector<std::string> args{"-light"};
        args.insert(args.end(), c.switches.begin(), c.switches.end());
        args.push_back("level");
        static std::string text;
        text = std::string("{\n\"classname\" \"worldspawn\"\n") + c.pairs + "}\n";
        lumpEntityText.assign(text.begin(), text.end());
        // The range copied from the string leaves out its terminator, so the zero byte that ends
        // the entity text is added by hand.
        lumpEntityText.push_back('\0');
        // The keys are looked up in the parsed entities, so this has to come before
        // ReadDirtWorldKeys.
        ParseEntityText();
        test::MessageCapture messages;
        // The switches must be scanned before the keys are read, since the keys yield to them.
        ScanLightOptions(args);
        // A copy taken before the keys are read, to compare with the global settings afterwards.
        const DirtSettings scanned = lightOptions.dirt;
        EXPECT_TRUE(c.check(ReadDirtWorldKeys())) << messages.text();
        // the keys go to the run, not into the settings the switches gave
        EXPECT_TRUE(scanned.dirty == lightOptions.dirt.dirty && scanned.dirtDepth == lightOptions.dirt.dirtDepth &&
                    scanned.floodlight == lightOptions.dirt.floodlight);
    }
}

// The _gridsize key wins even when gridsize is written first. A value of two numbers replaces x
// and y only, so "32 32" gives 32 32 128 with z from the default. Without a key nothing is
// printed.
TEST(LightOptions, WorldKeysGiveTheGridSize) {
    struct Case {
        const char* name;
        const char* pairs;
        Vec3 grid;
        const char* message;
    };
    const Case cases[] = {
        {"none", "", {64, 64, 128}, ""},
        {"_gridsize before gridsize", "\"gridsize\" \"8 8 8\"\n\"_gridsize\" \"16 16 16\"\n", {16, 16, 16},
         "grid size = {16.0, 16.0, 16.0}\n"},
        {"two numbers", "\"gridsize\" \"32 32\"\n", {32, 32, 128}, "grid size = {32.0, 32.0, 128.0}\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::CleanGlobalState clean;
        static std::string text;
        text = std::string("{\n\"classname\" \"worldspawn\"\n") + c.pairs + "}\n";
        lumpEntityText.assign(text.begin(), text.end());
        lumpEntityText.push_back('\0');
        ParseEntityText();
        test::MessageCapture messages;
        const LightRun run = ReadWorldLightKeys();
        EXPECT_EQ(messages.text(), c.message);
        EXPECT_TRUE(Vec3Equal(run.gridSize, c.grid));
        // The size read from the world goes into the returned run only; the global setting keeps
        // its default.
        EXPECT_TRUE(Vec3Equal(lightOptions.gridSize, Vec3{64, 64, 128}));
    }
}

}  // namespace
}  // namespace korvex

namespace korvex {
namespace {

// With empty lumps the leaf count is 0 and the check ends in a fatal error naming the file. Adding
// a single leaf is enough to make the same call return.
TEST(LightInput, AWorldNeedsItsLeafButNoNode) {
    test::CleanGlobalState clean;
    std::string message = test::ExpectFatal([] { CheckLightInput("level.bsp"); });
    EXPECT_EQ(message, "level.bsp: damaged compiled file (leaf count 0 out of range)");
    lumpLeafs.emplace_back().cluster = -1;
    CheckLightInput("level.bsp");  // one leaf and no node is a whole world
}

}  // namespace
}  // namespace korvex

namespace korvex {
namespace {

// The setup and storing steps hand their items out in runs; every item must come exactly once
// whatever the count and the worker count (an unset count runs on the calling thread).
TEST(RunLightWorkItems, EveryItemRunsOnce) {
    // No items, a single one, counts just below, at and above 64, and a long uneven count, so that
    // short last runs are covered too.
    const int counts[] = {0, 1, 7, 63, 64, 65, 1001};
    const int threads[] = {-1, 1, 3};
    for (int workers : threads) {
        for (int count : counts) {
            SCOPED_TRACE(std::to_string(workers) + " workers, " + std::to_string(count) + " items");
            test::CleanGlobalState clean;
            // Set after the clean state is made, so that the reset cannot undo it.
            threadCount = workers;
            // Atomic because several workers may count at once. The vector gets its full size
            // here, as atomics cannot be moved by a later growth.
            std::vector<std::atomic<int>> seen(static_cast<size_t>(count));
            // The function holds a reference to the counters, and they are read straight
            // afterwards, so the call must not return before the last item has finished.
            RunLightWorkItems(count, [&seen](int item) { seen[static_cast<size_t>(item)]++; });
            int wrong = 0;
            for (const std::atomic<int>& s : seen) {
                // Counts skipped items as well as repeated ones, giving one failure per
                // combination instead of one per item.
                wrong += s.load() != 1;
            }
            EXPECT_EQ(wrong, 0);
        }
    }
}

}  // namespace
}  // namespace korvex
