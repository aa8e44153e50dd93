// The light stage's switches: what each sets and prints, in order, and the world keys it reads.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "common/entities.h"
#include "common/messages.h"
#include "common/work_items.h"
#include "light/light_driver.h"
#include "light/light_trace.h"
#include "tests/support/global_state.h"
#include "tests/support/guards.h"

namespace korvex {
namespace {

// One row of the switch table. The switches go in as separate arguments, just as a command line
// splits them, so a value such as "2" is its own string.
struct SwitchCase {
    const char* name;
    std::vector<std::string> switches;
    std::string messages;                         // everything printed, in order
    // Runs after the scan on the global lightOptions. It can also look at a global outside the
    // options, as the nosurf row does with noSurfaceTrace.
    std::function<bool(const LightOptions&)> check;
};

// Rows pin how switches combine as well as what each one sets. -bouncegrid prints its line only
// when a bounce count is already set, so the order changes the output but not the result.
// Supersampling reports the square of its value (3 gives 9, 4 gives 16), and a later -extra puts
// the value back to 2. -area multiplies the scale in place: 0.5 after "2", then 0.5 * 3 = 1.5.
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
             // The five flags share one row, so the expected text also fixes that messages come in
             // the order of the switches.
             return o.noCollapse && o.sunOnly && o.noTrace && o.lightmapBorder && o.debugUnused;
         }},
        {"tempname takes a value", {"-tempname", "-fast"}, "", [](const LightOptions& o) { return !o.fastMode; }},
        {"nosurf", {"-nosurf"}, "Not tracing against surfaces\n", [](const LightOptions&) { return noSurfaceTrace; }},
    };
}

TEST(LightOptions, EachSwitchSetsItsSettingAndPrintsItsMessage) {
    for (const SwitchCase& c : SwitchCases()) {
        SCOPED_TRACE(c.name);
        // The options are globals and some switches build on the current value, so a row's numbers
        // hold only when it starts from the defaults.
        test::CleanGlobalState clean;
        // The switches sit between the leading "-light" and the map name. Getting "level" back
        // shows that the last switch did not take the map name as its value.
        std::vector<std::string> args{"-light"};
        args.insert(args.end(), c.switches.begin(), c.switches.end());
        args.push_back("level");
        test::MessageCapture messages;
        EXPECT_EQ(ScanLightOptions(args), "level");
        // The whole text is compared, so a row with an empty string demands silence: "-super 1"
        // must set its value without a message.
        EXPECT_EQ(messages.text(), c.messages);
        EXPECT_TRUE(c.check(lightOptions));
    }
}

// Builds a worldspawn from each row's pairs, parses it and checks the grid size left in
// lightOptions along with the message.
TEST(LightOptions, WorldKeysGiveTheGridSize) {
    struct Case {
        const char* name;
        const char* pairs;
        Vec3 grid;
        const char* message;
    };
    // With no key the default {64, 64, 128} stays and nothing is printed. "_gridsize" wins even
    // when "gridsize" stands before it in the text. A value of two numbers replaces x and y only,
    // so z keeps 128.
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
        // Copying the string's characters leaves out its terminator, so the NUL that ends the
        // entity text is added by hand.
        lumpEntityText.push_back('\0');
        ParseEntityText();
        // Capturing starts after the parse, so the text compared holds only what reading the keys
        // prints.
        test::MessageCapture messages;
        ReadWorldLightKeys();
        EXPECT_EQ(messages.text(), c.message);
        EXPECT_TRUE(Vec3Equal(lightOptions.gridSize, c.grid));
    }
}

}  // namespace
}  // namespace korvex

namespace korvex {
namespace {

TEST(LightInput, AWorldNeedsItsLeafButNoNode) {
    test::CleanGlobalState clean;
    // The leaf table is still empty here, which gives the count 0 in the message.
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
    // Besides none and one, the counts sit on both sides of 64 and end with 1001, which neither 64
    // nor 3 divides evenly, so a short last run is covered.
    const int counts[] = {0, 1, 7, 63, 64, 65, 1001};
    const int threads[] = {-1, 1, 3};
    for (int workers : threads) {
        for (int count : counts) {
            SCOPED_TRACE(std::to_string(workers) + " workers, " + std::to_string(count) + " items");
            test::CleanGlobalState clean;
            threadCount = workers;
            // Atomic, because several workers may add at the same time and a plain int could lose
            // a count. Atomics can't be copied or moved, so the vector gets its full size at once.
            std::vector<std::atomic<int>> seen(static_cast<size_t>(count));
            // The counters are read right after this call, so it must not return before every item
            // has finished.
            RunLightWorkItems(count, [&seen](int item) { seen[static_cast<size_t>(item)]++; });
            int wrong = 0;
            for (const std::atomic<int>& s : seen) {
                // Counts skipped items (0) and repeated ones (2 or more) alike, giving one result
                // per case instead of a failure for each item.
                wrong += s.load() != 1;
            }
            EXPECT_EQ(wrong, 0);
        }
    }
}

}  // namespace
}  // namespace korvex
