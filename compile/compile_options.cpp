/*
 * Holds the one options record the compile steps share.
 */
#include "compile/compile_options.h"

namespace korvex {

CompileOptions compileOptions;

void ResetCompileOptions() {
    // Defaults come from the struct's own member initializers.
    compileOptions = CompileOptions();
}

}  // namespace korvex
