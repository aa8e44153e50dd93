/*
 * Turns command-line words into option values and walks a stage's arguments. ScanStageOptions
 * drives the loop while the stage's read callback consumes options, moving the shared index past
 * their values. Bad input ends in FatalError, which does not return.
 */
#include "common/option_values.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "common/messages.h"

namespace korvex {

const std::string& OptionValue(const std::vector<std::string>& args, size_t& i) {
    if (i + 1 >= args.size()) {
        FatalError("Out of arguments: No value specified after %s", args[i].c_str());
    }
    return args[++i];
}

int IntegerValue(const std::string& option, const std::string& value) {
    char* end = nullptr;
    errno = 0;
    long n = std::strtol(value.c_str(), &end, 10);
    // An end pointer short of the terminator catches trailing text, as in 12abc; errno, cleared
    // above, catches numbers too large for a long.
    if (value.empty() || *end != '\0' || errno != 0 || n < INT32_MIN || n > INT32_MAX) {
        FatalError("%s needs a whole number, not \"%s\"", option.c_str(), value.c_str());
    }
    return static_cast<int>(n);
}

float RealValue(const std::string& option, const std::string& value) {
    char* end = nullptr;
    float x = std::strtof(value.c_str(), &end);
    if (value.empty() || *end != '\0' || !std::isfinite(x)) {
        FatalError("%s needs a number, not \"%s\"", option.c_str(), value.c_str());
    }
    return x;
}

size_t ScanStageOptions(const std::vector<std::string>& args, const std::function<bool(size_t& i)>& read,
                        const char* usage) {
    size_t i = 1;
    for (; i < args.size(); ++i) {
        if (read(i)) {
            continue;
        }
        if (args[i][0] == '-') {
            FatalError("Unknown option \"%s\"", args[i].c_str());
        }
        break;
    }
    // With no level argument i equals args.size(); with words after it, i stops short of the last
    // index.
    if (i + 1 != args.size()) {
        FatalError("%s", usage);
    }
    return i;
}

}  // namespace korvex
