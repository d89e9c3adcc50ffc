#!/bin/sh
# Runs every benchmark of the door on the large library (lib-large in the
# build folder, generated when missing) and prints their figures, so that one door build
# and another can be measured alike:
#
#   KORVA_DOOR=/old/build/korva sh bench/all.sh     (before)
#   sh bench/all.sh                                 (after: the build's door)
#
# KORVA_BUILD: the Release build with the benchmark programs (default
# build-rel, configured and built when missing); KORVA_DOOR: the door under
# test (default the build's); RUNS: runs of each comparison (default: each
# benchmark's own). The key test beside KORVA_DOOR, if there is one, is the
# idle-wait benchmark's. A benchmark that fails is named at the end.
SRC=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${KORVA_BUILD:-$SRC/build-rel}
cmake -S "$SRC" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >/dev/null &&
  cmake --build "$BUILD" -j2 --target korva korva_keytest korva_tape DSZ bench_remote_line bench_library \
    bench_ndx_floor bench_download mklibrary korva_catalog >/dev/null || { echo "all: the build failed" >&2; exit 1; }
KORVA_BUILD=$(cd "$BUILD" && pwd)
export KORVA_BUILD
if [ -n "$KORVA_DOOR" ]; then
  export KORVA_DOOR
  [ -x "$(dirname "$KORVA_DOOR")/korva_keytest" ] && KORVA_KEYTEST=$(dirname "$KORVA_DOOR")/korva_keytest && export KORVA_KEYTEST
fi
echo "door under test: ${KORVA_DOOR:-$KORVA_BUILD/korva}   $(date -u '+%Y-%m-%d %H:%M UTC')   load: $(cut -d' ' -f1-3 /proc/loadavg)"
FAILED=
run() {
  name=$1
  shift
  echo
  "$@" || FAILED="$FAILED $name"
}
run remote_idle sh "$SRC/bench/remote_idle.sh"
run idle_wait bash "$SRC/bench/idle_wait.sh" "$KORVA_BUILD"
run remote_listing sh "$SRC/bench/remote_listing.sh"
run library bash "$SRC/bench/library.sh" ${RUNS:+--runs "$RUNS"} "$KORVA_BUILD"
run download sh "$SRC/bench/download.sh"
run catalog bash "$SRC/bench/catalog.sh" "$KORVA_BUILD"
echo
if [ -n "$FAILED" ]; then
  echo "all: runs that failed (no figure):$FAILED"
  exit 1
fi
echo "all: every benchmark ran to the end"
