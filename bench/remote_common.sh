# Shared start of the remote benchmarks (sourced): finds the caller-side
# helper and the library generator in KORVA_BUILD (default build/), building
# them (and the door) as a Release there when missing, takes the door under test from KORVA_DOOR
# (default: the build's korva), and makes a scratch folder removed at exit.
SRC=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${KORVA_BUILD:-$SRC/build}
if [ ! -x "$BUILD/bench_remote_line" ] || [ ! -x "$BUILD/mklibrary" ] ||
   { [ -z "$KORVA_DOOR" ] && [ ! -x "$BUILD/korva" ]; }; then
  cmake -S "$SRC" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$BUILD" -j2 --target korva bench_remote_line mklibrary >/dev/null
fi
BUILD=$(cd "$BUILD" && pwd)
DOOR=${KORVA_DOOR:-$BUILD/korva}
[ -x "$DOOR" ] || { echo "no door at $DOOR" >&2; exit 1; }
DOOR=$(cd "$(dirname "$DOOR")" && pwd)/$(basename "$DOOR")
HELPER=$BUILD/bench_remote_line
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

# The median of the numbers in a file, one a line.
median() { sort -n "$1" | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
