#!/bin/sh
# Makes the README's pictures (docs/*.png) from the door's own screen: one call
# on a demo board with a library korva_catalog made from three small backups
# (a folder, a .tar.gz and a .zip of ZIPs, written here), as a sysop's own
# would be made, the caller on a socket and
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
cmake --build build -j"$(nproc)" --target korva korva_catalog >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - "$work/backups" <<'PY'
import io
import os
import sys
import tarfile
import zipfile

out = sys.argv[1]
WHEN = 763747200  # 1994-03-15


def data(name, size):
    return (name.encode() * (size // max(len(name), 1) + 1))[:size]


def zip_bytes(members):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        for name, text in members:
            z.writestr(zipfile.ZipInfo(name, (1994, 3, 15, 12, 0, 0)), text)
    return buf.getvalue()


# Volume 1: a folder of DOS shareware with its DESCRIPT.ION.
shareware = [
    ("PKZ204G.EXE", 202574, "PKZIP 2.04g, the compression standard"),
    ("ARJ241A.EXE", 244097, "ARJ 2.41a archiver with multi-volume archives"),
    ("LHA213.EXE", 46785, "LHA 2.13 archiver by Haruyasu Yoshizaki"),
    ("QEMM386.ZIP", 1093204, "QEMM-386 7.5 memory manager for 386 and 486 PCs"),
    ("386MAX.ZIP", 684031, "386MAX 7.0 memory manager, upper memory for DOS"),
    ("DOOM19S.ZIP", 2393103, "DOOM 1.9 shareware episode, needs a 386 with 4 MB"),
    ("WOLF3D14.ZIP", 707427, "Wolfenstein 3-D 1.4 shareware"),
    ("COMMO65.ZIP", 318611, "COMMO 6.5 terminal program with macros"),
    ("TELIX322.ZIP", 428117, "Telix 3.22 communications, ZMODEM and scripts"),
    ("QMODEM45.ZIP", 512033, "Qmodem 4.5 test drive"),
    ("4DOS50.ZIP", 397216, "4DOS 5.0 command interpreter, replaces COMMAND.COM"),
    ("LIST90.ZIP", 91002, "LIST 9.0 file viewer by Vernon Buerg"),
    ("SCAN112.ZIP", 263390, "McAfee SCAN 112 virus scanner"),
    ("F-PROT.ZIP", 402118, "F-PROT 2.11 anti-virus for DOS"),
    ("SPEEDSYS.ZIP", 70214, "SpeedSys 4.0: CPU, cache and disk speed for 286 to 486"),
    ("CHKCPU.ZIP", 21344, "Tells 8088, 286, 386SX, 386DX or 486 from each other"),
    ("GOLDED24.ZIP", 613220, "GoldED 2.40 mail editor for FidoNet points"),
    ("PCBTOOLS.ZIP", 88231, "Sysop tools for PCBoard 15: user editor and log trimmer"),
    ("Disk Doctor 2.1.exe", 151022, "Mends lost clusters and cross-linked files"),
    ("Modem Setup Guide.txt", 38200, "Init strings for 40 modems, 2400 to 28800 bps"),
    ("mouse driver v8.20.com", 56311, "Mouse driver 8.20 for serial and PS/2 mice"),
    ("EMM386 notes.txt", 12980, "How to free upper memory with EMM386 and HIMEM"),
    ("readme.1st", 2210, "Read this first: what is on this volume"),
    ("FRACTINT.ZIP", 825190, "Fractint 18.2 fractal generator, 386 version"),
    ("POVRAY2.ZIP", 1140227, "POV-Ray 2.2 ray tracer for 386 with math chip"),
    ("SBDRV.ZIP", 201119, "Sound Blaster drivers and mixer"),
    ("GRAVIS.ZIP", 994104, "Gravis Ultrasound setup disks"),
    ("TAPEUTIL.ZIP", 64113, "Tape drive utilities: retension, erase, verify"),
]
vol1 = os.path.join(out, "1993-shareware")
os.makedirs(vol1)
lines = []
for name, size, text in shareware:
    path = os.path.join(vol1, name)
    open(path, "wb").write(data(name, size))
    os.utime(path, (WHEN - size, WHEN - size))
    lines.append(('"%s"' % name if " " in name else name) + " " + text)
open(os.path.join(vol1, "DESCRIPT.ION"), "w").write("\r\n".join(lines) + "\r\n")

# Volume 2: a .tar.gz from a Unix machine: long names, no descriptions.
with tarfile.open(os.path.join(out, "1994-03 unix home.tar.gz"), "w:gz") as tar:
    for name, size in [("home/anna/README.TXT", 1520), ("home/anna/src/Makefile", 2310),
                       ("home/anna/src/tape-index.c", 18211), ("home/anna/src/tape-index.h", 2190),
                       ("home/anna/docs/Annual Report 1994.txt", 40020),
                       ("home/anna/docs/386 upgrade notes.txt", 8840),
                       ("home/anna/mail/inbox.mbox", 310022), ("etc/hosts", 210), ("etc/fstab", 612)]:
        info = tarfile.TarInfo(name)
        info.size, info.mtime = size, WHEN
        tar.addfile(info, io.BytesIO(data(name, size)))

# Volume 3: a .zip of door ZIPs, each with its FILE_ID.DIZ (one in UTF-8).
doors = [("LORD404.ZIP", "Legend of the Red Dragon 4.04\r\nThe classic BBS door game\r\n"),
         ("TW2002.ZIP", "TradeWars 2002 v2.12\r\nSpace trading door, 386 needed\r\n"),
         ("BRE097.ZIP", "Barren Realms Elite 0.97\r\nInter-BBS strategy\r\n"),
         ("ZURICH.ZIP", "Z\u00fcrich Bank door 1.0 \u2013 a banking game\r\n")]
with zipfile.ZipFile(os.path.join(out, "bbs-doors.zip"), "w") as z:
    for name, diz in doors:
        z.writestr(zipfile.ZipInfo(name, (1994, 3, 15, 12, 0, 0)),
                   zip_bytes([("FILE_ID.DIZ", diz.encode("utf-8")), ("GAME.EXE", b"MZ" * 400)]))
PY
TZ=UTC build/korva_catalog "$work/lib" "$work/backups/1993-shareware" "$work/backups/1994-03 unix home.tar.gz" \
  "$work/backups/bbs-doors.zip" >/dev/null
python3 tools/mkboard.py "$work/board" connect=19200 volumes=3 name="ANNA VIRTA" first=ANNA \
  volume_list="$work/lib/VOLUMES.LST" index="$work/lib/korva.ndx" tape="korva_tape /CATALOG=$work/lib"
cp "$work/lib/FILES.SCR" "$work/board/door/files.scr"
(cd "$work/board/door" && "$OLDPWD/build/korva" /NDX "$work/lib/korva.ndx" "$work/lib/VOLUMES.LST" >/dev/null)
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
