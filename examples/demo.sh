#!/bin/sh
# The README's main command. Until the compile stage is part of korvex, it writes a small
# compiled level with the test fixture builder and shows korvex's size report of it.
set -e
build="$1"
out="$build/demo"
mkdir -p "$out"
"$build/tests/write_sample_bsp" "$out/sample.bsp"
"$build/korvex" -info "$out/sample.bsp"
