#!/bin/sh
# Makes the README's pictures (docs/*.png) from the door's own screen: one call
# on a demo board with a small generated library, the caller on a socket and
# the sysop's keys from a FIFO. At each moment worth showing the door writes
# its local screen (KORVA_SCREEN_DUMP, asked for with SIGUSR1), which is turned
# into ANSI and drawn by ansilove. The clock is set, so the pictures come out
# the same each time; run this again after a change to what the door shows.
#
#   docs/menu.png    the main menu, as the caller sees it
#   docs/files.png   a volume's listing in the Files menu
#   docs/search.png  a Text Search and its results
#   docs/chat.png    the sysop's screen during a chat (status lines included)
set -e
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh ansilove
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVA_SANITIZE=OFF >/dev/null
cmake --build build -j"$(nproc)" --target korva mklibrary >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build/mklibrary "$work/lib" --volumes 3 --entries 60 --seed 3 >/dev/null
python3 tools/mkboard.py "$work/board" connect=19200 volumes=3 name="ANNA VIRTA" first=ANNA \
  volume_list="$work/lib/VOLUMES.LST" index="$work/lib/reference.ndx"
mkdir -p docs
python3 - "$PWD/build/korva" "$work/board" "$PWD/docs" <<'PY'
import os
import signal
import socket
import subprocess
import sys
import time

korva, board, docs = sys.argv[1:4]
door = board + "/door"
dump = board + "/screen.dump"
keys = board + "/keys.fifo"
# CGA colour order to ANSI colour numbers.
ANSI = [0, 4, 2, 6, 1, 5, 3, 7]
DUMP_SIZE = 25 * 81 + 25 * 161


def fail(why):
    sys.exit("pictures: " + why)


os.mkfifo(keys)
caller, line = socket.socketpair()
env = dict(os.environ, KORVA_COM1="fd:5", KORVA_CHARSET="cp437", KORVA_CLOCK="2026-03-14 10:00:00",
           KORVA_SCREEN_DUMP=dump, KORVA_LOCAL_KEYS=keys)
log = open(board + "/door.log", "wb")
pid = os.fork()
if pid == 0:
    os.chdir(door)
    os.dup2(line.fileno(), 5)
    os.dup2(os.open("/dev/null", os.O_RDONLY), 0)
    os.dup2(log.fileno(), 1)
    os.dup2(log.fileno(), 2)
    os.execve(korva, [korva, "korva.cfg", board + "/pcb", "-"], env)
line.close()
caller.setblocking(False)

# The sysop's keyboard: the FIFO opens once the door reads it.
sysop = None
for _ in range(1000):
    try:
        sysop = os.open(keys, os.O_WRONLY | os.O_NONBLOCK)
        break
    except OSError:
        time.sleep(0.01)
if sysop is None:
    fail("the door did not open its keyboard")

received = b""


def wait_for(text, timeout=20):
    """Waits until the caller has received text after what was seen so far."""
    global received
    start = len(received)
    end = time.time() + timeout
    while text.encode("cp437") not in received[start:]:
        if time.time() > end:
            fail("the door never showed %r; the last it sent:\n%r" % (text, received[-400:]))
        try:
            data = caller.recv(65536)
            if not data:
                fail("the door hung up")
            received += data
        except BlockingIOError:
            time.sleep(0.02)
    # What follows the text on its line arrives with it; let it settle.
    time.sleep(0.3)
    try:
        received += caller.recv(65536)
    except BlockingIOError:
        pass


def screen():
    """The door's local screen now: rows of bytes and rows of attributes."""
    if os.path.exists(dump):
        os.remove(dump)
    for i in range(500):
        if i % 25 == 0:
            os.kill(pid, signal.SIGUSR1)
        if os.path.exists(dump) and os.path.getsize(dump) == DUMP_SIZE:
            break
        time.sleep(0.02)
    data = open(dump, "rb").read().split(b"\n")
    rows = data[:25]
    attrs = [bytes.fromhex(r.decode()) for r in data[25:50]]
    if len(rows) != 25 or len(attrs) != 25:
        fail("no screen dump")
    return rows, attrs


def picture(name, rows):
    """Draws the first rows of the screen with ansilove into docs/NAME.png."""
    text, attrs = screen()
    out = b"\x1b[0m\x1b[2J"
    last = None
    for r in range(rows):
        out += b"\x1b[%d;1H" % (r + 1)
        for c in range(80):
            a = attrs[r][c]
            if a != last:
                sgr = "0;%d;%d" % (30 + ANSI[a & 7], 40 + ANSI[(a >> 4) & 7])
                if a & 8:
                    sgr += ";1"
                if a & 0x80:
                    sgr += ";5"
                out += ("\x1b[%sm" % sgr).encode()
                last = a
            ch = text[r][c]
            # Bytes ansilove reads as controls are drawn as blanks.
            out += b" " if ch in b"\x00\x08\x09\x0a\x0d\x1a\x1b" else bytes([ch])
    ans = "%s/%s.ans" % (board, name)
    open(ans, "wb").write(out)
    png = "%s/%s.png" % (docs, name)
    subprocess.run(["ansilove", "-q", "-i", "-o", png, ans], check=True, stdout=subprocess.DEVNULL)
    print("pictures: " + png)


def send(keys):
    caller.sendall(keys.encode("cp437"))


def sysop_keys(keys):
    os.write(sysop, keys)


wait_for("Selection: ")
picture("menu", 23)

send("F")
wait_for("Selection: ")
send("1\r")
wait_for("More:")
picture("files", 24)
send("N\r")
wait_for("Filename(s) to flag:")
send("\r")
wait_for("Selection: ")
send("\r")

wait_for("Selection: ")
send("T")
wait_for("Enter Search Text")
send("386\r")
wait_for("Filename(s) to flag:")
picture("search", 24)
send("\r")

wait_for("Selection: ")
sysop_keys(b"\x00\x44")  # F10: chat
wait_for("Sysop CHAT active")
for ch in "Hello! Is volume 3 the one with the BBS doors?\r":
    send(ch)
    time.sleep(0.02)
wait_for("doors?")
for ch in b"Yes, I can mount it for you tonight.\r":
    sysop_keys(bytes([ch]))
    time.sleep(0.02)
wait_for("tonight.")
picture("chat", 25)
sysop_keys(b"\x1b")
wait_for("Selection: ")
send("Q")
os.waitpid(pid, 0)
PY
