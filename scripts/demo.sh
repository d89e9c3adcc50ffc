#!/bin/sh
# Builds Korva and starts it in local mode on a freshly built demo board, in
# this terminal: the sysop's view of a call. Leave the main menu with Q.
# Volume requests (R) land in demo-board/pcb/MSGS/CONF1; list them with
# python3 tools/msgread.py demo-board/pcb/MSGS/CONF1
set -e
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVA_SANITIZE=OFF >/dev/null
cmake --build build -j"$(nproc)" --target korva
# The download's transfer adapter and the tape program, beside the door.
cmake --build build -j"$(nproc)" --target DSZ korva_tape
rm -rf demo-board
# The caller logs on now, so the demo starts with the whole time limit.
# Every typed character passes (PCBOARD.DAT line 71), so accented searches work.
python3 tools/mkboard.py demo-board logon="$(date +%H:%M)" timelimit=120 allow_all=1
cd demo-board/door
# The volume index, so that D finds the demo's files (korva_tape restores them).
../../build/korva /NDX korva.ndx volumes.lst >/dev/null 2>&1 </dev/null
exec ../../build/korva korva.cfg "$(cd ../pcb && pwd)" - LOCAL
