#!/bin/sh
# Installs the Debian packages the build and the tests need, asking only for those missing.
set -e
packages="g++ cmake ninja-build pkg-config zlib1g-dev libminizip-dev libjpeg62-turbo-dev
libxml2-dev libpng-dev nlohmann-json3-dev python3-jsonschema libgtest-dev zip imagemagick libjpeg-turbo-progs clang libclang-rt-14-dev"
# Optional, not installed here: libembree-dev adds bench/trace_embree, which traces the trace
# benchmark's segments with Embree beside our own trace.
missing=""
for p in $packages; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
echo "installing:$missing"
if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq $missing
