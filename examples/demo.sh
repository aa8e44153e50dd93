#!/bin/sh
# The README's main command: compiles, vises and lights the bundled example level, shows the
# size report of the compiled file and draws its pictures. The outputs land beside the map
# (examples/basez3/maps/demo.bsp, demo_plan.png and demo_lightmaps.png; the vis stage removes
# the .prt once it has used it).
set -e
build="$1"
here="$(cd "$(dirname "$0")" && pwd)"
"$build/korvex" -fs_basepath "$here" "$here/basez3/maps/demo.map"
"$build/korvex" -vis -fs_basepath "$here" "$here/basez3/maps/demo.map"
"$build/korvex" -light -fs_basepath "$here" "$here/basez3/maps/demo.map"
"$build/korvex" -info "$here/basez3/maps/demo.bsp"
"$build/korvex" -fs_basepath "$here" -preview "$here/basez3/maps/demo"
echo "Pictures of the example level: $here/basez3/maps/demo_plan.png (the floor plan)"
if [ -f "$here/basez3/maps/demo_lightmaps.png" ]; then
    echo "                                $here/basez3/maps/demo_lightmaps.png (the lightmap pages)"
fi
