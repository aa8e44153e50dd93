#include "common/surface_parms.h"

#include <cstdlib>

#include "common/messages.h"
#include "common/tokenizer.h"
#include "common/util.h"
#include "common/vfs.h"

namespace korvex {

// Several keywords share bits on purpose ("pointlight" and "nolightmap", "slag" and "slime",
// "metal" and "metalsteps", ...): the rows are the game's values, not a set of distinct flags.
const SurfaceParm surfaceParms[NUM_SURFACE_PARMS] = {
    {"water", 1, 0, 0x20},
    {"slime", 1, 0, 0x10},
    {"lava", 1, 0, 0x8},
    {"playerclip", 1, 0, 0x10000},
    {"monsterclip", 1, 0, 0x20000},
    {"nodrop", 1, 0, static_cast<int32_t>(0x80000000u)},
    {"nonsolid", 1, 0x4000, 0},
    {"origin", 1, 0, 0x1000000},
    {"trans", 0, 0, 0x20000000},
    {"detail", 0, 0, CONTENTS_DETAIL},
    {"structural", 0, 0, CONTENTS_STRUCTURAL},
    {"areaportal", 1, 0, 0x8000},
    {"clusterportal", 1, 0, 0x100000},
    {"donotenter", 1, 0, 0x200000},
    {"botclip", 1, 0, 0x400000},
    {"fog", 1, 0, 0x40},
    {"sky", 0, 0x4, 0},
    {"lightfilter", 0, 0x8000, 0},
    {"alphashadow", 0, 0x10000, 0},
    {"hint", 0, 0x100, 0},
    {"slick", 0, 0x2, 0},
    {"noimpact", 0, 0x10, 0},
    {"nomarks", 0, 0x20, 0},
    {"ladder", 0, 0x8, 0},
    {"nodamage", 0, 0x1, 0},
    {"metalsteps", 0, 0x1000, 0},
    {"flesh", 0, 0x40, 0},
    {"nosteps", 0, 0x2000, 0},
    {"nodraw", 0, 0x80, 0},
    {"pointlight", 0, 0xC00, 0},
    {"nolightmap", 0, 0xC00, 0},
    {"nodlight", 0, 0x20000, 0},
    {"dust", 0, 0x40000, 0},
    {"opaque", 0, 0, 0x2},
    {"lightgrid", 1, 0, 0x4},
    {"clipmissile", 1, 0, 0x80},
    {"ai_nosight", 1, 0, 0x1000},
    {"clipshot", 1, 0, 0x2000},
    {"slag", 1, 0, 0x10},
    {"donotenterlarge", 1, 0, 0x400000},
    {"metal", 0, 0x1000, 0},
    {"glass", 0, 0x200000, 0},
    {"ceramic", 0, 0x40, 0},
    {"woodsteps", 0, 0x40000, 0},
    {"grasssteps", 0, 0x80000, 0},
    {"gravelsteps", 0, 0x100000, 0},
    {"rubble", 0, 0x1000000, 0},
    {"carpetsteps", 0, 0x2000000, 0},
    {"snowsteps", 0, 0x400000, 0},
    {"roofsteps", 0, 0x800000, 0},
    {"monsterslick", 0, 0x4000000, 0},
    {"monsterslicknorth", 0, 0x10000000, 0},
    {"monsterslickeast", 0, 0x20000000, 0},
    {"monsterslicksouth", 0, 0x40000000, 0},
    {"monsterslickwest", 0, 0x8000000, 0},
};

std::vector<SurfaceParm> customSurfaceParms;

namespace {

constexpr const char* CUSTOM_PARMS_FILE = "scripts/custinfoparms.txt";

// The value token of a custom row: hexadecimal with or without "0x", as many digits as parse;
// only the low 32 bits are kept.
int32_t ParseHexBits(const std::string& text) {
    unsigned long long value = std::strtoull(text.c_str(), nullptr, 16);
    return static_cast<int32_t>(static_cast<uint32_t>(value & 0xFFFFFFFFull));
}

// Reads keyword / value rows up to "}" into the custom table, the value going into the content
// bits (contents) or the surface bits. Returns false when the script ends before "}".
bool ReadCustomSection(bool contents) {
    for (;;) {
        if (!NextToken(true)) {
            return false;
        }
        if (currentToken == "}") {
            return true;
        }
        SurfaceParm row;
        row.name = currentToken;
        NextToken(false);
        (contents ? row.contentFlags : row.surfaceFlags) = ParseHexBits(currentToken);
        customSurfaceParms.push_back(std::move(row));
    }
}

}  // namespace

bool ApplySurfaceParm(const std::string& keyword, int32_t& surfaceFlags, int32_t& contentFlags) {
    for (const SurfaceParm& parm : surfaceParms) {
        if (CompareNoCase(keyword.c_str(), parm.name.c_str()) == 0) {
            surfaceFlags |= parm.surfaceFlags;
            contentFlags |= parm.contentFlags;
            if (parm.clearsSolid) {
                contentFlags &= ~CONTENTS_SOLID;
            }
            return true;
        }
    }
    for (const SurfaceParm& parm : customSurfaceParms) {
        if (CompareNoCase(keyword.c_str(), parm.name.c_str()) == 0) {
            surfaceFlags |= parm.surfaceFlags;
            contentFlags |= parm.contentFlags;
            return true;
        }
    }
    return false;
}

void ReadCustomSurfaceParms() {
    if (VfsCountFiles(CUSTOM_PARMS_FILE) == 0) {
        return;
    }
    customSurfaceParms.clear();
    OpenScriptFile(CUSTOM_PARMS_FILE, 0);

    // the content bits section
    MatchToken("{");
    if (!ReadCustomSection(true)) {
        PrintMessage("WARNING: Couldn't find valid custom contentsflag section\n");
        return;
    }

    // the surface bits section; a file that ends inside it keeps the rows read so far
    MatchToken("{");
    ReadCustomSection(false);
}

void ResetCustomSurfaceParms() {
    customSurfaceParms = std::vector<SurfaceParm>();
}

}  // namespace korvex
