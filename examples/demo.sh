#!/bin/sh
# The README's main command: compiles and lights the bundled example level and shows the size
# report of the compiled file. The outputs land beside the map (examples/basez3/maps/demo.bsp and .prt).
set -e
build="$1"
here="$(cd "$(dirname "$0")" && pwd)"
"$build/korvex" -fs_basepath "$here" "$here/basez3/maps/demo.map"
"$build/korvex" -light -fs_basepath "$here" "$here/basez3/maps/demo.map"
"$build/korvex" -info "$here/basez3/maps/demo.bsp"
