#!/bin/sh
# Builds the fuzz targets with clang and libFuzzer (address and undefined
# sanitizers) in build-fuzz and runs each for SECONDS (default 60), one
# process at a time, starting from its seed corpus. Prints executions and
# findings per target; findings (crash-*, leak-*, timeout-*) go to
# build-fuzz/findings/<target>/. New inputs are kept in build-fuzz/corpus/.
#   sh scripts/fuzz.sh [seconds] [target ...]
# With FUZZ_RUNS=N set, each target runs for N executions instead (the
# seconds then only bound it).
set -e
cd "$(dirname "$0")/.."
# Absolute paths: the targets work in a scratch folder of their own.
root=$(pwd)
seconds=${1:-60}
[ $# -gt 0 ] && shift

# clang and its libFuzzer runtime, besides what the normal build needs.
sh scripts/install-deps.sh
missing=""
for p in clang libclang-rt-dev; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "The fuzz build needs:$missing  (apt-get install -y$missing)" >&2
    exit 1
  fi
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing >/dev/null
fi

launcher=""
command -v ccache >/dev/null && launcher="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache"
# Optimised with the sanitizers: several times the executions of a debug build.
cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKORVA_SANITIZE=ON -DKORVA_FUZZ=ON $launcher >/dev/null
targets="$*"
[ -z "$targets" ] && targets=$(ls fuzz/*_fuzz.cpp | sed 's|fuzz/||; s|_fuzz.cpp||')
for t in $targets; do cmake --build build-fuzz -j2 --target "fuzz_$t" >/dev/null; done

# The targets write board files for every input: keep their scratch folder in
# memory where the machine has a tmpfs.
[ -d /dev/shm ] && [ -w /dev/shm ] && export TMPDIR=/dev/shm

printf '%-14s %12s %10s %8s %9s\n' target executions exec/s corpus findings
for t in $targets; do
  mkdir -p "build-fuzz/corpus/$t" "build-fuzz/findings/$t"
  log="$root/build-fuzz/findings/$t.log"
  # A finding ends libFuzzer's run with a non-zero code; the others still run.
  "$root/build-fuzz/fuzz/fuzz_$t" -max_total_time="$seconds" ${FUZZ_RUNS:+-runs=$FUZZ_RUNS} -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$root/build-fuzz/findings/$t/" \
    "$root/build-fuzz/corpus/$t" "$root/fuzz/corpus/$t" >"$log" 2>&1 || true
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  corpus=$(ls "build-fuzz/corpus/$t" | wc -l)
  found=$(ls "build-fuzz/findings/$t" | wc -l)
  printf '%-14s %12s %10s %8s %9s\n' "$t" "${runs:-?}" "${speed:-?}" "$corpus" "$found"
done
