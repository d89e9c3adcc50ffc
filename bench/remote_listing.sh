#!/bin/sh
# A screen of about 20 MB shown by the door, without More prompts, to a caller
# on a socket (fd:5) who reads as fast as it can, against cat of the same file
# into an equal socket with the same reader. Medians of alternating runs,
# printed as a ratio; the goal is a door at no more than twice the time of cat.
#
#   sh bench/remote_listing.sh        (KORVA_BUILD: build folder, default build;
#                                      RUNS: runs of each, default 11)
set -e
. "$(dirname "$0")/remote_common.sh"
RUNS=${RUNS:-11}
python3 "$SRC/tools/mkboard.py" "$WORK" connect=19200 page_length=0
# About 20 MB of 79-character lines, as a listing or a screen file has them.
python3 - "$WORK/door/menu.scr" <<'PY'
import sys
text = ("the quick brown fox jumps over the lazy dog 0123456789 " * 2)[:72]
with open(sys.argv[1], "wb") as f:
    for i in range(260000):
        f.write(("%06d " % i).encode() + text.encode() + b"\r\n")
PY
SIZE=$(wc -c < "$WORK/door/menu.scr")
# The caller's character set is fixed: the reader answers no terminal probe,
# whose wait would otherwise open every run.
# Each run ends with the caller hanging up, after which the door clears
# PCBOARD.SYS for the board; every run starts from the record handed over.
cp "$WORK/pcb/PCBOARD.SYS" "$WORK/pcboard.sys.handed"

: > "$WORK/door.times"
: > "$WORK/cat.times"
i=0
while [ "$i" -lt "$RUNS" ]; do
  cp "$WORK/pcboard.sys.handed" "$WORK/pcb/PCBOARD.SYS"
  (cd "$WORK/door" && KORVA_COM1=fd:5 KORVA_CHARSET=cp437 KORVA_CLOCK="2026-03-14 10:00:00" \
    "$HELPER" drain "Selection: " -- "$DOOR" korva.cfg "$WORK/pcb" -) > "$WORK/door.out"
  sed -n 's/^seconds=\([0-9.]*\).*/\1/p' "$WORK/door.out" >> "$WORK/door.times"
  DOOR_BYTES=$(sed -n 's/.*bytes=//p' "$WORK/door.out")
  "$HELPER" drain -- sh -c 'exec cat "$0" >&5' "$WORK/door/menu.scr" \
    | sed -n 's/^seconds=\([0-9.]*\).*/\1/p' >> "$WORK/cat.times"
  i=$((i + 1))
done

for f in "$WORK/door.times" "$WORK/cat.times"; do
  [ "$(wc -l < "$f")" -eq "$RUNS" ] || { echo "remote listing: a run failed" >&2; exit 1; }
done
# The door must really have sent the whole screen, not stopped early.
[ "$DOOR_BYTES" -ge "$SIZE" ] || { echo "remote listing: the door sent $DOOR_BYTES of $SIZE bytes" >&2; exit 1; }
median() { sort -n "$1" | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
DOOR_S=$(median "$WORK/door.times")
CAT_S=$(median "$WORK/cat.times")
awk -v d="$DOOR_S" -v c="$CAT_S" -v size="$SIZE" -v runs="$RUNS" 'BEGIN {
  ratio = d / c
  printf "remote listing: %.1f MB to a socket caller, median of %d runs each\n", size / 1048576, runs
  printf "  door %.3f s   cat %.3f s   ratio door/cat %.2f (goal <= 2.00): %s\n", d, c, ratio, (ratio <= 2 ? "OK" : "MISSED")
}'
