#!/usr/bin/env bash
# Catalogue benchmark: korva_catalog on a volume of 100,000 files that all
# share the name README.TXT (each in a folder of its own, so every file but
# one gets a made-up name) against korva_catalog on a volume of as many files
# with plain names of their own, in tar archives of the same shape; `tar -tf`
# of the shared-name archive is printed beside them as a floor. Prints
# medians of alternating runs and the ratio shared/own (goal <= 1.5: naming
# stays linear however many files share a name); a missed goal is shown as
# MISSED. A run whose names file or listing is not whole (every file listed,
# every listed name once) fails the script instead of giving a figure.
# Usage: bench/catalog.sh [--runs N] [--files N] [build-folder]   (default: KORVA_BUILD or build-rel)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=3
files=100000
build=${KORVA_BUILD:-build-rel}
while [ $# -gt 0 ]; do
  case $1 in
    --runs) runs=$2; shift ;;
    --files) files=$2; shift ;;
    *) build=$1 ;;
  esac
  shift
done
if [ ! -x "$build/korva_catalog" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKORVA_TESTS=OFF >/dev/null 2>&1
  cmake --build "$build" -j2 --target korva_catalog >/dev/null 2>&1 || { echo "catalog: build failed" >&2; exit 1; }
fi
catalog=$(cd "$build" && pwd)/korva_catalog
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Two archives of the same shape: d<N>/README.TXT, and d<N>/F<N>.TXT.
python3 - "$work" "$files" <<'PY'
import io, sys, tarfile
work, files = sys.argv[1], int(sys.argv[2])
data = b"read me\r\n"
for archive, name in (("shared.tar", lambda n: "README.TXT"), ("own.tar", lambda n: "F%06d.TXT" % n)):
    with tarfile.open(f"{work}/{archive}", "w", format=tarfile.USTAR_FORMAT) as tar:
        for n in range(files):
            info = tarfile.TarInfo(f"d{n:06d}/{name(n)}")
            info.size = len(data)
            info.mtime = 763747200
            tar.addfile(info, io.BytesIO(data))
PY

now() { date +%s.%N; }
# One run of korva_catalog on an archive; its seconds. Fails unless the
# catalogue is whole.
run_catalog() {
  local archive=$1 out=$work/out-$1
  rm -rf "$out"
  local start end
  start=$(now)
  "$catalog" "$out" "$work/$archive" >/dev/null
  end=$(now)
  local listed unique entries
  listed=$(grep -c '^FILE ' "$out/VOL001.NAM" || true)
  unique=$(grep '^FILE ' "$out/VOL001.NAM" | cut -d' ' -f2 | sort -u | wc -l)
  entries=$(grep -c '^[A-Z0-9_]' "$out/VOL001.LST" || true)
  if [ "$listed" != "$files" ] || [ "$unique" != "$files" ] || [ "$entries" != "$files" ]; then
    echo "catalog: $archive not whole: $listed names, $unique different, $entries listing lines of $files" >&2
    exit 1
  fi
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", b - a }' 
}
run_tar() {
  local start end count
  start=$(now)
  count=$(tar -tf "$work/shared.tar" | wc -l)
  end=$(now)
  [ "$count" = "$files" ] || { echo "catalog: tar -tf listed $count of $files" >&2; exit 1; }
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", b - a }' 
}
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

run_catalog own.tar >/dev/null   # warm-up: the archives into the page cache
run_catalog shared.tar >/dev/null
shared=() own=() floor=()
for _ in $(seq "$runs"); do
  shared+=("$(run_catalog shared.tar)")
  own+=("$(run_catalog own.tar)")
  floor+=("$(run_tar)")
done
s=$(printf '%s\n' "${shared[@]}" | median)
o=$(printf '%s\n' "${own[@]}" | median)
f=$(printf '%s\n' "${floor[@]}" | median)
ratio=$(awk -v a="$s" -v b="$o" 'BEGIN { printf "%.2f", a / b }')
verdict=$(awk -v r="$ratio" 'BEGIN { print (r <= 1.5) ? 1 : 0 }')
printf 'catalog: %d files named README.TXT %.2f s, %d files of their own names %.2f s, tar -tf %.2f s (medians of %d)\n' \
  "$files" "$s" "$files" "$o" "$f" "$runs"
printf 'catalog: shared/own %s (goal <= 1.5)%s\n' "$ratio" "$([ "$verdict" = 1 ] || echo '  MISSED')"
