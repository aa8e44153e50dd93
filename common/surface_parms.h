// Surface parameters: the keywords of a shader's "surfaceparm" directive and the content and
// surface bits each one stands for.
//
// The built-in table is fixed; a game may add its own keywords in "scripts/custinfoparms.txt",
// read into the custom table when the compile stage is run with "-custinfoparms". A keyword is
// looked up in the built-in table first, rows in order, then in the custom table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvex {

// The content and surface bits the stages test by name, with the values of the built-in table's
// rows; code never writes them as numbers. Every shader starts solid; no keyword sets that bit,
// and keywords whose row has clearsSolid remove it.
constexpr int32_t CONTENTS_SOLID = 0x1;
constexpr int32_t CONTENTS_OPAQUE = 0x2;       // blocks light whatever else the brush holds
constexpr int32_t CONTENTS_LIGHTGRID = 0x4;    // brushes whose bounds give the world's light grid
constexpr int32_t CONTENTS_LAVA = 0x8;
constexpr int32_t CONTENTS_SLIME = 0x10;
constexpr int32_t CONTENTS_WATER = 0x20;
constexpr int32_t CONTENTS_FOG = 0x40;
constexpr int32_t CONTENTS_AREAPORTAL = 0x8000;
constexpr int32_t CONTENTS_PLAYERCLIP = 0x10000;
constexpr int32_t CONTENTS_MONSTERCLIP = 0x20000;
constexpr int32_t CONTENTS_CLUSTERPORTAL = 0x100000;
constexpr int32_t CONTENTS_DONOTENTER = 0x200000;
constexpr int32_t CONTENTS_ORIGIN = 0x1000000;
constexpr int32_t CONTENTS_DETAIL = 0x8000000;
constexpr int32_t CONTENTS_STRUCTURAL = 0x10000000;
constexpr int32_t CONTENTS_TRANSLUCENT = 0x20000000;  // "trans"
constexpr int32_t CONTENTS_NODROP = static_cast<int32_t>(0x80000000u);
// Content bits no keyword of the built-in table sets, which a game's own keywords give to
// things that move through the world and do not stop light.
constexpr int32_t CONTENTS_GAME_NONSOLID = 0x2000000 | 0x4000000 | 0x40000000;
// A solid brush with any of these contents lets light through: liquids, fog, portals, clips,
// translucent, nodrop and the game's non-solid bits.
constexpr int32_t CONTENTS_NONOPAQUE = CONTENTS_LAVA | CONTENTS_SLIME | CONTENTS_WATER | CONTENTS_FOG |
                                       CONTENTS_AREAPORTAL | CONTENTS_PLAYERCLIP | CONTENTS_MONSTERCLIP |
                                       CONTENTS_CLUSTERPORTAL | CONTENTS_DONOTENTER | CONTENTS_TRANSLUCENT |
                                       CONTENTS_NODROP | CONTENTS_GAME_NONSOLID;
constexpr int32_t SURF_SKY = 0x4;
constexpr int32_t SURF_NODRAW = 0x80;
constexpr int32_t SURF_HINT = 0x100;        // its plane is preferred for a split, its portals flagged
constexpr int32_t SURF_POINTLIGHT = 0x400;  // with SURF_NOLIGHTMAP: lit at the vertexes only
constexpr int32_t SURF_NOLIGHTMAP = 0x800;
constexpr int32_t SURF_LIGHTFILTER = 0x8000;  // its texels filter the light that passes
constexpr int32_t SURF_ALPHASHADOW = 0x10000; // its texels' alpha lets light through or not

constexpr int NUM_SURFACE_PARMS = 55;         // rows of the built-in table

// One keyword and the bits it ORs into a shader. Custom rows never clear the solid bit.
struct SurfaceParm {
    std::string name;          // the keyword, compared without regard to case
    int clearsSolid = 0;       // 1: the keyword also removes CONTENTS_SOLID
    int32_t surfaceFlags = 0;  // ORed into the shader's surfaceFlags
    int32_t contentFlags = 0;  // ORed into the shader's contentFlags
};

// ---- owned here: the surface-parameter tables
extern const SurfaceParm surfaceParms[NUM_SURFACE_PARMS];  // built in, fixed: 55 rows
extern std::vector<SurfaceParm> customSurfaceParms;        // numCustomSurfaceParms; grows with the file

// Applies `keyword` to a shader's bits: the first built-in row that matches it (ignoring case)
// ORs its bits in and, with clearsSolid, removes the solid bit; else the first matching custom
// row ORs its bits in. Returns false, changing nothing, when no row matches.
bool ApplySurfaceParm(const std::string& keyword, int32_t& surfaceFlags, int32_t& contentFlags);

// Fills the custom table from the first copy of "scripts/custinfoparms.txt": a "{ }" section of
// keyword / hexadecimal content-bits pairs, then one of surface-bits pairs. Nothing happens when
// the file does not exist. Fatal on the tokenizer's errors when a section does not open with "{" or a keyword has no value on its line.
void ReadCustomSurfaceParms();

// Empties the custom table (for tests and between runs).
void ResetCustomSurfaceParms();

}  // namespace korvex
