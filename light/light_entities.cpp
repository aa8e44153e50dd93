/*
 * Gives a light run its light entities and afterwards settles what the compiled entity text keeps
 * of them. Both steps work on the shared entity table, and the count returned by
 * ReadSourceLightsWhenNone must be handed to FinishLightEntityText, which cuts the table back to
 * it. The text is rebuilt only after a real change.
 */
#include "light/light_entities.h"

#include <cstdio>
#include <vector>

#include "common/entities.h"
#include "common/messages.h"
#include "common/run_report.h"
#include "common/tokenizer.h"
#include "common/util.h"
#include "light/light_driver.h"
#include "light/light_grid.h"

namespace korvex {

bool IsLightEntity(const Entity& entity) { return EntityKeyValue(entity, "classname").starts_with("light"); }

size_t ReadSourceLightsWhenNone(const std::string& bspPath) {
    const size_t textEntities = entities.size();
    // One light in the text is enough to leave the source unread, so no light comes in twice.
    for (const Entity& e : entities) {
        if (IsLightEntity(e)) {
            return textEntities;
        }
    }
    std::string source = bspPath;
    RemoveExtension(source);
    source += ".map";
    if (!FileExists(source)) {
        PrintMessage("no light entities and no %s: only the shaders give light\n", source.c_str());
        return textEntities;
    }
    // the source's entities go after the text's; those that are no lights leave again
    OpenScriptFile(source, -1);
    ReportInputFile(source);
    while (ParseEntity(true)) {
        if (!IsLightEntity(entities.back())) {
            entities.pop_back();
        }
    }
    PrintMessage("%9d light entities read from %s\n", static_cast<int>(entities.size() - textEntities),
                 source.c_str());
    return textEntities;
}

void FinishLightEntityText(size_t textEntities, bool gridWidened) {
    // Lights read from the source go first; the text never held them, so dropping them is no
    // change, even with "_keeplights" 1.
    entities.resize(textEntities);
    if (entities.empty()) {
        return;
    }
    bool changed = false;
    if (gridWidened) {
        const Vec3& size = gridSpacing;
        std::string value = FormatString("%g %g %g", static_cast<double>(size.x), static_cast<double>(size.y),
                                         static_cast<double>(size.z));
        for (const char* key : {"gridsize", "_gridsize"}) {
            const std::string& old = EntityKeyValue(entities[0], key);
            // A missing "_gridsize" stays missing, but a missing "gridsize" is added: 64 64 128
            // widened once gives "128 128 128".
            if ((old.empty() && key[0] == '_') || old == value) {
                continue;
            }
            SetEntityKey(entities[0], key, value);
            changed = true;
        }
    }
    if (EntityKeyValue(entities[0], "_keeplights") != "1") {
        for (Entity& e : entities) {
            if (IsLightEntity(e)) {
                // Clearing instead of erasing keeps the loop's iterators valid.
                e.pairs.clear();  // an entity without pairs is left out of the text
                changed = true;
            }
        }
    }
    if (changed) {
        BuildEntityText();
    }
}

}  // namespace korvex
