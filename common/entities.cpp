/*
 * Moves the level's entities between their text form and the table `entities`, and looks up or
 * changes single pairs. ParseEntityText feeds the lump to the tokenizer, and ParseEntity and
 * ParseEpar then share the tokenizer's `currentToken`: each expects it to stand at a certain
 * token, so the order of their NextToken calls matters. BuildEntityText goes the other way and
 * refuses pairs that the parser would read back differently. The shadow key functions work through
 * the same lookups, and the two range functions write and read the surface lists that are stored
 * as an ordinary pair value.
 */
#include "common/entities.h"

#include <cstdio>
#include <cstdlib>

#include "common/bsp_file.h"
#include "common/messages.h"
#include "common/tokenizer.h"
#include "common/util.h"

namespace korvex {

std::vector<Entity> entities;

Entity& AddEntity() {
    if (entities.size() == MAX_MAP_ENTITIES) {
        FatalError("num_entities == MAX_MAP_ENTITIES");
    }
    return entities.emplace_back();
}

void ResetEntities() {
    entities.clear();
}

void ParseEntityText() {
    entities.clear();
    OpenScriptMemory(lumpEntityText.data(), lumpEntityText.size());
    // Each call appends one entity; the loop ends when no token is left where a block could start.
    while (ParseEntity()) {
    }
}

bool ParseEntity(bool passOverBlocks) {
    if (!NextToken(true)) {
        return false;
    }
    if (currentToken != "{") {
        FatalError("ParseEntity: { not found");
    }
    // The entity enters the table before its pairs are read. The reference holds through the loop
    // because nothing in the loop adds another entity.
    Entity& entity = AddEntity();
    for (;;) {
        if (!NextToken(true)) {
            FatalError("ParseEntity: EOF without closing brace");
        }
        if (currentToken == "}") {
            return true;
        }
        // This test has to come before ParseEpar, which would take the brace as a key.
        if (passOverBlocks && currentToken == "{") {
            // a brush or patch: its blocks nest, and nothing inside is a pair of the entity
            for (int depth = 1; depth > 0;) {
                if (!NextToken(true)) {
                    FatalError("ParseEntity: EOF without closing brace");
                }
                // For "{ a { b } }" the depth goes 1, 2, 1, 0, and the loop stops at the brace
                // that matches the first one.
                depth += currentToken == "{" ? 1 : (currentToken == "}" ? -1 : 0);
            }
            continue;
        }
        // With a key given twice, as "a" "1" and then "a" "2", the later pair stands nearer the
        // head, so lookups return "2".
        entity.pairs.push_front(ParseEpar());
        // whatever reads the text as C strings would lose this entity and every later one
        const EPair& pair = entity.pairs.front();
        if (pair.key.find('\0') != std::string::npos || pair.value.find('\0') != std::string::npos) {
            FatalError("Entity %d has a NUL byte in a key or value", static_cast<int>(entities.size()) - 1);
        }
    }
}

EPair ParseEpar() {
    EPair pair;
    // Both limits apply to the raw token, so trailing blanks count although they are trimmed
    // afterwards.
    if (currentToken.size() > MAX_KEY_CHARS) {
        FatalError("ParseEpar: token too long");
    }
    // Copied before the next NextToken call, which replaces `currentToken` with the value.
    pair.key = currentToken;
    NextToken(false);
    if (currentToken.size() > MAX_VALUE_CHARS) {
        FatalError("ParseEpar: token too long");
    }
    pair.value = currentToken;
    TrimTrailingSpace(pair.key);
    TrimTrailingSpace(pair.value);
    return pair;
}

namespace {

// Whether a pair reads back as itself once written between quotes. The text has no escapes: a
// quote inside (a bare token may hold one) would end the string early, the word "$include" is
// taken for the directive even when quoted, and a key "}" ends the entity. A parse never yields
// the last two directly, but trimming can make them (a quoted "} " key is "}" once trimmed).
bool WritableInEntityText(const std::string& key, const std::string& value) {
    // A value "}" is accepted, since ParseEntity looks for the closing brace only where a key is
    // due.
    return key.find('"') == std::string::npos && value.find('"') == std::string::npos &&
           key != "$include" && value != "$include" && key != "}";
}

}  // namespace

void BuildEntityText() {
    std::string text;
    for (size_t e = 0; e < entities.size(); ++e) {
        const Entity& entity = entities[e];
        // Skipping an entity shifts the numbers of those after it: with entity 1 empty, entity 2
        // reads back as entity 1.
        if (entity.pairs.empty()) {
            continue;
        }
        text += "{\n";
        for (const EPair& pair : entity.pairs) {
            // Trimming works on copies, so the table stays as it was. It comes before the check
            // because it can turn a key into "}".
            std::string key = pair.key;
            std::string value = pair.value;
            TrimTrailingSpace(key);
            TrimTrailingSpace(value);
            if (!WritableInEntityText(key, value)) {
                FatalError("Entity %i, key \"%s\": the pair cannot be written into the entity text (a "
                           "double quote, the word \"$include\" or a key \"}\" would read back as other pairs)",
                           static_cast<int>(e), key.c_str());
            }
            text += '"';
            text += key;
            text += "\" \"";
            text += value;
            text += "\"\n";
        }
        text += "}\n";
        // The extra 1 is for the NUL appended after the loop.
        if (text.size() + 1 > MAX_MAP_ENTSTRING) {
            FatalError("Entity text too long");
        }
    }
    lumpEntityText.assign(text.begin(), text.end());
    lumpEntityText.push_back('\0');
}

// An absent key and a key with an empty value look the same to the caller; EntityShadowKey treats
// both as not set.
const std::string& EntityKeyValue(const Entity& entity, std::string_view key) {
    static const std::string empty;
    for (const EPair& pair : entity.pairs) {
        if (pair.key == key) {
            return pair.value;
        }
    }
    return empty;
}

float EntityKeyFloat(const Entity& entity, std::string_view key) {
    return static_cast<float>(std::atof(EntityKeyValue(entity, key).c_str()));
}

void EntityKeyVector(const Entity& entity, std::string_view key, Vec3& out) {
    double v[3] = {0.0, 0.0, 0.0};
    // Reading stops at the first part that is no number, and the rest keep their zeros: "8 16"
    // gives 8, 16, 0 and "8 x 16" gives 8, 0, 0.
    std::sscanf(EntityKeyValue(entity, key).c_str(), "%lf %lf %lf", &v[0], &v[1], &v[2]);
    for (int i = 0; i < 3; ++i) {
        out[i] = static_cast<float>(v[i]);
    }
}

void SetEntityKey(Entity& entity, std::string_view key, std::string_view value) {
    for (EPair& pair : entity.pairs) {
        if (pair.key == key) {
            // Only the pair that lookups find is changed; a later duplicate of the key stays in
            // the list, hidden behind it.
            pair.value = value;
            return;
        }
    }
    entity.pairs.push_front(EPair{std::string(key), std::string(value)});
}

int EntityShadowKey(const Entity& entity, std::string_view key, std::string_view shortKey, int fallback) {
    const std::string* value = &EntityKeyValue(entity, key);
    if (value->empty()) {
        value = &EntityKeyValue(entity, shortKey);
    }
    if (value->empty()) {
        return fallback;
    }
    return std::strtol(value->c_str(), nullptr, 10) >= 1 ? 1 : 0;
}

bool ModelHasOwnShadows(const Entity& entity) {
    // The fallback of 1 means that a model with neither shadow key set does not count as having
    // its own.
    return CompareNoCase(EntityKeyValue(entity, "classname").c_str(), "misc_model") == 0 &&
           (EntityShadowKey(entity, "_castshadows", "_cs", 1) == 0 ||
            EntityShadowKey(entity, "_receiveshadows", "_rs", 1) == 0);
}

// Starting from an empty list, adding 4, 5, 6 and 9 gives "4", "4-5", "4-6" and "4-6 9"; adding 9
// again is refused.
bool AddSurfaceToRanges(std::string& ranges, int surfaceNum) {
    // All edits go to a copy, so a refusal at the length check leaves the caller's list untouched.
    std::string next = ranges;
    // the last range's end: the number after its dash, or its only number
    const size_t separator = next.find_last_of(" -");
    const size_t start = separator == std::string::npos ? 0 : separator + 1;
    const bool hasLast = !next.empty();
    const long last = hasLast ? std::strtol(next.c_str() + start, nullptr, 10) : -2;
    if (surfaceNum < 0 || (hasLast && surfaceNum <= last)) {
        return false;
    }
    if (hasLast && surfaceNum == last + 1) {
        // "a-b" becomes "a-c", and "a" becomes "a-c"
        if (start > 0 && next[start - 1] == '-') {
            // Keeps the text up to and including the dash, and drops the old end number.
            next.resize(start);
        } else {
            next += '-';
        }
        next += std::to_string(surfaceNum);
    } else {
        if (hasLast) {
            next += ' ';
        }
        next += std::to_string(surfaceNum);
    }
    // ParseEpar would refuse a longer value when the entity text is read again.
    if (next.size() > MAX_VALUE_CHARS) {
        return false;
    }
    ranges = std::move(next);
    return true;
}

bool ReadSurfaceRanges(const std::string& ranges, std::vector<SurfaceRange>& out) {
    out.clear();
    const char* p = ranges.c_str();
    // reads one number of at most 9 digits at p
    auto number = [&p](int& value) {
        const char* begin = p;
        long v = 0;
        // Nine digits fit a 32-bit int. A tenth stops the loop with a digit still at `p`, which
        // makes the number fail.
        while (*p >= '0' && *p <= '9' && p - begin < 9) {
            v = v * 10 + (*p - '0');
            ++p;
        }
        value = static_cast<int>(v);
        return p != begin && !(*p >= '0' && *p <= '9');
    };
    while (*p != '\0') {
        SurfaceRange range;
        // Only the ranges after the first need a space before them. A trailing space fails too,
        // because no number follows it.
        if (!out.empty() && *p++ != ' ') {
            out.clear();
            return false;
        }
        bool ok = number(range.first);
        range.last = range.first;
        if (ok && *p == '-') {
            ++p;
            ok = number(range.last);
        }
        // "4-6 6" is refused as overlapping, while "4-6 7" passes although AddSurfaceToRanges
        // would have written "4-7".
        if (!ok || range.last < range.first || (!out.empty() && range.first <= out.back().last)) {
            out.clear();
            return false;
        }
        out.push_back(range);
    }
    return true;
}

void TrimTrailingSpace(std::string& text) {
    // The cast matters where char is signed: bytes of 128 and above would be negative there and be
    // trimmed as well.
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 32) {
        text.pop_back();
    }
}

}  // namespace korvex
