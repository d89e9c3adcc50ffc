#!/usr/bin/env bash
# Library benchmarks: the "/NDX" index build against cat of all listings, the
# text search for a rare text against grep -F -i -c, and an index look-up of a
# missing name against grep -c, with each one's peak memory. Prints medians
# and ratios; a missed goal is shown as MISSED but does not fail the script.
# Usage: bench/library.sh [--small] [--runs N] [build-folder]   (default: build-bench)
# The library is generated into /tmp (lib-large or lib-small) when missing.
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
generator=${KORVA_LIBRARY_GENERATOR:-/work/shared/bench/gen_library.py}
if [ "$size" = small ]; then
  lib=/tmp/lib-small
  shape="--volumes 50 --entries 500"
else
  lib=/tmp/lib-large
  shape="--volumes 1000 --entries 2500"
fi
if [ ! -f "$lib/manifest.json" ]; then
  echo "generating $lib ..."
  # shellcheck disable=SC2086
  python3 "$generator" gen "$lib" $shape >/dev/null
fi
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKORVA_TESTS=OFF >/dev/null 2>&1
cmake --build "$build" -j2 --target bench_library >/dev/null 2>&1 || { echo "build failed" >&2; exit 1; }
echo "library $lib, $runs runs each"
"$build/bench_library" "$lib" "$runs"
