#!/bin/sh
# The README's main command: compiles the bundled example level, computes its visibility, and
# shows the size report of the compiled file. The outputs land beside the map
# (examples/basez3/maps/demo.bsp; the vis stage removes the .prt once it has used it).
set -e
build="$1"
here="$(cd "$(dirname "$0")" && pwd)"
"$build/korvex" -fs_basepath "$here" "$here/basez3/maps/demo.map"
"$build/korvex" -vis -fs_basepath "$here" "$here/basez3/maps/demo.map"
"$build/korvex" -info "$here/basez3/maps/demo.bsp"
