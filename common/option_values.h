// Values of command-line options: every stage reads numbers and reports a missing value alike.
#pragma once

#include <string>
#include <vector>

namespace korvex {

// The value after option args[i], advancing i past it; fatal "Out of arguments: No value
// specified after %s" when the option is the last argument.
const std::string& OptionValue(const std::vector<std::string>& args, size_t& i);

// The whole number written in value; fatal, naming the option, when value is not one or does
// not fit an int.
int IntegerValue(const std::string& option, const std::string& value);

// The finite number written in value; fatal, naming the option, when value is not one.
float RealValue(const std::string& option, const std::string& value);

}  // namespace korvex
