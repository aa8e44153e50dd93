// Entities: the world, lights, brush models, triggers and placed models, each a list of
// key/value string pairs.
//
// In a compiled map they are one text (the entity lump, lumpEntityText of common/bsp_file.h):
//   {
//   "classname" "worldspawn"
//   }
// a sequence of brace blocks, one "key" "value" pair per line. In memory they live in the table
// `entities`; entity 0 is the world. An entity's pairs form a singly linked list with new pairs
// put at its head, so parsing stores the pairs in reverse text order, lookups take the first
// match from the head, and every parse-and-write cycle reverses the order of the pairs in the
// text.
#pragma once

#include <cstddef>
#include <forward_list>
#include <string>
#include <string_view>
#include <vector>

#include "common/vec_math.h"

namespace korvex {

constexpr size_t MAX_MAP_ENTITIES = 8192;
constexpr size_t MAX_KEY_CHARS = 30;      // the longest key ParseEpar accepts
constexpr size_t MAX_VALUE_CHARS = 1022;  // the longest value ParseEpar accepts

// One key/value pair; the list that holds it (Entity::pairs) provides its `next`.
struct EPair {
    std::string key;
    std::string value;
};

// One entity of the level.
struct Entity {
    Vec3 origin;  // from the "origin" key, set by the map loader
    // The map loader adds the entity's brush list (`brushes`) and patch list (`patches`) here.
    int firstDrawSurf = 0;  // the entity's first compile-time draw surface
    std::forward_list<EPair> pairs;  // head first; new pairs go in front
};

// ---- owned here: the entity table
// entities.size() is num_entities, at most MAX_MAP_ENTITIES; append through AddEntity. Adding
// an entity may move the others: re-take references after it.
extern std::vector<Entity> entities;

// Appends an empty entity and returns it. Fatal "num_entities == MAX_MAP_ENTITIES" when full.
Entity& AddEntity();

// Empties the entity table.
void ResetEntities();

// Replaces the table with the entities of the entity lump (lumpEntityText). Fatal on any syntax
// problem, with the messages of ParseEntity, ParseEpar and the tokenizer.
void ParseEntityText();

// Reads one "{" ... "}" block from the open script into a new entity. Returns false when the
// script ends before a block starts. Fatal "ParseEntity: { not found" when something else starts,
// "ParseEntity: EOF without closing brace" when the script ends inside the block. With
// `passOverBlocks` (a level source, whose entities hold brush and patch blocks) a nested block
// is read past instead of taken as pairs.
bool ParseEntity(bool passOverBlocks = false);

// One pair from the current token (the key) and the next token on the same line (the value),
// both without trailing blanks. Fatal "ParseEpar: token too long" for a key over MAX_KEY_CHARS
// or a value over MAX_VALUE_CHARS; a value on a later line is the tokenizer's fatal error.
EPair ParseEpar();

// Writes the entities with pairs into lumpEntityText, followed by its NUL; entities without
// pairs are left out. Fatal "Entity text too long" past MAX_MAP_ENTSTRING bytes, and fatal
// naming the entity and key when a key or value holds a double quote or is the word "$include",
// or a key is "}" (written, any of them would read back as other pairs).
void BuildEntityText();

// The value of the first pair from the head whose key equals `key` exactly (case-sensitive), or
// an empty string when there is none. The string belongs to the pair (or is a shared empty one).
const std::string& EntityKeyValue(const Entity& entity, std::string_view key);

// The value's leading decimal number; 0 for an absent key or a value that is no number.
float EntityKeyFloat(const Entity& entity, std::string_view key);

// Up to three numbers from the value ("%lf %lf %lf") into out[0..2]; missing numbers are 0.
void EntityKeyVector(const Entity& entity, std::string_view key, Vec3& out);

// Replaces the value of the first pair with exactly this key in place, or puts a new pair at
// the head of the list when there is none.
void SetEntityKey(Entity& entity, std::string_view key, std::string_view value);

// Removes every trailing character whose code is 32 or less (control characters and space;
// bytes of 128 and above are kept).
void TrimTrailingSpace(std::string& text);

// ---- shadow keys
//
// "_castshadows" ("_cs") and "_receiveshadows" ("_rs") on brush entities and placed models. A
// placed model casts and receives as the world does unless it asks otherwise; one that does
// has its triangles kept apart by the compile, which lists the compiled draw surfaces they
// became in the entity's MODEL_SURFACES_KEY, so that the light stage can find them.

// The key the compile writes into a placed model's entity: its draw surface numbers as ranges
// "first-last" (or "n" for one), separated by single spaces, in increasing order.
constexpr const char* MODEL_SURFACES_KEY = "_drawsurfaces";

// The value of the entity's `key`, or of `shortKey` when `key` is empty, as 0 or 1: values above
// 1 count as 1, others (and a number-less text) as 0; `fallback` when neither key is set.
int EntityShadowKey(const Entity& entity, std::string_view key, std::string_view shortKey, int fallback);

// True for a "misc_model" whose "_castshadows" or "_receiveshadows" is 0: its surfaces answer
// to their own shadow keys, apart from the world's.
bool ModelHasOwnShadows(const Entity& entity);

// Appends surface `surfaceNum` to a MODEL_SURFACES_KEY list, extending its last range when it
// follows on. False (the list unchanged) for a negative number, one not above every surface the
// list holds, or a result that would pass MAX_VALUE_CHARS.
bool AddSurfaceToRanges(std::string& ranges, int surfaceNum);

// One range of a MODEL_SURFACES_KEY list: surfaces first .. last, both included.
struct SurfaceRange {
    int first = 0;
    int last = 0;
};

// The ranges of a MODEL_SURFACES_KEY list; false when the text is not such a list (a range out
// of order, a negative or overlong number, any other character), leaving `out` empty.
bool ReadSurfaceRanges(const std::string& ranges, std::vector<SurfaceRange>& out);

}  // namespace korvex
