#!/usr/bin/env bash
# Library benchmarks (bench_library): the "/NDX" index build against a plain
# read of every listing plus a write of an index-sized file (the floor), cat
# and mawk; the text search for a rare and a common text, typed by a socket
# caller with colour, against grep -F -i into an equal socket; an index
# look-up of a missing name against grep -c; and the door's peak memory.
# Prints medians and ratios; a missed goal is shown as MISSED but does not
# fail the script (a run that did not show everything does).
# Usage: bench/library.sh [--small] [--runs N] [build-folder]   (default: build-bench)
#   KORVA_DOOR: the door under test (default: the build's korva)
# The library is generated into the build folder (lib-large or lib-small) by
# the build's mklibrary (tools/mklibrary.cpp) when missing: each checkout and
# build has its own.
set -euo pipefail
cd "$(dirname "$0")/.."
size=large
runs=5
build=build-bench
while [ $# -gt 0 ]; do
  case $1 in
    --small) size=small ;;
    --runs) runs=$2; shift ;;
    *) build=$1 ;;
  esac
  shift
done
if [ "$size" = small ]; then
  lib=$build/lib-small
  shape="--volumes 50 --entries 500"
else
  lib=$build/lib-large
  shape="--volumes 1000 --entries 2500"
fi
command -v mawk >/dev/null || { echo "library: mawk is needed (apt-get install mawk)" >&2; exit 1; }
if [ ! -x "$build/bench_library" ] || [ ! -x "$build/bench_ndx_floor" ] || [ ! -x "$build/korva" ] ||
   [ ! -x "$build/mklibrary" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKORVA_TESTS=OFF >/dev/null 2>&1
  cmake --build "$build" -j2 --target korva bench_library bench_ndx_floor mklibrary >/dev/null 2>&1 ||
    { echo "build failed" >&2; exit 1; }
fi
# The library generator writes LIBRARY.TXT last: a library without it is not whole.
if [ ! -f "$lib/LIBRARY.TXT" ]; then
  echo "generating $lib ..."
  # shellcheck disable=SC2086
  "$build/mklibrary" "$lib" $shape >/dev/null
fi
# bench_library runs the door in the board's folder: the library's path must not be relative.
lib=$(cd "$lib" && pwd)
board=$(mktemp -d)
trap 'rm -rf "$board"' EXIT
# No page length: a search of many lines would ask More even after NS.
python3 tools/mkboard.py "$board" connect=19200 page_length=0 volume_list="$lib/VOLUMES.LST" index="$lib/reference.ndx"
KORVA_NDX_AWK=$PWD/bench/ndx.awk "$build/bench_library" "$lib" "$board" "$runs"
