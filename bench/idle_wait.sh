#!/usr/bin/env bash
# CPU used by a door waiting 10 seconds for a local key: korva_keytest reads
# its keys from a FIFO (KORVA_LOCAL_KEYS) that gets Esc Esc after 10 s.
# Prints user+sys seconds and the ratio to the 0.05 s goal. The tool must
# have waited the whole 10 s and ended on the keys, or the run fails.
# Usage: bench/idle_wait.sh [build-folder]   (default: build;
#   KORVA_KEYTEST: the korva_keytest under test, default the build's)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
tool=${KORVA_KEYTEST:-$build/korva_keytest}
if [ ! -x "$tool" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j2 --target korva_keytest >/dev/null
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkfifo "$work/keys"
(sleep 10; printf '\033\033' >"$work/keys") &

TIMEFORMAT='%R %U %S'
{ time (KORVA_LOCAL_KEYS="$work/keys" "$tool" </dev/null >/dev/null); } 2>"$work/time" || { echo "idle wait: the key test failed" >&2; exit 1; }
wait

read -r real user sys <"$work/time"
awk -v r="$real" -v u="$user" -v s="$sys" 'BEGIN {
  if (r < 9.9) { printf "idle wait: the key test ended after %.1f s, before its keys came\n", r > "/dev/stderr"; exit 1 }
  cpu = u + s
  printf "idle wait for a local key, %.1f s: %.3f s CPU (user %.3f, sys %.3f)\n", r, cpu, u, s
  printf "  ratio to the 0.05 s goal: %.2f: %s\n", cpu / 0.05, cpu < 0.05 ? "OK" : "MISSED"
}'
