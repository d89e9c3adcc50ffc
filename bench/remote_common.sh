# Shared start of the remote benchmarks (sourced): finds the door and the
# caller-side helper in KORVA_BUILD (default build/), building them as a
# Release there when missing, and makes a scratch folder removed at exit.
SRC=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${KORVA_BUILD:-$SRC/build}
if [ ! -x "$BUILD/korva" ] || [ ! -x "$BUILD/bench_remote_line" ]; then
  cmake -S "$SRC" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$BUILD" -j2 --target korva bench_remote_line >/dev/null
fi
BUILD=$(cd "$BUILD" && pwd)
DOOR=$BUILD/korva
HELPER=$BUILD/bench_remote_line
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
