#!/bin/sh
# Listings shown by the door, without More prompts, to a caller on a socket
# (fd:5) who reads as fast as it can, against cat into an equal socket with
# the same reader: cat of the bytes the door sent (its colour codes
# included: what the wire must carry), and cat of the listing file itself.
# All are started alike: the caller-side helper execs the door, or cat,
# directly. Medians of alternating runs, printed as ratios; the goal is a
# door at no more than 1.2 times cat of the same bytes.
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
#     KORVA_LIBRARY: library whose listings make volume 1 (default the
#     build's lib-large; a small one is generated when it is missing)
set -e
. "$(dirname "$0")/remote_common.sh"
RUNS=${RUNS:-11}
MODES=${*:-screen files}
LIBRARY=${KORVA_LIBRARY:-$BUILD/lib-large}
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
  if [ ! -f "$LIBRARY/LIBRARY.TXT" ]; then
    LIBRARY=$WORK/lib
    "$BUILD/mklibrary" "$LIBRARY" --volumes 60 --entries 2500 --no-index >/dev/null
  fi
  : > "$WORK/files.txt"
  sed -n 's/\r$//; n; s/\r$//; p' "$LIBRARY/VOLUMES.LST" | while read -r listing; do
    [ "$(wc -c < "$WORK/files.txt")" -lt 20000000 ] || break
    cat "$listing" >> "$WORK/files.txt"
  done
}

# One door run of a mode; appends its seconds to $WORK/MODE.door. With a
# second argument, what the caller received in the timed span is kept in that
# file too (cut to the span's byte count afterwards).
door_run() {
  cp "$WORK/pcboard.sys.handed" "$WORK/pcb/PCBOARD.SYS"
  copy=${2:+copy=$2}
  if [ "$1" = screen ]; then
    set -- $copy "wait=Selection: " time send=Q "wait=Returning to" drain
  else
    set -- "wait=Selection: " send=F "wait=Selection: " mark $copy 'send=1\r' "wait=Filename(s) to flag:" time \
      'send=\r' "wait=Selection: " 'send=\r' "wait=Selection: " send=Q "wait=Returning to" drain
  fi
  (cd "$WORK/door" && KORVA_COM1=fd:5 KORVA_CHARSET=cp437 KORVA_CLOCK="2026-03-14 10:00:00" \
    "$HELPER" "$@" -- "$DOOR" korva.cfg "$WORK/pcb" -) > "$WORK/out" || { echo "remote listing: a door run failed" >&2; exit 1; }
  grep -q '^status=0 ' "$WORK/out" || { echo "remote listing: the door did not end normally:" >&2; cat "$WORK/out" >&2; exit 1; }
  bytes=$(sed -n 's/^seconds=.* bytes=//p' "$WORK/out")
  [ "$bytes" -ge "$SIZE" ] || { echo "remote listing: the door sent $bytes of $SIZE bytes" >&2; exit 1; }
  sed -n 's/^seconds=\([0-9.]*\).*/\1/p' "$WORK/out" >> "$WORK/$MODE.door"
}

# One cat run of a file: cat_run FILE RESULTS; appends its seconds to RESULTS.
cat_run() {
  "$HELPER" --stdout drain time -- cat "$1" > "$WORK/out" || { echo "remote listing: a cat run failed" >&2; exit 1; }
  bytes=$(sed -n 's/^seconds=.* bytes=//p' "$WORK/out")
  [ "$bytes" -eq "$(wc -c < "$1")" ] || { echo "remote listing: cat sent $bytes of $(wc -c < "$1") bytes" >&2; exit 1; }
  sed -n 's/^seconds=\([0-9.]*\).*/\1/p' "$WORK/out" >> "$2"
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
  : > "$WORK/$MODE.wire"
  # The warm-up (page cache included) keeps what the caller received: the
  # wire-speed peer is cat of those very bytes, colour codes and all.
  door_run "$MODE" "$WORK/sent.raw"
  head -c "$bytes" "$WORK/sent.raw" > "$WORK/sent.bin"
  : > "$WORK/$MODE.door"
  i=0
  while [ "$i" -lt "$RUNS" ]; do
    # Who goes first alternates.
    if [ $((i % 2)) -eq 0 ]; then
      door_run "$MODE"; cat_run "$LISTING" "$WORK/$MODE.cat"; cat_run "$WORK/sent.bin" "$WORK/$MODE.wire"
    else
      cat_run "$WORK/sent.bin" "$WORK/$MODE.wire"; cat_run "$LISTING" "$WORK/$MODE.cat"; door_run "$MODE"
    fi
    i=$((i + 1))
  done
  awk -v d="$(median "$WORK/$MODE.door")" -v c="$(median "$WORK/$MODE.cat")" -v w="$(median "$WORK/$MODE.wire")" \
      -v size="$SIZE" -v sent="$(wc -c < "$WORK/sent.bin")" -v runs="$RUNS" -v what="$WHAT" 'BEGIN {
    ratio = d / w
    printf "remote listing (%s): %.1f MB to a socket caller (%.1f MB sent), median of %d runs each\n", what, size / 1048576, sent / 1048576, runs
    printf "  door %.3f s   cat of the file %.3f s (door/cat %.2f)\n", d, c, d / c
    printf "  cat of the bytes the door sent %.3f s   ratio door/cat %.2f (goal <= 1.20): %s\n", w, ratio, (ratio <= 1.2 ? "OK" : "MISSED")
  }'
done
