#!/bin/sh
# A 20 MB file restored by the tape program (korva_tape) and sent by ZMODEM through
# the door (DSZ over lrzsz) to rz on a socket caller, against bare sz to rz on
# an equal socketpair in the same run; then the same download on a telnet
# line, where the door relays the transfer through the telnet layer and the
# caller's relay takes it off again; and the plain download again with ZMODEM
# escaping every control character (sz -e, the default of drop-file starts
# but on a caller's own telnet socket), to show what the escaping costs.
# Medians of alternating runs, printed as ratios; the goals are a door at no
# more than 1.1 times the bare time, and 1.3 times through the telnet relay.
# Every received file is compared whole.
#
#   sh bench/download.sh        (KORVA_BUILD: build folder, default build;
#                                KORVA_DOOR: the door under test, default
#                                the build's; RUNS: runs of each, default 7)
set -e
SRC=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${KORVA_BUILD:-$SRC/build}
if [ ! -x "$BUILD/korva" ] || [ ! -x "$BUILD/bench_download" ] || [ ! -x "$BUILD/DSZ" ] || [ ! -x "$BUILD/korva_tape" ]; then
  cmake -S "$SRC" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$BUILD" -j2 --target korva bench_download DSZ korva_tape >/dev/null
fi
BUILD=$(cd "$BUILD" && pwd)
DOOR=${KORVA_DOOR:-$BUILD/korva}
[ -x "$DOOR" ] || { echo "no door at $DOOR" >&2; exit 1; }
DOOR=$(cd "$(dirname "$DOOR")" && pwd)/$(basename "$DOOR")
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
RUNS=${RUNS:-7}
python3 "$SRC/tools/mkboard.py" "$WORK" connect=19200 >/dev/null
TAPE_FILE="$WORK/tapes/001/tapes/vol1/TOOLS1.ZIP"
head -c 20000000 /dev/urandom > "$TAPE_FILE"
(cd "$WORK/door" && "$DOOR" /NDX korva.ndx volumes.lst >/dev/null 2>&1 </dev/null)
cp "$WORK/pcb/PCBOARD.SYS" "$WORK/pcboard.sys.handed"
mkdir "$WORK/got"

# One run: $1 fd|telnet|escaped|bare; appends the seconds to $WORK/$1.times and
# checks that the file arrived whole.
run() {
  rm -f "$WORK/got/TOOLS1.ZIP"
  if [ "$1" = bare ]; then
    "$BUILD/bench_download" bare "$WORK/got" "$TAPE_FILE" > "$WORK/out"
  else
    cp "$WORK/pcboard.sys.handed" "$WORK/pcb/PCBOARD.SYS"
    line=$1 escape=off
    [ "$1" = escaped ] && line=fd escape=on
    (cd "$WORK/door" && KORVA_COM1="$line:5" KORVA_SZ_ESCAPE=$escape KORVA_CLOCK="2026-03-14 10:00:00" \
      "$BUILD/bench_download" door "$line" "$WORK/got" TOOLS1.ZIP -- "$DOOR" korva.cfg "$WORK/pcb" -) > "$WORK/out"
  fi
  cmp -s "$TAPE_FILE" "$WORK/got/TOOLS1.ZIP" || { echo "download: $1 run did not deliver the file whole" >&2; cat "$WORK/out" >&2; exit 1; }
  sed -n 's/^seconds=\([0-9.]*\).*/\1/p' "$WORK/out" >> "$WORK/$1.times"
}

: > "$WORK/fd.times"; : > "$WORK/telnet.times"; : > "$WORK/escaped.times"; : > "$WORK/bare.times"
i=0
while [ "$i" -lt "$RUNS" ]; do
  run bare
  run fd
  run telnet
  run escaped
  i=$((i + 1))
done
median() { sort -n "$1" | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
BARE=$(median "$WORK/bare.times")
FD=$(median "$WORK/fd.times")
TELNET=$(median "$WORK/telnet.times")
ESCAPED=$(median "$WORK/escaped.times")
awk -v b="$BARE" -v f="$FD" -v t="$TELNET" -v e="$ESCAPED" -v runs="$RUNS" 'BEGIN {
  printf "download: 20 MB by ZMODEM to rz on a socketpair, median of %d runs each\n", runs
  printf "  bare sz %.3f s\n", b
  printf "  door    %.3f s   ratio %.2f (goal <= 1.10): %s\n", f, f / b, (f / b <= 1.1 ? "OK" : "MISSED")
  printf "  telnet  %.3f s   ratio %.2f (goal <= 1.30): %s\n", t, t / b, (t / b <= 1.3 ? "OK" : "MISSED")
  printf "  sz -e   %.3f s   ratio %.2f (no goal; %.2f of the door without it)\n", e, e / b, e / f
}'
