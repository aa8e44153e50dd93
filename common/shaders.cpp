#include "common/shaders.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "common/messages.h"
#include "common/surface_parms.h"
#include "common/tokenizer.h"
#include "common/util.h"
#include "common/vfs.h"

namespace korvex {

bool useCustomInfoParms = false;
std::deque<ShaderInfo> shaderInfo;

namespace {

constexpr const char* SHADER_LIST = "scripts/shaderlist.txt";
constexpr int32_t SURFACE_SKY = 0x4;       // the "sky" surface bit, set by "korvex_sun"
constexpr float DEGREES_TO_RADIANS = 0.017453292f;
constexpr const char* DIRECTIVE_PREFIX = "korvex_";  // the prefix of the compiler's own directives

// The lookup index: the lower-cased name of every record to the number of the first record of
// that name, kept in step with shaderInfo by NewShaderInfoLocked. The lock serialises lookups,
// which may load images and append records.
struct ShaderLookup {
    std::unordered_map<std::string, size_t> firstByName;
    std::mutex lock;
    // the lower-cased unknown "korvex_" directives already warned about in this run
    std::unordered_set<std::string> warnedDirectives;
};

ShaderLookup& Lookup() {
    static ShaderLookup lookup;
    return lookup;
}

ShaderInfo* NewShaderInfoLocked(const std::string& name) {
    ShaderInfo& si = shaderInfo.emplace_back();
    si.name = name.substr(0, MAX_SHADER_NAME);
    // emplace keeps an existing entry: the first record of a name stays the one found
    Lookup().firstByName.emplace(LowerCase(si.name), shaderInfo.size() - 1);
    return &si;
}

// ---- directive arguments: each must stand on the directive's line

const std::string& ArgToken() {
    NextToken(false);
    return currentToken;
}

// An integer as atoi reads it (leading digits, 0 for none), held to the int range.
int ArgInt() {
    long value = std::strtol(ArgToken().c_str(), nullptr, 10);
    return static_cast<int>(std::clamp<long>(value, INT_MIN, INT_MAX));
}

// A number as atof reads it (leading number, 0 for none), kept as a float.
float ArgFloat() {
    return static_cast<float>(std::strtod(ArgToken().c_str(), nullptr));
}

// An image path; ".tga" is added when its last component has no extension.
std::string ArgImagePath() {
    std::string path = ArgToken();
    AddDefaultExtension(path, ".tga");
    return path;
}

// ---- directives

void ParseSurfaceParm(ShaderInfo& si) {
    const std::string& keyword = ArgToken();
    if (ApplySurfaceParm(keyword, si.surfaceFlags, si.contentFlags)) {
        return;
    }
    // editor-only keywords carry this prefix and mean nothing to the compiler
    if (CompareNoCaseN(keyword.c_str(), "hux", 3) != 0) {
        PrintMessage("WARNING: Unknown surfaceparm: \"%s\"\n", keyword.c_str());
    }
}

// An explicit colour; image loading keeps it (see colorFromScript).
void ParseLightRGB(ShaderInfo& si) {
    Vec3 rgb;
    rgb.x = ArgFloat();
    rgb.y = ArgFloat();
    rgb.z = ArgFloat();
    ColorScaleToMax(rgb, si.color);
    si.colorFromScript = 1;
}

void ParseTerrain(ShaderInfo& si) {
    si.terrain = si.indexed = si.forceMeta = si.noClip = si.noTJunc = si.nonPlanar = 1;
    si.shadeAngle = 179;
    si.lightmapAxis = Vec3{0, 0, 1};
}

float ReciprocalOrZero(float v) {
    return v == 0 ? 0.0f : 1.0f / v;
}

void ParseTcGen(ShaderInfo& si) {
    si.tcGen = 1;
    const std::string method = ArgToken();
    const bool plain = CompareNoCase(method.c_str(), "vector") == 0;
    const bool inverse = CompareNoCase(method.c_str(), "ivector") == 0;
    if (!plain && !inverse) {
        PrintMessage("WARNING: Unknown korvex_tcGen method: %s\n", method.c_str());
        si.tcGenVecs[0] = si.tcGenVecs[1] = Vec3{};
        return;
    }
    for (Vec3& vec : si.tcGenVecs) {
        float values[3];
        ParseFloatList(3, values);
        for (int axis = 0; axis < 3; ++axis) {
            vec[axis] = inverse ? ReciprocalOrZero(values[axis]) : values[axis];
        }
    }
}

void ParseLightmapAxis(ShaderInfo& si) {
    const std::string& axis = ArgToken();
    if (CompareNoCase(axis.c_str(), "x") == 0) {
        si.lightmapAxis = Vec3{1, 0, 0};
    } else if (CompareNoCase(axis.c_str(), "y") == 0) {
        si.lightmapAxis = Vec3{0, 1, 0};
    } else if (CompareNoCase(axis.c_str(), "z") == 0) {
        si.lightmapAxis = Vec3{0, 0, 1};
    } else {
        PrintMessage("WARNING: Unknown value for lightmap axis: %s\n", axis.c_str());
        si.lightmapAxis = Vec3{};
    }
}

// r g b intensity degrees elevation: a unit colour times the intensity, and the direction the
// light comes from, by azimuth and elevation.
void ParseSun(ShaderInfo& si) {
    Vec3 rgb;
    rgb.x = ArgFloat();
    rgb.y = ArgFloat();
    rgb.z = ArgFloat();
    Vec3Normalize(rgb, rgb);
    si.sunColor = rgb * ArgFloat();
    const float a = ArgFloat() * DEGREES_TO_RADIANS;
    const float e = ArgFloat() * DEGREES_TO_RADIANS;
    si.sunDirection = Vec3{std::cos(a) * std::cos(e), std::sin(a) * std::cos(e), std::sin(e)};
    si.surfaceFlags |= SURFACE_SKY;
}

// The sun of "korvex_sun" with two more values: the cone it is spread over (degrees) and the
// number of suns that sample the cone. A cone of 0 or below, or one sample, is the sharp sun.
void ParseSunExt(ShaderInfo& si) {
    ParseSun(si);
    const float deviance = ArgFloat();
    const int samples = ArgInt();
    si.sunDeviance = deviance > 0 ? deviance : 0;
    // each sample is a sun traced for every luxel: past a few hundred the shadows are no softer,
    // and a mistyped count must not take the machine's memory
    si.sunSamples = std::clamp(samples, 1, MAX_SUN_SAMPLES);
}

// amount iterations: the whole sky lights the level as a dome of suns sharing `amount`.
void ParseSkyLight(ShaderInfo& si) {
    const float amount = ArgFloat();
    const int iterations = ArgInt();
    si.skyLightAmount = amount > 0 ? amount : 0;
    si.skyLightIterations = iterations;
}

// "dotproduct2 ( x y z )", "set A", "scale A" or "volume"; another word draws a warning and adds
// no rule.
void ParseAlphaMod(ShaderInfo& si) {
    const std::string method = ArgToken();
    AlphaMod mod;
    if (CompareNoCase(method.c_str(), "dotproduct2") == 0) {
        float direction[3];
        ParseFloatList(3, direction);
        mod.type = AlphaModType::DotProduct2;
        mod.direction = Vec3{direction[0], direction[1], direction[2]};
    } else if (CompareNoCase(method.c_str(), "set") == 0) {
        mod.type = AlphaModType::Set;
        mod.value = ArgFloat();
    } else if (CompareNoCase(method.c_str(), "scale") == 0) {
        mod.type = AlphaModType::Scale;
        mod.value = ArgFloat();
    } else if (CompareNoCase(method.c_str(), "volume") == 0) {
        mod.type = AlphaModType::Volume;
    } else {
        PrintMessage("WARNING: Unknown korvex_alphamod method: %s\n", method.c_str());
        return;
    }
    si.alphaMods.push_back(mod);
}

// Faces taken by the meta merge, and placed models' triangles with them.
void ParseForceMeta(ShaderInfo& si) {
    si.forceMeta = 1;
    si.forceMetaTriangles = 1;
}

void ParseCull(ShaderInfo& si) {
    const std::string& mode = ArgToken();
    if (CompareNoCase(mode.c_str(), "none") == 0 || CompareNoCase(mode.c_str(), "disable") == 0 ||
        CompareNoCase(mode.c_str(), "twosided") == 0) {
        si.twoSided = 1;
    }
}

// Autosprites are turned to face the viewer by the engine: they can be neither solid nor
// structural, and must not be clipped or have vertexes added.
void ParseDeformVertexes(ShaderInfo& si) {
    if (CompareNoCaseN(ArgToken().c_str(), "autosprite", 10) == 0) {
        si.contentFlags = CONTENTS_DETAIL;
        si.noClip = si.autosprite = si.noTJunc = 1;
    }
}

struct Directive {
    const char* name;
    void (*parse)(ShaderInfo& si);
};

const Directive DIRECTIVES[] = {
    {"surfaceparm", ParseSurfaceParm},
    {"korvex_normalimage", [](ShaderInfo& si) { si.normalImage = ArgImagePath(); }},
    {"hux_editorimage", [](ShaderInfo& si) { si.editorImage = ArgImagePath(); }},
    {"korvex_lightimage", [](ShaderInfo& si) { si.lightImage = ArgImagePath(); }},
    {"korvex_surfacelight", [](ShaderInfo& si) { si.surfaceLight = ArgInt(); }},
    {"korvex_lightsubdivide", [](ShaderInfo& si) { si.lightSubdivide = static_cast<float>(ArgInt()); }},
    {"korvex_lightmapsamplesize", [](ShaderInfo& si) { si.lightmapSampleSize = ArgInt(); }},
    {"korvex_lightrgb", ParseLightRGB},
    {"polygonoffset", [](ShaderInfo& si) { si.polygonOffset = 1; }},
    {"korvex_terrain", ParseTerrain},
    {"korvex_indexed", [](ShaderInfo& si) { si.indexed = 1; }},
    {"korvex_noclip", [](ShaderInfo& si) { si.noClip = 1; }},
    {"korvex_nofast", [](ShaderInfo& si) { si.noFast = 1; }},
    {"korvex_bounce", [](ShaderInfo& si) { si.bounceScale = ArgFloat(); }},
    {"korvex_bouncescale", [](ShaderInfo& si) { si.bounceScale = ArgFloat(); }},
    {"korvex_lightmapbrightness", [](ShaderInfo& si) { si.lightmapBrightness = ArgFloat(); }},
    {"korvex_offset", [](ShaderInfo& si) { si.surfaceOffset = ArgFloat(); }},
    {"korvex_invert", [](ShaderInfo& si) { si.invert = 1; }},
    {"korvex_nonplanar", [](ShaderInfo& si) { si.nonPlanar = 1; }},
    {"korvex_shadeAngle", [](ShaderInfo& si) { si.shadeAngle = ArgFloat(); }},
    {"korvex_tcGen", ParseTcGen},
    {"korvex_lightmapAxis", ParseLightmapAxis},
    {"korvex_textureSize",
     [](ShaderInfo& si) {
         si.textureWidth = ArgInt();
         si.textureHeight = ArgInt();
     }},
    {"korvex_cloneshader", [](ShaderInfo& si) { si.cloneShader = ArgToken(); }},
    {"korvex_fur",
     [](ShaderInfo& si) {
         si.furLayers = ArgInt();
         si.furOffset = ArgFloat();
         si.furFade = ArgFloat();
     }},
    {"korvex_tracelight", [](ShaderInfo& si) { si.traceLight = 1; }},
    {"korvex_vlight", [](ShaderInfo& si) { si.vertexLight = 1; }},
    {"korvex_patchshadows", [](ShaderInfo& si) { si.patchShadows = 1; }},
    {"korvex_vertexshadows",
     [](ShaderInfo& si) {
         si.vertexShadows = 1;
         si.noVertexShadows = 0;
     }},
    {"korvex_novertexshadows",
     [](ShaderInfo& si) {
         si.vertexShadows = 0;
         si.noVertexShadows = 1;
     }},
    {"korvex_forcesunlight", [](ShaderInfo& si) { si.forceSunlight = 1; }},
    {"korvex_nodirt", [](ShaderInfo& si) { si.noDirt = 1; }},
    {"korvex_vertexscale", [](ShaderInfo& si) { si.vertexScale = ArgFloat(); }},
    {"korvex_notjunc", [](ShaderInfo& si) { si.noTJunc = 1; }},
    {"korvex_globaltexture", [](ShaderInfo& si) { si.globalTexture = 1; }},
    {"korvex_backsplash",
     [](ShaderInfo& si) {
         si.backsplashFraction = ArgFloat() * 0.01f;
         si.backsplashDistance = ArgFloat();
     }},
    {"korvex_backshader", [](ShaderInfo& si) { si.backShader = ArgToken(); }},
    {"korvex_flare", [](ShaderInfo& si) { si.flareShader = ArgToken(); }},
    {"light",
     [](ShaderInfo& si) {
         ArgToken();
         si.flareShader = "flareshader";
     }},
    {"korvex_sun", ParseSun},
    {"korvex_sunext", ParseSunExt},
    {"korvex_skylight", ParseSkyLight},
    {"tesssize", [](ShaderInfo& si) { si.tessSize = ArgFloat(); }},
    {"korvex_tesssize",
     [](ShaderInfo& si) {
         si.tessSize = ArgFloat();
         si.patchTessSize = si.tessSize;
     }},
    {"korvex_clipmodel", [](ShaderInfo& si) { si.clipModel = 1; }},
    {"korvex_forcemeta", ParseForceMeta},
    {"korvex_alphamod", ParseAlphaMod},
    {"korvex_lightmapsampleoffset", [](ShaderInfo& si) { si.lightmapSampleOffset = ArgFloat(); }},
    {"cull", ParseCull},
    {"deformVertexes", ParseDeformVertexes},
};

// Handles the directive in currentToken; a word that is no directive makes the rest of its line
// (renderer settings the compiler has no use for) be skipped. A word with the compiler's own
// prefix that it does not know is surely meant for it: a level would light wrongly without a
// word, so it is warned about, once per name in a run.
void ParseDirective(ShaderInfo& si) {
    for (const Directive& directive : DIRECTIVES) {
        if (CompareNoCase(currentToken.c_str(), directive.name) == 0) {
            directive.parse(si);
            return;
        }
    }
    if (CompareNoCaseN(currentToken.c_str(), DIRECTIVE_PREFIX, std::strlen(DIRECTIVE_PREFIX)) == 0 &&
        Lookup().warnedDirectives.insert(LowerCase(currentToken)).second) {
        PrintMessage("WARNING: unknown shader directive %s (first in %s)\n", currentToken.c_str(), si.name.c_str());
    }
    while (TokenOnLine()) {
        NextToken(true);
    }
}

// Reads one shader's body after its "{". Returns false when the script ends first, which ends
// the whole script; the record keeps what was read.
bool ParseShaderBody(ShaderInfo& si) {
    for (;;) {
        if (!NextToken(true)) {
            return false;
        }
        if (currentToken == "}") {
            return true;
        }
        if (currentToken == "{") {
            // a stage block: only the renderer reads it; blocks do not nest
            do {
                if (!NextToken(true)) {
                    return false;
                }
            } while (currentToken != "}");
            continue;
        }
        ParseDirective(si);
    }
}

// Appends the script names of every copy of the shader list, in file-system order, skipping
// names already collected (compared with case).
std::vector<std::string> CollectShaderFiles() {
    std::vector<std::string> names;
    const int copies = VfsCountFiles(SHADER_LIST);
    for (int copy = 0; copy < copies; ++copy) {
        OpenScriptFile(SHADER_LIST, copy);
        while (NextToken(true)) {
            if (std::find(names.begin(), names.end(), currentToken) != names.end()) {
                continue;
            }
            names.push_back(currentToken);
        }
    }
    return names;
}

}  // namespace

ShaderInfo* NewShaderInfo(const std::string& name) {
    std::lock_guard<std::mutex> guard(Lookup().lock);
    return NewShaderInfoLocked(name);
}

void ReadShaderScripts() {
    if (useCustomInfoParms) {
        ReadCustomSurfaceParms();
    }
    for (const std::string& name : CollectShaderFiles()) {
        ParseShaderScript(FormatString("scripts/%s.shader", name.c_str()));
    }
    PrintLevel(MSG_VERBOSE, "%9d shaderInfo\n", static_cast<int>(shaderInfo.size()));
}

void ParseShaderScript(const std::string& path) {
    OpenScriptFile(path, 0);
    while (NextToken(true)) {
        // definitions are not checked for duplicates: a lookup finds the first one
        ShaderInfo* si = NewShaderInfo(currentToken);
        MatchToken("{");
        if (!ParseShaderBody(*si)) {
            return;
        }
    }
}

ShaderInfo* FindShaderInfo(const std::string& name) {
    std::string stripped = name.substr(0, MAX_SHADER_NAME);
    RemoveExtension(stripped);

    ShaderLookup& lookup = Lookup();
    std::lock_guard<std::mutex> guard(lookup.lock);
    ShaderInfo* si = nullptr;
    auto found = lookup.firstByName.find(LowerCase(stripped));
    if (found != lookup.firstByName.end()) {
        si = &shaderInfo[found->second];
        if (si->imageWidth != 0) {
            return si;
        }
    } else {
        si = NewShaderInfoLocked(stripped);
    }

    // the first lookup loads what the images decide
    ReadShaderImages(si);
    ReadShaderNormalMap(si);
    CompleteShaderInfo(si);
    return si;
}

void ResetShaderInfo() {
    ShaderLookup& lookup = Lookup();
    {
        std::lock_guard<std::mutex> guard(lookup.lock);
        shaderInfo = std::deque<ShaderInfo>();
        lookup.firstByName = std::unordered_map<std::string, size_t>();
        lookup.warnedDirectives.clear();
    }
    ResetCustomSurfaceParms();
    useCustomInfoParms = false;
}

}  // namespace korvex
