#!/bin/sh
# Listings shown by the door, without More prompts, to a caller on a socket
# (fd:5) who reads as fast as it can, against cat of the same bytes into an
# equal socket with the same reader. Both are started alike: the caller-side
# helper execs the door, or cat, directly. Medians of alternating runs,
# printed as ratios; the goal is a door at no more than 1.2 times cat.
#
#   screen  a screen file of about 20 MB of 79-column lines, shown as the
#           main menu's screen (timed from the door's start to its prompt)
#   files   the Files menu's coloured listing of a volume: about 20 MB of the
#           large library's listings as volume 1 (timed from the Enter after
#           the volume number to the flag prompt after the listing)
#
# Each door run must have sent at least the listing's bytes, come back to its
# prompt and ended normally when the caller then quit; otherwise the script
# fails.
#
#   sh bench/remote_listing.sh [screen] [files]   (default both)
#     KORVA_BUILD: build folder (default build); KORVA_DOOR: the door under
#     test (default the build's); RUNS: runs of each (default 11);
#     KORVA_LIBRARY: library whose listings make volume 1 (default
#     /tmp/lib-large; a small one is generated when it is missing)
set -e
. "$(dirname "$0")/remote_common.sh"
RUNS=${RUNS:-11}
MODES=${*:-screen files}
LIBRARY=${KORVA_LIBRARY:-/tmp/lib-large}
GENERATOR=${KORVA_LIBRARY_GENERATOR:-/work/shared/bench/gen_library.py}
python3 "$SRC/tools/mkboard.py" "$WORK" connect=19200 page_length=0
cp "$WORK/door/menu.scr" "$WORK/menu.scr.small"
# Each run ends with the caller quitting, after which the door clears
# PCBOARD.SYS for the board; every run starts from the record handed over.
cp "$WORK/pcb/PCBOARD.SYS" "$WORK/pcboard.sys.handed"

# About 20 MB of 79-character lines, as a screen file has them.
make_screen() {
  python3 - "$WORK/screen.txt" <<'PY'
import sys
text = ("the quick brown fox jumps over the lazy dog 0123456789 " * 2)[:72]
with open(sys.argv[1], "wb") as f:
    for i in range(260000):
        f.write(("%06d " % i).encode() + text.encode() + b"\r\n")
PY
}

# About 20 MB of the library's listings, one after the other.
make_files() {
  if [ ! -f "$LIBRARY/VOLUMES.LST" ]; then
    LIBRARY=$WORK/lib
    python3 "$GENERATOR" gen "$LIBRARY" --volumes 60 --entries 2500 --no-index >/dev/null
  fi
  : > "$WORK/files.txt"
  sed -n 's/\r$//; n; s/\r$//; p' "$LIBRARY/VOLUMES.LST" | while read -r listing; do
    [ "$(wc -c < "$WORK/files.txt")" -lt 20000000 ] || break
    cat "$listing" >> "$WORK/files.txt"
  done
}

# One door run of a mode; appends its seconds to $WORK/MODE.door.
door_run() {
  cp "$WORK/pcboard.sys.handed" "$WORK/pcb/PCBOARD.SYS"
  if [ "$1" = screen ]; then
    set -- "wait=Selection: " time send=Q "wait=Returning to" drain
  else
    set -- "wait=Selection: " send=F "wait=Selection: " mark 'send=1\r' "wait=Filename(s) to flag:" time \
      'send=\r' "wait=Selection: " 'send=\r' "wait=Selection: " send=Q "wait=Returning to" drain
  fi
  (cd "$WORK/door" && KORVA_COM1=fd:5 KORVA_CHARSET=cp437 KORVA_CLOCK="2026-03-14 10:00:00" \
    "$HELPER" "$@" -- "$DOOR" korva.cfg "$WORK/pcb" -) > "$WORK/out" || { echo "remote listing: a door run failed" >&2; exit 1; }
  grep -q '^status=0 ' "$WORK/out" || { echo "remote listing: the door did not end normally:" >&2; cat "$WORK/out" >&2; exit 1; }
  bytes=$(sed -n 's/^seconds=.* bytes=//p' "$WORK/out")
  [ "$bytes" -ge "$SIZE" ] || { echo "remote listing: the door sent $bytes of $SIZE bytes" >&2; exit 1; }
  sed -n 's/^seconds=\([0-9.]*\).*/\1/p' "$WORK/out" >> "$WORK/$MODE.door"
}

cat_run() {
  "$HELPER" --stdout drain time -- cat "$LISTING" > "$WORK/out" || { echo "remote listing: a cat run failed" >&2; exit 1; }
  bytes=$(sed -n 's/^seconds=.* bytes=//p' "$WORK/out")
  [ "$bytes" -eq "$SIZE" ] || { echo "remote listing: cat sent $bytes of $SIZE bytes" >&2; exit 1; }
  sed -n 's/^seconds=\([0-9.]*\).*/\1/p' "$WORK/out" >> "$WORK/$MODE.cat"
}

for MODE in $MODES; do
  case $MODE in
    screen)
      make_screen
      LISTING=$WORK/screen.txt
      cp "$LISTING" "$WORK/door/menu.scr"
      WHAT="screen file shown as the menu's screen" ;;
    files)
      make_files
      LISTING=$WORK/files.txt
      cp "$WORK/menu.scr.small" "$WORK/door/menu.scr"
      cp "$LISTING" "$WORK/door/lists/VOL001.LST"
      WHAT="Files menu coloured listing of a volume" ;;
    *) echo "remote listing: unknown mode $MODE" >&2; exit 2 ;;
  esac
  SIZE=$(wc -c < "$LISTING")
  : > "$WORK/$MODE.door"
  : > "$WORK/$MODE.cat"
  door_run "$MODE"  # warm-up, page cache included
  : > "$WORK/$MODE.door"
  i=0
  while [ "$i" -lt "$RUNS" ]; do
    # Who goes first alternates.
    if [ $((i % 2)) -eq 0 ]; then door_run "$MODE"; cat_run; else cat_run; door_run "$MODE"; fi
    i=$((i + 1))
  done
  awk -v d="$(median "$WORK/$MODE.door")" -v c="$(median "$WORK/$MODE.cat")" -v size="$SIZE" \
      -v runs="$RUNS" -v what="$WHAT" 'BEGIN {
    ratio = d / c
    printf "remote listing (%s): %.1f MB to a socket caller, median of %d runs each\n", what, size / 1048576, runs
    printf "  door %.3f s   cat %.3f s   ratio door/cat %.2f (goal <= 1.20): %s\n", d, c, ratio, (ratio <= 1.2 ? "OK" : "MISSED")
  }'
done
