#!/bin/sh
# The door waiting at its menu prompt with a caller connected on a socket
# (fd:5) who types nothing: the CPU time it uses and how often it wakes
# (context switches of all its threads, from /proc) over the wait (60 s of
# real time by default). Goals: under 0.01 s of CPU a minute, at most one
# wake-up a second; each printed as a ratio against its goal.
#
# The caller logs on as the script starts, with time enough for the wait, so
# the run does not depend on the time of day. After the wait the caller types
# Q at the menu: the door must still be at its prompt, answer it and end
# normally, or the run fails.
#
#   sh bench/remote_idle.sh        (KORVA_BUILD: build folder, default build;
#                                   KORVA_DOOR: the door under test, default
#                                   the build's; SECONDS_IDLE: default 60)
set -e
. "$(dirname "$0")/remote_common.sh"
IDLE=${SECONDS_IDLE:-60}
python3 "$SRC/tools/mkboard.py" "$WORK" connect=19200 kbd_timeout=0 \
  logon="$(date +%H:%M)" timelimit=$((IDLE / 60 + 60))
(cd "$WORK/door" && KORVA_COM1=fd:5 KORVA_CHARSET=cp437 "$HELPER" \
  "wait=Selection: " "idle=$IDLE" send=Q "wait=Returning to" drain -- \
  "$DOOR" korva.cfg "$WORK/pcb" -) > "$WORK/out" || { echo "remote idle: the run failed" >&2; exit 1; }
grep -q '^status=0 ' "$WORK/out" || { echo "remote idle: the door did not end normally after Q:" >&2; cat "$WORK/out" >&2; exit 1; }
CPU=$(sed -n 's/^cpu=\([0-9.]*\).*/\1/p' "$WORK/out")
SWITCHES=$(sed -n 's/.* switches=\([0-9]*\).*/\1/p' "$WORK/out")
VOLUNTARY=$(sed -n 's/.* voluntary=\([0-9]*\).*/\1/p' "$WORK/out")
SECS=$(sed -n 's/.* seconds=\([0-9.]*\).*/\1/p' "$WORK/out")
RECEIVED=$(sed -n 's/.* received=\([0-9]*\).*/\1/p' "$WORK/out")
[ -n "$CPU" ] && [ -n "$SWITCHES" ] && [ -n "$SECS" ] || { echo "remote idle: no figures" >&2; cat "$WORK/out" >&2; exit 1; }
awk -v cpu="$CPU" -v sw="$SWITCHES" -v vol="$VOLUNTARY" -v secs="$SECS" -v got="$RECEIVED" 'BEGIN {
  perMin = cpu * 60 / secs
  wakes = sw / secs
  printf "remote idle: %.1f s at the menu prompt, caller connected, no key (the door sent %d bytes meanwhile); door still at its prompt afterwards\n", secs, got
  printf "  CPU %.4f s per minute (goal < 0.01): ratio %.2f: %s\n", perMin, perMin / 0.01, (perMin < 0.01 ? "OK" : "MISSED")
  printf "  wake-ups %.2f a second (%d context switches, %d voluntary; goal <= 1): ratio %.2f: %s\n", wakes, sw, vol, wakes, (wakes <= 1 ? "OK" : "MISSED")
}'
