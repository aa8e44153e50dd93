// Values of command-line options: every stage reads numbers and reports a missing value alike,
// and the three stages keep their options in one shape of table (the light stage reads its
// occlusion switches, which may take several values, beside it).
#pragma once

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "common/messages.h"

namespace korvex {

// The value after option args[i], advancing i past it; fatal "Out of arguments: No value
// specified after %s" when the option is the last argument.
const std::string& OptionValue(const std::vector<std::string>& args, size_t& i);

// The whole number written in value; fatal, naming the option, when value is not one or does
// not fit an int.
int IntegerValue(const std::string& option, const std::string& value);

// The finite number written in value; fatal, naming the option, when value is not one.
float RealValue(const std::string& option, const std::string& value);

// An option without a value that sets one flag of a stage's options record and prints
// `message` (nothing when it is empty).
template <typename Options>
struct FlagOption {
    const char* name;
    bool Options::*flag;
    const char* message;
};

// The options a stage knows: the flag options of `flags`, the options that read the word after
// them, and the other options without a value, which the stage's reader handles itself.
template <typename Options>
struct OptionTable {
    std::span<const FlagOption<Options>> flags;
    std::span<const char* const> valueOptions;
    std::span<const char* const> otherFlags;

    // Sets the flag of option `word` in `options` and prints its message; false when `word` is
    // no flag option of the table.
    bool SetFlag(const std::string& word, Options& options) const {
        for (const FlagOption<Options>& option : flags) {
            if (word == option.name) {
                if (option.message[0] != '\0') {
                    PrintMessage("%s", option.message);
                }
                options.*option.flag = true;
                return true;
            }
        }
        return false;
    }

    // How many words follow `word` as its value (0 or 1), or -1 when it is no option of the table.
    int ValueWords(const std::string& word) const {
        for (const char* name : valueOptions) {
            if (word == name) {
                return 1;
            }
        }
        for (const char* name : otherFlags) {
            if (word == name) {
                return 0;
            }
        }
        for (const FlagOption<Options>& option : flags) {
            if (word == option.name) {
                return 0;
            }
        }
        return -1;
    }
};

// Scans a stage's options from args[1], each through `read` (true when args[i] is an option,
// with i moved past its value), and returns the place of the level argument, which must come
// last. Fatal "Unknown option \"%s\"" for a word that starts with '-' and is no option, and
// `usage` when the level argument is missing or not the last.
size_t ScanStageOptions(const std::vector<std::string>& args, const std::function<bool(size_t& i)>& read,
                        const char* usage);

}  // namespace korvex
