// Writes the small hand-checkable compiled level of the fixture builder to the path given, so
// the README's demo can show a size report before the compile stage exists.
#include <cstdio>

#include "tests/support/bsp_builder.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: write_sample_bsp output.bsp\n");
        return 2;
    }
    korvex::test::WriteSampleBSP(argv[1]);
    return 0;
}
