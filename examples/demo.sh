#!/bin/sh
# The README's main command: runs korvex on the bundled example level.
set -e
korvex="$1"
here="$(cd "$(dirname "$0")" && pwd)"
"$korvex" -info "$here/demo" || true
