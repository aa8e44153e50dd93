#include "compile/map_parser.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string_view>

#include "common/entities.h"
#include "common/feedback.h"
#include "common/image.h"
#include "common/messages.h"
#include "common/planes.h"
#include "common/shaders.h"
#include "common/surface_parms.h"
#include "common/tokenizer.h"
#include "common/util.h"
#include "compile/compile_options.h"

namespace korvex {

std::vector<EntityGeometry> entityGeometry;
Vec3 worldMins;
Vec3 worldMaxs;

namespace {

// The brush form of the map, fixed by its first brush.
enum class BrushFormat { Unknown, Plain, Bracketed };

// What one load works with: the form seen so far, the block being read in the current entity
// and the build brush every block is read into.
struct MapLoadState {
    BrushFormat brushFormat = BrushFormat::Unknown;
    int blockIndex = 0;
    std::unique_ptr<Brush> buildBrush;
    // Sides run in long stretches of one texture; the last lookup is kept to skip repeating it.
    std::string lastShaderName;
    ShaderInfo* lastShader = nullptr;
};

MapLoadState& Load() {
    static MapLoadState state;
    return state;
}

// How far -expand pushes every side out, per unit of the normal's summed components.
constexpr float EXPAND_DISTANCE = 16;

const char* const kIndexMapHint = "Entity will not be textured properly. Check your keys/values.\n";

// ---- number tokens of a side line

[[noreturn]] void NotANumber(const char* what) {
    FatalError("ReadBrushSides: \"%s\" is %s at line %i in file %s", currentToken.c_str(), what, scriptLine,
               CurrentScriptName().c_str());
}

// The next token on the line as an integer the way integer parsing reads it: a decimal number
// whose fraction and exponent are ignored. Fatal when it is no number or outside [low, high].
long long ReadIntegerToken(long long low, long long high) {
    NextToken(false);
    if (!IsDecimalNumber(currentToken)) {
        NotANumber("not a number");
    }
    errno = 0;
    long long value = std::strtoll(currentToken.c_str(), nullptr, 10);
    if (errno == ERANGE || value < low || value > high) {
        NotANumber("out of range");
    }
    return value;
}

// The next token on the line as a finite real number.
float ReadRealToken() {
    NextToken(false);
    if (!IsDecimalNumber(currentToken)) {
        NotANumber("not a number");
    }
    float value = static_cast<float>(std::strtod(currentToken.c_str(), nullptr));
    if (!std::isfinite(value)) {
        NotANumber("out of range");
    }
    return value;
}

// One key/value pair of the level, as ParseEpar makes it, but naming the line when a key or
// value is too long.
EPair ReadMapEpar() {
    EPair pair;
    if (currentToken.size() > MAX_KEY_CHARS) {
        FatalError("ParseEpar: token too long (key at line %i in file %s)", scriptLine, CurrentScriptName().c_str());
    }
    pair.key = currentToken;
    NextToken(false);
    if (currentToken.size() > MAX_VALUE_CHARS) {
        FatalError("ParseEpar: token too long (value at line %i in file %s)", scriptLine,
                   CurrentScriptName().c_str());
    }
    pair.value = currentToken;
    TrimTrailingSpace(pair.key);
    TrimTrailingSpace(pair.value);
    return pair;
}

// ---- brushes

// Empties the build brush for the next block, keeping the room of its side array.
void ClearBuildBrush(Brush& build) {
    std::vector<BrushSide> sides = std::move(build.sides);
    sides.clear();
    build = Brush();
    build.sides = std::move(sides);
}

bool PointInRange(const float point[3]) {
    for (int k = 0; k < 3; ++k) {
        if (!(std::fabs(point[k]) <= MAX_SOURCE_COORD)) {
            return false;
        }
    }
    return true;
}

// Reduces a texture shift into one repeat of the texture's size; a size that is not positive
// leaves it alone.
float ReduceShift(float shift, int size) {
    if (size <= 0) {
        return shift;
    }
    float repeat = static_cast<float>(size);
    return shift - std::floor(shift / repeat) * repeat;
}

// Reads one side line (from its first "(") into `side`. Returns false when a point lies beyond
// MAX_SOURCE_COORD; the side then has no plane.
bool ReadBrushSide(BrushSide& side, bool bracketed) {
    float points[3][3];
    for (float* point : points) {
        ParseFloatList(3, point);
    }
    if (bracketed) {
        ParseFloatGrid(2, 3, &side.texMatrix[0][0]);
    }
    NextToken(false);
    std::string shaderName = currentToken;

    float shift[2] = {0, 0};
    float rotation = 0;
    float scale[2] = {0, 0};
    if (!bracketed) {
        shift[0] = static_cast<float>(ReadIntegerToken(INT32_MIN, INT32_MAX));
        shift[1] = static_cast<float>(ReadIntegerToken(INT32_MIN, INT32_MAX));
        rotation = static_cast<float>(ReadIntegerToken(INT32_MIN, INT32_MAX));
        scale[0] = ReadRealToken();
        scale[1] = ReadRealToken();
    }

    MapLoadState& load = Load();
    if (load.lastShader == nullptr || shaderName != load.lastShaderName) {
        load.lastShader = FindShaderInfo("textures/" + shaderName);
        load.lastShaderName = shaderName;
    }
    ShaderInfo* si = load.lastShader;
    side.shader = si;
    side.contentFlags = si->contentFlags;
    side.surfaceFlags = si->surfaceFlags;
    side.surfaceLight = si->surfaceLight;
    if (!si->globalTexture) {
        shift[0] = ReduceShift(shift[0], si->textureWidth);
        shift[1] = ReduceShift(shift[1], si->textureHeight);
    }

    // optional trailing contents, flags and value: only the detail bit is taken
    if (TokenOnLine()) {
        auto contents = static_cast<uint32_t>(ReadIntegerToken(INT32_MIN, UINT32_MAX));
        if (contents & static_cast<uint32_t>(CONTENTS_DETAIL)) {
            side.contentFlags |= CONTENTS_DETAIL;
        }
        NextToken(false);
        NextToken(false);
    }

    for (const float* point : points) {
        if (!PointInRange(point)) {
            return false;
        }
    }
    side.planeIndex = PlaneNumFromPoints(Vec3{points[0][0], points[0][1], points[0][2]},
                                         Vec3{points[1][0], points[1][1], points[1][2]},
                                         Vec3{points[2][0], points[2][1], points[2][2]});
    if (!bracketed && side.planeIndex >= 0) {
        ProjectTextureVectors(planes[static_cast<size_t>(side.planeIndex)].normal, shift, rotation, scale,
                              side.texVecs);
    }
    return true;
}

// Reads the side lines of one block into the build brush. Returns false when a point lies
// beyond MAX_SOURCE_COORD.
bool ReadBrushSides(Brush& build, int entityNum) {
    MapLoadState& load = Load();
    bool bracketed = load.brushFormat == BrushFormat::Bracketed;
    bool inRange = true;
    if (bracketed) {
        MatchToken("{");
    }
    bool more = NextToken(true);
    while (more && currentToken != "}") {
        // pairs of tokens may stand before a bracketed side line
        while (bracketed && more && currentToken != "(") {
            NextToken(false);
            more = NextToken(true);
        }
        if (!more) {
            break;
        }
        PushBackToken();
        if (build.sideCount() == MAX_BUILD_SIDES) {
            SendSelectMessage(entityNum, load.blockIndex, "MAX_BUILD_SIDES", true);
        }
        inRange = ReadBrushSide(build.sides.emplace_back(), bracketed) && inRange;
        more = NextToken(true);
    }
    if (bracketed) {
        PushBackToken();
        MatchToken("}");
        MatchToken("}");
    }
    return inRange;
}

// One brush block: sides, checks, contents, the -nodetail and -nowater drops, completion.
void ReadBrush(int entityNum) {
    MapLoadState& load = Load();
    Brush& build = *load.buildBrush;
    ClearBuildBrush(build);
    bool inRange = ReadBrushSides(build, entityNum);
    build.areaPair[0] = build.areaPair[1] = -1;
    build.entityIndex = entityNum;
    build.brushIndex = load.blockIndex;
    if (!inRange) {
        SendSelectMessage(entityNum, load.blockIndex, "side point beyond the coordinate limit", false);
        return;
    }
    if (!CheckSidePlanes(build) || build.sides.empty()) {
        return;
    }
    ResolveBrushContents(build);
    if (compileOptions.nodetail && (build.contentFlags & CONTENTS_DETAIL)) {
        return;
    }
    if (compileOptions.nowater && (build.contentFlags & (CONTENTS_WATER | CONTENTS_SLIME | CONTENTS_LAVA))) {
        return;
    }
    CompleteBrush(build, entities[static_cast<size_t>(entityNum)], entityGeometry[static_cast<size_t>(entityNum)].brushes);
}

// ---- per-entity steps

}  // namespace

float LightmapScaleOf(const Entity& entity) {
    if (EntityKeyValue(entity, "lightmapscale").empty() && EntityKeyValue(entity, "_lightmapscale").empty()) {
        return 0;
    }
    float scale = EntityKeyFloat(entity, "lightmapscale");
    if (scale <= 0) {
        scale = EntityKeyFloat(entity, "_lightmapscale");
    }
    return scale;
}

namespace {

// LightmapScaleOf the entity, told on the console when it is above 0.
float EntityLightmapScale(int entityNum) {
    const Entity& entity = entities[static_cast<size_t>(entityNum)];
    float scale = LightmapScaleOf(entity);
    if (scale > 0) {
        PrintMessage("Entity %d (%s) has lightmap scale of %.3f\n", entityNum,
                     EntityKeyValue(entity, "classname").c_str(), static_cast<double>(scale));
    }
    return scale;
}

// The entity's "_celshader", else the world's; none when both are empty.
ShaderInfo* EntityCelShader(int entityNum) {
    const Entity& entity = entities[static_cast<size_t>(entityNum)];
    std::string value = EntityKeyValue(entity, "_celshader");
    if (value.empty()) {
        value = EntityKeyValue(entities[0], "_celshader");
    }
    if (value.empty()) {
        return nullptr;
    }
    ShaderInfo* si = FindShaderInfo("textures/" + value);
    PrintMessage("Entity %d (%s) has cel shader %s\n", entityNum, EntityKeyValue(entity, "classname").c_str(),
                 si->name.c_str());
    return si;
}

void ApplyEntitySettings(int entityNum) {
    float lightmapScale = EntityLightmapScale(entityNum);
    ShaderInfo* celShader = EntityCelShader(entityNum);
    EntityGeometry& geometry = entityGeometry[static_cast<size_t>(entityNum)];
    for (std::unique_ptr<Brush>& brush : geometry.brushes) {
        brush->celshader = celShader;
        brush->lightmapscale = lightmapScale;
    }
    for (std::unique_ptr<MapPatch>& patch : geometry.patches) {
        patch->celshader = celShader;
        patch->lightmapscale = lightmapScale;
    }
}

// The entity's origin from its "origin" key; fatal when it lies beyond MAX_SOURCE_COORD, since
// every plane of the entity would be moved that far.
void ReadEntityOrigin(int entityNum) {
    Entity& entity = entities[static_cast<size_t>(entityNum)];
    EntityKeyVector(entity, "origin", entity.origin);
    for (int k = 0; k < 3; ++k) {
        if (!(std::fabs(entity.origin[k]) <= MAX_SOURCE_COORD)) {
            FatalError("Entity %d (%s) has origin \"%s\" beyond the coordinate limit of %g", entityNum,
                       EntityKeyValue(entity, "classname").c_str(), EntityKeyValue(entity, "origin").c_str(),
                       static_cast<double>(MAX_SOURCE_COORD));
        }
    }
}

// The blocks and pairs of one entity, up to its closing brace.
void ReadEntityBlocks(int entityNum, int openLine) {
    MapLoadState& load = Load();
    for (;;) {
        if (!NextToken(true)) {
            FatalError("ParseEntity: EOF without closing brace (entity %d opened at line %i in file %s)", entityNum,
                       openLine, CurrentScriptName().c_str());
        }
        if (currentToken == "}") {
            return;
        }
        if (currentToken != "{") {
            entities[static_cast<size_t>(entityNum)].pairs.push_front(ReadMapEpar());
            continue;
        }
        if (!NextToken(true)) {
            return;
        }
        if (currentToken == "patchDef2") {
            ++mapCounters.patches;
            std::optional<MapPatch> patch =
                ParsePatch(entityNum, load.blockIndex, load.brushFormat == BrushFormat::Bracketed);
            if (patch) {
                entityGeometry[static_cast<size_t>(entityNum)].patches.push_front(
                    std::make_unique<MapPatch>(std::move(*patch)));
            }
        } else if (currentToken == "terrainDef") {
            PrintMessage("WARNING: Terrain entity parsing not supported in this build.\n");
        } else if (currentToken == "brushDef") {
            if (load.brushFormat == BrushFormat::Plain) {
                FatalError("old brush format not allowed in new brush format map (line %i in file %s)", scriptLine,
                           CurrentScriptName().c_str());
            }
            load.brushFormat = BrushFormat::Bracketed;
            ReadBrush(entityNum);
        } else {
            if (load.brushFormat == BrushFormat::Bracketed) {
                FatalError("new brush format not allowed in old brush format map (line %i in file %s)", scriptLine,
                           CurrentScriptName().c_str());
            }
            load.brushFormat = BrushFormat::Plain;
            PushBackToken();
            ReadBrush(entityNum);
        }
        ++load.blockIndex;
    }
}

// Removes the last entity and its geometry.
void DiscardLastEntity() {
    entities.pop_back();
    entityGeometry.pop_back();
}

// ---- after loading

void ComputeWorldBounds() {
    ResetBounds(worldMins, worldMaxs);
    if (entityGeometry.empty()) {
        return;
    }
    for (const std::unique_ptr<Brush>& brush : entityGeometry[0].brushes) {
        ExtendBounds(brush->minBounds, worldMins, worldMaxs);
        ExtendBounds(brush->maxBounds, worldMins, worldMaxs);
    }
}

void PrintLoadStatistics() {
    size_t worldBrushes = entityGeometry.empty() ? 0 : entityGeometry[0].brushes.size();
    PrintLevel(MSG_VERBOSE, "%9d total world brushes\n", static_cast<int>(worldBrushes));
    PrintLevel(MSG_VERBOSE, "%9d detail brushes\n", mapCounters.detailBrushes);
    PrintLevel(MSG_VERBOSE, "%9d patches\n", mapCounters.patches);
    PrintLevel(MSG_VERBOSE, "%9d boxbevels\n", mapCounters.boxBevels);
    PrintLevel(MSG_VERBOSE, "%9d edgebevels\n", mapCounters.edgeBevels);
    PrintLevel(MSG_VERBOSE, "%9d entities\n", static_cast<int>(entities.size()));
    PrintLevel(MSG_VERBOSE, "%9d planes\n", static_cast<int>(planes.size()));
    PrintMessage("%9d areaportals\n", mapCounters.areaportals);
    PrintMessage("size: %5.0f,%5.0f,%5.0f to %5.0f,%5.0f,%5.0f\n", static_cast<double>(worldMins.x),
                 static_cast<double>(worldMins.y), static_cast<double>(worldMins.z), static_cast<double>(worldMaxs.x),
                 static_cast<double>(worldMaxs.y), static_cast<double>(worldMaxs.z));
}

const BrushList& WorldBrushes() {
    static const BrushList none;
    return entityGeometry.empty() ? none : entityGeometry[0].brushes;
}

// -expand: every world side pushed out by EXPAND_DISTANCE per unit of its summed normal
// components, written as "expanded.map" beside the level; the run cannot go on with the moved
// planes.
[[noreturn]] void ExpandWorldBrushes(const std::string& levelDirectory) {
    if (!entityGeometry.empty()) {
        for (std::unique_ptr<Brush>& brush : entityGeometry[0].brushes) {
            for (BrushSide& side : brush->sides) {
                Plane plane = planes[static_cast<size_t>(side.planeIndex)];
                float dist = plane.dist + EXPAND_DISTANCE * (std::fabs(plane.normal.x) + std::fabs(plane.normal.y) +
                                                             std::fabs(plane.normal.z));
                side.planeIndex = FindOrCreatePlane(plane.normal, dist);
            }
        }
    }
    WriteBrushMapFile(levelDirectory + "expanded.map", WorldBrushes());
    FatalError("can't proceed after expanding brushes");
}

// ---- index maps

// The value of `first`, or of `second` when that is empty.
std::string EitherKey(const Entity& entity, const char* first, const char* second) {
    const std::string& value = EntityKeyValue(entity, first);
    return value.empty() ? EntityKeyValue(entity, second) : value;
}

// The layer count from "_layers" / "layers", or 0 after the warning when it is missing or
// outside 1 .. MAX_INDEX_MAP_LAYERS.
int IndexMapLayerCount(const Entity& entity, const std::string& imagePath) {
    const std::string layers = EitherKey(entity, "_layers", "layers");
    if (layers.empty()) {
        PrintMessage("WARNING: Entity with index/alpha map \"%s\" has missing \"_layers\" or \"layers\" key\n",
                     imagePath.c_str());
        PrintMessage("%s", kIndexMapHint);
        return 0;
    }
    long parsed = std::strtol(layers.c_str(), nullptr, 10);
    int layerCount = static_cast<int>(std::clamp<long>(parsed, INT32_MIN, INT32_MAX));
    if (layerCount < 1) {
        PrintMessage("WARNING: Entity with index/alpha map \"%s\" has < 1 layer (%d)\n", imagePath.c_str(),
                     layerCount);
        PrintMessage("%s", kIndexMapHint);
        return 0;
    }
    // a layer number is kept in one byte
    if (layerCount > MAX_INDEX_MAP_LAYERS) {
        PrintMessage("WARNING: Entity with index/alpha map \"%s\" has > %d layers (%d)\n", imagePath.c_str(),
                     MAX_INDEX_MAP_LAYERS, layerCount);
        PrintMessage("%s", kIndexMapHint);
        return 0;
    }
    return layerCount;
}

// One layer number per pixel: from the red channel of a TGA (red * layers / 256), or from the
// indexes of a PCX, each limited to the last layer. Sets the map's size and pixels.
void ReadIndexMapImage(const std::string& imagePath, int layerCount, IndexMap& indexMap) {
    std::vector<unsigned char> pixels;
    if (CompareNoCase(FileExtension(imagePath).c_str(), "tga") == 0) {
        LoadRGBAImage(imagePath, pixels, indexMap.width, indexMap.height);
        indexMap.layerPixels.resize(pixels.size() / 4);
        for (size_t i = 0; i < indexMap.layerPixels.size(); ++i) {
            int layer = (pixels[i * 4] * layerCount) >> 8;
            indexMap.layerPixels[i] = static_cast<uint8_t>(std::min(layer, layerCount - 1));
        }
    } else {
        LoadPCX(imagePath, &pixels, nullptr, indexMap.width, indexMap.height);
        indexMap.layerPixels.resize(pixels.size());
        for (size_t i = 0; i < pixels.size(); ++i) {
            indexMap.layerPixels[i] = static_cast<uint8_t>(std::min<int>(pixels[i], layerCount - 1));
        }
    }
}

}  // namespace

void ResetMapGeometry() {
    entityGeometry.clear();
    ResetBounds(worldMins, worldMaxs);
    ResetMapCounters();
}

void LoadMapFile(const std::string& path) {
    PrintLevel(MSG_VERBOSE, "--- LoadMapFile ---\n");
    PrintMessage("Loading map file %s\n", path.c_str());
    std::fclose(OpenReadOrDie(path));
    OpenScriptFile(path, -1);
    LoadMapScript();
}

namespace {

// The number of the entity whose text holds the first NUL byte of `text`: the blocks opened at
// the outermost level before it, less one (-1 before the first). Quoted strings and "//"
// comments are skipped as the reader skips them.
int EntityOfFirstNul(std::string_view text) {
    int entity = -1;
    int depth = 0;
    for (size_t i = 0; i < text.size() && text[i] != '\0'; ++i) {
        const char c = text[i];
        if (c == '"') {
            while (i + 1 < text.size() && text[i + 1] != '"' && text[i + 1] != '\0') {
                ++i;
            }
            ++i;
        } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
            while (i + 1 < text.size() && text[i + 1] != '\n' && text[i + 1] != '\0') {
                ++i;
            }
        } else if (c == '{') {
            entity += depth == 0 ? 1 : 0;
            ++depth;
        } else if (c == '}' && depth > 0) {
            --depth;
        }
    }
    return entity;
}

}  // namespace

void LoadMapScript() {
    // the reader would take a NUL for a blank and a key holding one ends early for whatever
    // reads the compiled entity text: a level's text must not hold one
    const std::string_view text = CurrentScriptText();
    if (const size_t nul = text.find('\0'); nul != std::string_view::npos) {
        const int line = 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<long>(nul), '\n'));
        FatalError("Line %d of %s holds a NUL byte (in entity %d); a level's text cannot", line,
                   CurrentScriptName().c_str(), EntityOfFirstNul(text));
    }
    // the brush dumps go beside the level, as every other output does
    const std::string& scriptName = CurrentScriptName();
    const size_t slash = scriptName.rfind('/');
    const std::string levelDirectory = slash == std::string::npos ? "" : scriptName.substr(0, slash + 1);
    ResetEntities();
    ResetMapGeometry();
    MapLoadState& load = Load();
    load.brushFormat = BrushFormat::Unknown;
    load.blockIndex = 0;
    load.buildBrush = NewBrush(MAX_BUILD_SIDES);
    load.lastShader = nullptr;

    while (ReadMapEntity()) {
    }
    load.buildBrush.reset();
    load.lastShader = nullptr;

    ComputeWorldBounds();
    PrintLoadStatistics();
    if (compileOptions.fakemap) {
        WriteBrushMapFile(levelDirectory + "fakemap.map", WorldBrushes());
    }
    if (compileOptions.expand) {
        ExpandWorldBrushes(levelDirectory);
    }
}

bool ReadMapEntity() {
    if (!NextToken(true)) {
        return false;
    }
    if (currentToken != "{") {
        Vec3 last = entities.empty() ? Vec3{} : entities.back().origin;
        FatalError("ParseEntity: { not found, found %s on line %d - last entity was at: <%4.2f, %4.2f, %4.2f>...",
                   currentToken.c_str(), scriptLine, static_cast<double>(last.x), static_cast<double>(last.y),
                   static_cast<double>(last.z));
    }
    int openLine = scriptLine;
    AddEntity();
    entityGeometry.emplace_back();
    int entityNum = static_cast<int>(entities.size()) - 1;
    Load().blockIndex = 0;

    ReadEntityBlocks(entityNum, openLine);

    ApplyEntitySettings(entityNum);
    ComputeEntityBounds(entityNum);
    LoadIndexMap(entityNum);
    ReadEntityOrigin(entityNum);
    const Vec3& origin = entities[static_cast<size_t>(entityNum)].origin;
    if (origin.x != 0 || origin.y != 0 || origin.z != 0) {
        ShiftEntityToOrigin(entityNum);
    }

    const std::string& classname = EntityKeyValue(entities[static_cast<size_t>(entityNum)], "classname");
    if (classname == "group_info") {
        DiscardLastEntity();
    } else if (classname == "func_group" && entityNum != 0) {
        // a func_group read before any other entity has no world to join and stays the world
        MergeIntoWorld(entityNum);
        DiscardLastEntity();
    }
    return true;
}

void ChooseTextureAxes(const Vec3& normal, Vec3& sAxis, Vec3& tAxis) {
    static const Vec3 kBaseAxes[6][3] = {
        {{0, 0, 1}, {1, 0, 0}, {0, -1, 0}},   // floor
        {{0, 0, -1}, {1, 0, 0}, {0, -1, 0}},  // ceiling
        {{1, 0, 0}, {0, 1, 0}, {0, 0, -1}},   // west wall
        {{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}},  // east wall
        {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}},   // south wall
        {{0, -1, 0}, {1, 0, 0}, {0, 0, -1}},  // north wall
    };
    int best = 0;
    float bestDot = 0;
    for (int i = 0; i < 6; ++i) {
        float dot = DotProduct(normal, kBaseAxes[i][0]);
        if (dot > bestDot) {
            bestDot = dot;
            best = i;
        }
    }
    sAxis = kBaseAxes[best][1];
    tAxis = kBaseAxes[best][2];
}

void ProjectTextureVectors(const Vec3& normal, const float shift[2], float rotation, const float scale[2],
                           float texVecs[2][4]) {
    Vec3 axes[2];
    ChooseTextureAxes(normal, axes[0], axes[1]);
    float scales[2] = {scale[0] == 0 ? 1.0f : scale[0], scale[1] == 0 ? 1.0f : scale[1]};

    // the right angles are exact; sine rounding would tilt the axes by a hair
    float sinv;
    float cosv;
    if (rotation == 0) {
        sinv = 0;
        cosv = 1;
    } else if (rotation == 90) {
        sinv = 1;
        cosv = 0;
    } else if (rotation == 180) {
        sinv = 0;
        cosv = -1;
    } else if (rotation == 270) {
        sinv = -1;
        cosv = 0;
    } else {
        float angle = rotation * 0.017453292f;
        sinv = std::sin(angle);
        cosv = std::cos(angle);
    }

    auto firstNonZero = [](const Vec3& v) { return v.x != 0 ? 0 : (v.y != 0 ? 1 : 2); };
    int si = firstNonZero(axes[0]);
    int ti = firstNonZero(axes[1]);
    for (Vec3& v : axes) {
        float ns = cosv * v[si] - sinv * v[ti];
        float nt = sinv * v[si] + cosv * v[ti];
        v[si] = ns;
        v[ti] = nt;
    }
    for (int row = 0; row < 2; ++row) {
        for (int k = 0; k < 3; ++k) {
            texVecs[row][k] = axes[row][k] / scales[row];
        }
        texVecs[row][3] = shift[row];
    }
}

bool MapUsesBracketedForm() { return Load().brushFormat == BrushFormat::Bracketed; }

void TextureAxisBase(Vec3& normal, Vec3& sAxis, Vec3& tAxis) {
    for (int k = 0; k < 3; ++k) {
        if (std::fabs(normal[k]) < 0.000001f) {
            normal[k] = 0;
        }
    }
    float rotZ = std::atan2(normal.y, normal.x);
    float rotY = -std::atan2(normal.z, std::sqrt(normal.y * normal.y + normal.x * normal.x));
    sAxis = Vec3{-std::sin(rotZ), std::cos(rotZ), 0};
    tAxis = Vec3{-std::sin(rotY) * std::cos(rotZ), -std::sin(rotY) * std::sin(rotZ), -std::cos(rotY)};
}

void ComputeEntityBounds(int entityNum) {
    const Entity& entity = entities[static_cast<size_t>(entityNum)];
    EntityGeometry& geometry = entityGeometry[static_cast<size_t>(entityNum)];
    Vec3 mins;
    Vec3 maxs;
    ResetBounds(mins, maxs);
    for (const std::unique_ptr<Brush>& brush : geometry.brushes) {
        ExtendBounds(brush->minBounds, mins, maxs);
        ExtendBounds(brush->maxBounds, mins, maxs);
    }
    for (const std::unique_ptr<MapPatch>& patch : geometry.patches) {
        for (const DrawVert& vert : patch->mesh.verts) {
            ExtendBounds(Vec3{vert.xyz[0], vert.xyz[1], vert.xyz[2]}, mins, maxs);
        }
    }
    if (!EntityKeyValue(entity, "min").empty()) {
        EntityKeyVector(entity, "min", mins);
    }
    if (!EntityKeyValue(entity, "max").empty()) {
        EntityKeyVector(entity, "max", maxs);
    }
    for (std::unique_ptr<Brush>& brush : geometry.brushes) {
        brush->entityMins = mins;
        brush->entityMaxs = maxs;
    }
    for (std::unique_ptr<MapPatch>& patch : geometry.patches) {
        patch->entityMins = mins;
        patch->entityMaxs = maxs;
    }
}

void ShiftEntityToOrigin(int entityNum) {
    const Vec3 origin = entities[static_cast<size_t>(entityNum)].origin;
    EntityGeometry& geometry = entityGeometry[static_cast<size_t>(entityNum)];
    for (std::unique_ptr<Brush>& brush : geometry.brushes) {
        for (BrushSide& side : brush->sides) {
            Plane plane = planes[static_cast<size_t>(side.planeIndex)];
            side.planeIndex = FindOrCreatePlane(plane.normal, plane.dist - DotProduct(plane.normal, origin));
        }
        BuildBrushWindings(*brush);
    }
    for (std::unique_ptr<MapPatch>& patch : geometry.patches) {
        for (DrawVert& vert : patch->mesh.verts) {
            vert.xyz[0] -= origin.x;
            vert.xyz[1] -= origin.y;
            vert.xyz[2] -= origin.z;
        }
    }
}

void MergeIntoWorld(int entityNum) {
    if (entityNum == 0) {
        return;
    }
    EntityGeometry& world = entityGeometry[0];
    EntityGeometry& group = entityGeometry[static_cast<size_t>(entityNum)];
    while (!group.brushes.empty()) {
        world.brushes.splice(world.brushes.begin(), group.brushes, group.brushes.begin());
    }
    world.patches.insert(world.patches.begin(), std::make_move_iterator(group.patches.begin()),
                         std::make_move_iterator(group.patches.end()));
    group.patches.clear();
}

void LoadIndexMap(int entityNum) {
    const Entity& entity = entities[static_cast<size_t>(entityNum)];
    EntityGeometry& geometry = entityGeometry[static_cast<size_t>(entityNum)];
    if (geometry.brushes.empty() && geometry.patches.empty()) {
        return;
    }
    const std::string imagePath = EitherKey(entity, "_indexmap", "alphamap");
    if (imagePath.empty()) {
        return;
    }
    int layerCount = IndexMapLayerCount(entity, imagePath);
    if (layerCount == 0) {
        return;
    }
    const std::string shader = EitherKey(entity, "_shader", "shader");
    if (shader.empty()) {
        PrintMessage("WARNING: Entity with index/alpha map \"%s\" has missing \"_shader\" or \"shader\" key\n",
                     imagePath.c_str());
        PrintMessage("%s", kIndexMapHint);
        return;
    }
    PrintLevel(MSG_VERBOSE, "Entity %d (%s) has shader index map \"%s\"\n", entityNum,
               EntityKeyValue(entity, "classname").c_str(), imagePath.c_str());

    auto indexMap = std::make_shared<IndexMap>();
    ReadIndexMapImage(imagePath, layerCount, *indexMap);
    if (indexMap->width < 2 || indexMap->height < 2) {
        PrintMessage("WARNING: Entity with index/alpha map \"%s\" is smaller than 2x2 pixels\n", imagePath.c_str());
        PrintMessage("%s", kIndexMapHint);
        return;
    }
    indexMap->layerCount = layerCount;
    indexMap->imageName = imagePath.substr(0, 63);
    indexMap->shaderName = shader.substr(0, 63);
    for (std::unique_ptr<Brush>& brush : geometry.brushes) {
        brush->indexmap = indexMap;
    }
    for (std::unique_ptr<MapPatch>& patch : geometry.patches) {
        patch->indexmap = indexMap;
    }
}

}  // namespace korvex
