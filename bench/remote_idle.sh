#!/bin/sh
# The door waiting at its menu prompt with a caller connected on a socket
# (fd:5) who types nothing: the CPU time the door uses over the wait (60 s of
# real time by default), printed as a ratio against the goal of 0.1 s.
#
#   sh bench/remote_idle.sh        (KORVA_BUILD: build folder, default build;
#                                   SECONDS_IDLE: length of the wait, default 60)
set -e
. "$(dirname "$0")/remote_common.sh"
IDLE=${SECONDS_IDLE:-60}
python3 "$SRC/tools/mkboard.py" "$WORK" connect=19200 kbd_timeout=0
CPU=$(cd "$WORK/door" && KORVA_COM1=fd:5 KORVA_CHARSET=cp437 "$HELPER" idle "Selection: " "$IDLE" -- \
  "$DOOR" korva.cfg "$WORK/pcb" - | sed -n 's/^cpu=//p')
[ -n "$CPU" ] || { echo "remote idle: the run failed" >&2; exit 1; }
# The goal scales with the wait: 0.1 s of CPU per 60 s.
awk -v cpu="$CPU" -v idle="$IDLE" 'BEGIN {
  goal = 0.1 * idle / 60
  ratio = cpu / goal
  printf "remote idle: door CPU over %d s at a prompt %.3f s (goal < %.3f s): ratio %.2f: %s\n", idle, cpu, goal, ratio, (ratio < 1 ? "OK" : "MISSED")
}'
