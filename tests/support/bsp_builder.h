// Fixture builders for compiled map files: a small, hand-checkable set of records in every lump
// table, and raw file images for testing how broken files are refused.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace korvex::test {

// What FillSampleLumpTables puts into the tables, for tests that check counts by hand.
struct SampleCounts {
    static constexpr int shaders = 2;
    static constexpr int planes = 4;
    static constexpr int nodes = 1;
    static constexpr int leafs = 2;
    static constexpr int leafSurfaces = 1;
    static constexpr int leafBrushes = 1;
    static constexpr int models = 1;
    static constexpr int brushes = 1;
    static constexpr int brushSides = 2;
    static constexpr int drawVerts = 4;
    static constexpr int drawIndexes = 6;
    static constexpr int fogs = 1;
    static constexpr int drawSurfaces = 1;
    static constexpr int lightBytes = 49152 + 100;  // one page and a part
    static constexpr int gridPoints = 2;
    static constexpr int visBytes = 9;   // one cluster: two ints and one row byte
    static constexpr int entities = 2;   // the world and a light
};

// The entity text of the sample (without its NUL).
extern const char* const SAMPLE_ENTITY_TEXT;

// The size report PrintLumpSizes gives for the sample, worked out by hand from SampleCounts.
extern const char* const SAMPLE_SIZE_REPORT;

// Replaces every lump table with the sample: a world of one quad floor surface over one node and
// two leafs (one empty, one solid), one brush of two sides, one fog, one lightmap page and a bit,
// a two-point light grid and a one-cluster visibility lump. All indexes are in range.
void FillSampleLumpTables();

// Fills the tables with the sample and saves them to `path` under the active profile.
void WriteSampleBSP(const std::string& path);

// One directory entry of a raw image.
struct RawLump {
    int32_t offset = 0;
    int32_t length = 0;
};
using RawDirectory = std::array<RawLump, 17>;

// A file image: a header with `ident` (four characters), `version` and `lumps`, then `body`.
std::string RawBspImage(const std::string& ident, int32_t version, const RawDirectory& lumps,
                        const std::string& body);

// The directory entry of lump `index` read from a file image of at least 144 bytes.
RawLump LumpOfImage(const std::string& image, int index);

// Overwrites the directory entry of lump `index` in a file image.
void SetLumpOfImage(std::string& image, int index, RawLump lump);

}  // namespace korvex::test
