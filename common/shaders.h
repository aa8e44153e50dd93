// Shader scripts and the per-shader settings every stage consults.
//
// Road: ReadShaderScripts reads the custom surface parameters (with "-custinfoparms") and every
// script named by the shader lists into the shaderInfo table, once, before the level is read.
// From then on FindShaderInfo answers every request for a shader by name: it finds the record
// (or makes one with defaults for a name no script defines) and, on its first lookup, loads the
// shader's images: ReadShaderImages, ReadShaderNormalMap, CompleteShaderInfo.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "common/vec_math.h"

namespace korvex {

constexpr int MAX_SHADER_NAME = 63;     // characters of a shader name (the compiled file keeps 64 with the NUL)
constexpr int MAX_SUN_SAMPLES = 1024;   // suns a "korvex_sunext" cone is sampled by, at most

// What one "korvex_alphamod" line does to the vertex alpha of the shader's surfaces.
enum class AlphaModType {
    DotProduct2,  // alpha = 255 x (normal . direction) squared
    Set,          // alpha = 255 x value
    Scale,        // alpha = alpha x value
    Volume,       // the shader's brushes are volumes: the rules apply only to vertexes inside them
};

// One "korvex_alphamod" rule, in script order.
struct AlphaMod {
    AlphaModType type = AlphaModType::Set;
    Vec3 direction;   // DotProduct2
    float value = 0;  // Set, Scale
};

// One shader: its content and surface bits, build and light settings, and its images once
// loaded. Every field starts at its default; a record never moves once created.
struct ShaderInfo {
    std::string name;              // at most MAX_SHADER_NAME characters; compared ignoring case
    int32_t surfaceFlags = 0;
    int32_t contentFlags = 1;      // CONTENTS_SOLID
    int32_t surfaceLight = 0;
    std::string backShader;
    std::string flareShader;
    std::string cloneShader;
    float tessSize = 0;
    float backsplashFraction = 0.05f;
    float backsplashDistance = 23;
    float lightSubdivide = 0;
    int lightmapSampleSize = 0;    // 0: the global sample size
    int terrain = 0;
    int indexed = 0;
    int forceMeta = 0;
    int noClip = 0;
    int noFast = 0;
    float bounceScale = 1.0f;
    float surfaceOffset = 0;
    float shadeAngle = 0;          // degrees
    int invert = 0;
    int nonPlanar = 0;
    int tcGen = 0;
    Vec3 tcGenVecs[2] = {};
    Vec3 lightmapAxis = {};        // zero: no forced axis
    int furLayers = 0;
    float furOffset = 0;
    float furFade = 0;
    int globalTexture = 0;
    int twoSided = 0;
    int autosprite = 0;
    int polygonOffset = 0;
    int traceLight = 0;
    int vertexLight = 0;
    int patchShadows = 0;
    int vertexShadows = 1;
    int noVertexShadows = 0;
    int forceSunlight = 0;
    int noTJunc = 0;
    float vertexScale = 1.0f;
    std::string editorImage;
    std::string lightImage;
    Vec3 color = {};               // 0..1, largest component 1
    float averageColor[4] = {};    // R, G, B, A, 0..255
    std::string normalImage;
    int normalWidth = 0;
    int normalHeight = 0;
    std::vector<unsigned char> normalPixels;  // RGBA, normalWidth x normalHeight; empty: none
    int textureWidth = 0;
    int textureHeight = 0;
    int imageWidth = 0;            // 0: the images are not loaded yet
    int imageHeight = 0;
    float flatST[2] = {};
    std::vector<unsigned char> pixels;        // RGBA, imageWidth x imageHeight; empty: none
    Vec3 sunColor = {};
    Vec3 sunDirection = {};
    int colorFromScript = 0;       // 1: "korvex_lightrgb" set color, which image loading keeps
    float sunDeviance = 0;         // "korvex_sunext": the soft sun's cone, degrees (0: a sharp sun)
    int sunSamples = 1;            // "korvex_sunext": the suns that sample the cone (1 to MAX_SUN_SAMPLES)
    float skyLightAmount = 0;      // "korvex_skylight": the dome's total intensity (0: no dome)
    int skyLightIterations = 0;    // "korvex_skylight": how finely the dome is divided
    float lightmapBrightness = 1.0f;  // "korvex_lightmapbrightness": scale of the stored light
                                      // (lightmaps, and vertex light of surfaces without one)
    int clipModel = 0;             // "korvex_clipmodel": placed models' triangles of it also become collision brushes
    int forceMetaTriangles = 0;    // "korvex_forcemeta": placed models' triangles of it are lightmapped too
    std::vector<AlphaMod> alphaMods;  // "korvex_alphamod" rules in order
    float lightmapSampleOffset = 0;   // "korvex_lightmapsampleoffset": luxel samples pushed out along the normal
    float patchTessSize = 0;       // "korvex_tesssize": the longest span of its patches when they are triangulated
    int noDirt = 0;                // 1: "korvex_nodirt", ambient occlusion leaves its surfaces alone
};

// Set by the compile stage's "-custinfoparms": ReadShaderScripts then reads the custom surface
// parameters first.
extern bool useCustomInfoParms;

// ---- owned here: the shader table
// Records are appended only by NewShaderInfo and never removed or moved, so a pointer to one
// stays valid for the run. Reads from other modules are fine; the name must not be changed.
extern std::deque<ShaderInfo> shaderInfo;  // numShaderInfo = shaderInfo.size(); grows with the scripts

// Appends a record with every default and `name` (cut to MAX_SHADER_NAME characters) and
// returns it.
ShaderInfo* NewShaderInfo(const std::string& name);

// Reads the custom surface parameters (with useCustomInfoParms), then every script named by
// every copy of "scripts/shaderlist.txt", into the table. Fatal on the tokenizer's and
// parser's errors.
void ReadShaderScripts();

// Parses every shader definition of the script at `path` (the first copy the file system finds)
// into new records; a missing script adds nothing. Fatal when a shader name is not followed by
// "{" or a directive's argument is missing from its line.
void ParseShaderScript(const std::string& path);

// The record of `name` (ignoring case, cut to MAX_SHADER_NAME characters, extension after the
// last "/" removed), never null: the first record of that name, or a new one with defaults.
// Loads the record's images on its first lookup. Average constant time; safe from any thread.
ShaderInfo* FindShaderInfo(const std::string& name);

// Reads an image file into `bytes` (plus a NUL) and returns its length, or -1 when neither a
// plain file at `path` nor a copy in the file system exists; then tries again with the last
// three characters of `path` replaced by "jpg" (changing `path`). `isJpeg` tells the decoder.
long ReadImageFile(std::string& path, std::vector<char>& bytes, bool& isJpeg);

// Loads the light image (for the colours only) and the shader image (pixels, size, colours),
// or gives the shader a white 64 x 64 substitute with the warning "WARNING: Couldn't find
// image for shader %s\n" (not for "noshader"). Fatal on a damaged TGA.
void ReadShaderImages(ShaderInfo* si);

// Loads the normal map named by normalImage, if any, into normalPixels.
void ReadShaderNormalMap(ShaderInfo* si);

// Derives what the images decide: the texture size, the terrain texture generation and flatST.
void CompleteShaderInfo(ShaderInfo* si);

// Empties the shader table, its lookup index, the custom surface parameters and the names of
// the unknown directives already warned about, and clears useCustomInfoParms (for tests and
// between runs).
void ResetShaderInfo();

}  // namespace korvex
