#include "common/bsp_file.h"

namespace korvex {

std::vector<char> lumpEntityText;

}  // namespace korvex
