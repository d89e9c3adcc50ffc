#!/usr/bin/env python3
"""Builds a small board folder for Korva: the board's hand-over and
configuration files, a USERS file, the door's korva.cfg, a volume list with
listings in the board's file-directory layout, screen files, and the
conference file with a message base per conference (empty, or holding
messages=N messages).

Usage: mkboard.py OUTDIR [key=value ...] [--from DESCRIPTION]

A description file holds the same key=value pairs, one a line ('#' starts a
comment). Command-line pairs win. Keys and their defaults are in DEFAULTS.

Layout written:
  OUTDIR/pcb/PCBOARD.SYS, PCBOARD.DAT, USERS   the board's files
  OUTDIR/pcb/NODES                              the node status file
  OUTDIR/door/korva.cfg, menu.scr, files.scr   the door's folder (run from here)
  OUTDIR/door/volumes.lst, lists/VOLnnn.LST    the volume list and listings
  OUTDIR/restore/                               the restore folder
  OUTDIR/pcb/CNAMES, MSGS/CONFn, MSGS/CONFn.ndx  conference file, message bases
  OUTDIR/door/request.scr, views/VOLnnn.*      request screen, each volume's own view
  OUTDIR/door/download.scr                      the download screen
  OUTDIR/tapes/NNN/...                          korva_tape's folder tree of volumes
"""
import os
import struct
import sys

DEFAULTS = {
    # PCBOARD.SYS
    "name": "JOHN DOE",
    "first": "JOHN",
    "record": "2",            # the caller's USERS record number
    "connect": "Local",       # connect speed; "Local" makes a local call
    "graphics": "Y",
    "logon": "09:30",         # logon time HH:MM
    "timelimit": "60",
    "conference": "0",
    "credit": "0",
    "printer": " 0",          # PCBOARD.SYS printer flag
    "sys_size": "128",        # bytes of PCBOARD.SYS actually written
    "no_caller": "0",         # 1: the record names no logged-in caller
    # PCBOARD.DAT
    "board_name": "Korva Demo Board",
    "sysop": "SYSOP",
    "version": "14",          # characters 21 and 22 of line 1
    "port": "COM1",           # line 52
    "multinode": "0",
    "node": "1",
    "kbd_timeout": "0",
    "allow_all": "0",         # line 71: every typed character passes the input filter
    "subscription": "0",
    "exit_after_call": "0",
    "dat_lines": "159",       # lines of PCBOARD.DAT actually written
    "logoff_screen": "",
    # USERS
    "users": "3",             # number of records
    "security": "20",
    "expired_level": "5",
    "expires": "000000",
    "date_last_on": "260314",
    "time_last_on": "08:00",
    "minutes_today": "10",
    "page_length": "23",
    "last_conference": "0",
    "city": "HELSINKI",
    # door
    "kit_line": "INTERRUPT",  # korva.cfg line 1, read by the kit
    "volumes": "2",
    "conference_line": "Conference 1",
    # message bases
    "conferences": "2",       # conferences in the conference file, each with its own base
    "messages": "0",          # messages already in each base (numbers 1.., to SYSOP)
    # node status file (pcb/NODES): records "letter:number:name:city" joined
    # by ";"; empty writes no file
    "nodes": "T:1:JOHN DOE:HELSINKI;A:2:ANNA VIRTA:TURKU; :3::;D:4:PEKKA KOSKI:",
    "tape": "",               # korva.cfg line 8; empty: korva_tape on tapes/
    "volume_list": "",        # korva.cfg line 10; empty: the board's own volumes.lst
    "index": "",              # korva.cfg line 6; empty: door/korva.ndx
    "restore": "",            # korva.cfg line 5; empty: the board's own restore folder
    # a drive letter: every path the board's and the door's files name is
    # written DOS-style on that drive, upper case ("X:\\PCB\\USERS"); the
    # door then needs KORVA_DRIVE_<letter> set to OUTDIR
    "dos": "",
    # bytes of every file on the sample tapes; empty: the sizes the listings give
    "tape_bytes": "",
}

DAT_LINES = 159

# Set by build(): the board's folder and the drive letter of a DOS-style board.
BOARD = {"out": "", "drive": ""}


def named(path):
    """A path below the board as the board's files name it: as it is, or on
    a DOS-style board the drive letter, backslashes and upper case."""
    if not BOARD["drive"] or not path.startswith(BOARD["out"] + os.sep):
        return path
    rest = os.path.relpath(path, BOARD["out"]).replace(os.sep, "\\")
    return BOARD["drive"] + ":\\" + rest.upper()


def crlf(lines):
    return "".join(line + "\r\n" for line in lines).encode("cp437")


def field(text, width):
    data = text.encode("cp437")[:width]
    return data + b" " * (width - len(data))


def minutes(hhmm):
    h, m = hhmm.split(":")
    return int(h) * 60 + int(m)


def pcboard_sys(d):
    rec = bytearray(b" " * 128)

    def put(offset, data):
        rec[offset:offset + len(data)] = data

    put(0, b"-1")
    put(2, field(d["printer"], 2))
    put(4, b" 0")
    put(6, b"-1")
    put(9, b" 0")
    put(11, field(d["graphics"], 1))
    put(13, b"19200")
    put(18, field(d["connect"], 5))
    if d["no_caller"] == "1":
        put(23, b"-1")
        put(84, field("", 25))
    else:
        put(23, struct.pack("<h", int(d["record"])))
        put(84, field(d["name"], 25))
    put(25, field(d["first"], 15))
    put(52, struct.pack("<h", minutes(d["logon"])))
    put(56, field(d["logon"], 5))
    put(61, struct.pack("<h", int(d["timelimit"])))
    put(65, bytes([int(d["conference"])]))
    put(78, struct.pack("<h", int(d["credit"])))
    put(80, field("", 4))
    put(109, struct.pack("<h", int(d["timelimit"])))
    return bytes(rec[: int(d["sys_size"])])


def flag(value):
    return "-1" if value == "1" else " 0"


def pcboard_dat(d, pcb, door):
    lines = ["0"] * (DAT_LINES + 1)
    lines[1] = "PCBoard Version".ljust(20) + d["version"] + ".5"
    lines[2] = d["sysop"]
    lines[29] = named(os.path.join(pcb, "USERS"))
    lines[30] = named(os.path.join(pcb, "CALLER"))
    lines[31] = named(os.path.join(pcb, "CNAMES"))
    lines[41] = named(os.path.join(pcb, "NODES"))
    lines[47] = d["logoff_screen"]
    lines[52] = d["port"]
    lines[56] = "ATH1"
    lines[57] = flag("0")
    lines[61] = flag("0")
    lines[71] = flag(d["allow_all"])
    lines[78] = flag(d["exit_after_call"])
    lines[81] = flag(d["subscription"])
    lines[89] = d["kbd_timeout"]
    lines[90] = flag(d["multinode"])
    lines[91] = d["node"]
    lines[94] = d["board_name"]
    lines[96] = ".ZIP"
    for i in range(97, 107):
        lines[i] = "MACRO%d" % (i - 96)
    lines[110] = "37"
    lines[111] = "0"
    lines[112] = flag("0")
    lines[113] = "04:00"
    lines[114] = "5"
    lines[119] = "1"
    lines[158] = "4"
    lines[159] = "03F8"
    return crlf(lines[1: int(d["dat_lines"]) + 1])


def user_record(d, n, caller):
    rec = bytearray(400)

    def put(offset, data):
        rec[offset:offset + len(data)] = data

    name = d["name"] if caller else "USER NUMBER %d" % n
    put(0, field(name, 25))
    put(25, field(d["city"], 24))
    put(49, field("SECRET", 12))
    put(61, field("555-0100", 13))
    put(74, field("555-0101", 13))
    put(87, field(d["date_last_on"], 6))
    put(93, field(d["time_last_on"], 5))
    put(107, bytes([int(d["security"])]))
    put(108, struct.pack("<h", 7))
    put(110, bytes([int(d["page_length"])]))
    put(183, struct.pack("<h", int(d["minutes_today"])))
    put(185, field(d["expires"], 6))
    put(191, bytes([int(d["expired_level"])]))
    put(192, bytes([int(d["last_conference"])]))
    put(393, bytes([1]))
    put(394, bytes([n % 256]))
    return bytes(rec)


LISTING = [
    ("README.TXT", "1024", "01-02-94", "About the volume"),
    ("TOOLS%d.ZIP", "84512", "03-04-94", "Disk tools, volume %d"),
    ("GAMES%d.ARC", "230110", "05-06-94", "Games for the PC"),
]


def listing(v):
    lines = ["  Files of volume %d" % v, ""]
    for name, size, date, text in LISTING:
        fname = name % v if "%d" in name else name
        desc = text % v if "%d" in text else text
        lines.append("%-12s %8s  %s  %s" % (fname, size, date, desc))
        lines.append("%33s| more about %s" % ("", fname))
    return crlf(lines)


def node_status(text):
    """Node numbers are written from the field's first character, as the
    board writes them: a blank first character marks a record not in use."""
    records = b""
    for item in text.split(";"):
        letter, number, name, city = (item.split(":") + ["", "", ""])[:4]
        records += field(letter or " ", 1) + b" " + field(number, 2)
        records += field(name, 25) + field(city, 24)
    return records


def tape_file(size, seed):
    """Deterministic content of a file on a sample tape volume."""
    block = bytearray(4099)
    x = seed
    for i in range(len(block)):
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        block[i] = (x >> 16) & 0xFF
    return (bytes(block) * (size // len(block) + 1))[:size]


def tape_volumes(out, volumes, tape_bytes=""):
    """The folder tree korva_tape restores from: volume NNN holds the
    volume's listed files under its volume directory."""
    tapes = os.path.join(out, "tapes")
    for v in range(1, volumes + 1):
        for name, size, _, _ in LISTING:
            fname = name % v if "%d" in name else name
            path = os.path.join(tapes, "%03d" % v, "tapes", "vol%d" % v, fname)
            write(path, tape_file(int(tape_bytes or size), v * 7919 + len(fname)))
    return tapes


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def volume_dir(v):
    return "\\TAPES\\VOL%d" % v if BOARD["drive"] else "/tapes/vol%d" % v


def build(out, d):
    out = os.path.abspath(out)
    BOARD["out"], BOARD["drive"] = out, d["dos"].upper()
    pcb, door, restore = (os.path.join(out, x) for x in ("pcb", "door", "restore"))
    os.makedirs(restore, exist_ok=True)
    write(os.path.join(pcb, "PCBOARD.SYS"), pcboard_sys(d))
    write(os.path.join(pcb, "PCBOARD.DAT"), pcboard_dat(d, pcb, door))
    caller = int(d["record"])
    users = b"".join(user_record(d, n, n == caller) for n in range(1, int(d["users"]) + 1))
    write(os.path.join(pcb, "USERS"), users)
    if d["nodes"]:
        write(os.path.join(pcb, "NODES"), node_status(d["nodes"]))

    volumes = int(d["volumes"])
    vol_lines = []
    for v in range(1, volumes + 1):
        lst = os.path.join(door, "lists", "VOL%03d.LST" % v)
        write(lst, listing(v))
        vol_lines += ["%03d%s" % (v, volume_dir(v)), named(lst)]
    write(os.path.join(door, "volumes.lst"), crlf(vol_lines))
    pairs = write_volume_views(door, volumes)
    write_message_bases(pcb, d)
    tapes = tape_volumes(out, volumes, d["tape_bytes"])
    tape = d["tape"] or "korva_tape /TAPES=" + named(tapes)

    write(os.path.join(door, "menu.scr"), crlf([
        "\x1b[1;36m  " + d["board_name"],
        "\x1b[0;37m  The tape library: browse, search and fetch files from backup tapes.",
    ]))
    write(os.path.join(door, "download.scr"), crlf([
        "  Name the files to download: they are restored from tape, then sent to you.",
    ]))
    files_screen = ["  Volumes on line:"]
    files_screen += ["    %d) Volume %03d" % (v, v) for v in range(1, volumes + 1)]
    write(os.path.join(door, "files.scr"), crlf(files_screen))

    cfg = [
        d["kit_line"],
        named(os.path.join(door, "menu.scr")),
        named(pcb),
        named(door),
        d["restore"] or named(restore),
        d["index"] or named(os.path.join(door, "korva.ndx")),
        named(os.path.join(door, "request.scr")),
        tape,
        named(os.path.join(door, "files.scr")),
        d["volume_list"] or named(os.path.join(door, "volumes.lst")),
        named(os.path.join(door, "download.scr")),
        d["conference_line"],
        "", "", "",
    ] + pairs
    write(os.path.join(door, "korva.cfg"), crlf(cfg))


def mbf(n):
    """A whole number as a 4-byte Microsoft Binary Format real."""
    if n == 0:
        return bytes(4)
    bits = n.bit_length()
    mantissa = (n << (24 - bits)) if bits <= 24 else (n >> (bits - 24))
    return struct.pack("<I", mantissa & 0x7FFFFF)[:3] + bytes([128 + bits])


def empty_message_base():
    """Block 1 of a base without messages: high 0, low 1, active 0."""
    return message_base_header(0, 1, 0)


def message_base_header(high, low, active):
    header = bytearray(b" " * 128)
    header[0:16] = mbf(high) + mbf(low) + mbf(active) + mbf(0)
    return bytes(header)


def board_message(number, lines):
    """A message as the board stores it: its header block, text blocks (lines
    joined by 0xE3, blank-padded) and one block of blanks."""
    text = b"\xe3".join(lines)
    blocks = (len(text) + 127) // 128
    text = text.ljust(blocks * 128, b" ")
    header = bytearray(b" " * 128)
    header[1:5] = mbf(number)
    header[5:9] = mbf(0)
    header[9] = blocks + 1
    header[10:23] = b"03-01-2610:30"
    header[23:48] = field("SYSOP", 25)
    header[58:83] = field("ANNA VIRTA", 25)
    header[83:108] = field("Message %d" % number, 25)
    header[120] = 0xE1
    return bytes(header) + text + b" " * 128


def message_base(count):
    """A base holding messages 1 to count, and its index."""
    base, index = b"", b""
    for n in range(1, count + 1):
        index += mbf(len(base) // 128 + 2)
        base += board_message(n, [b"Message %d of the board." % n, b"Its second line."])
    return message_base_header(count, 1, count) + base, index


def message_base_path(pcb, c):
    return os.path.join(pcb, "MSGS", "CONF%d" % c)


def write_message_bases(pcb, d):
    """The conference file (33 lines a conference, the message file on line
    33 x c + 10) and a message base with its ".ndx" per conference."""
    lines = []
    for c in range(int(d["conferences"])):
        conf = [""] * 33
        conf[0] = "Main Board" if c == 0 else "Conference %d" % c
        conf[9] = named(message_base_path(pcb, c))
        lines += conf
        base, index = message_base(int(d["messages"]))
        write(message_base_path(pcb, c), base)
        write(message_base_path(pcb, c) + ".ndx", index)
    write(os.path.join(pcb, "CNAMES"), crlf(lines))


def write_volume_views(door, volumes):
    """Each volume's own screen and one-volume list for the "/V" view, and
    the request screen; returns the korva.cfg lines from line 16 on."""
    write(os.path.join(door, "request.scr"), crlf([
        "  Ask the sysop to mount tape volumes: type their numbers.",
        "  /V and a number shows that volume's own menu.",
    ]))
    pairs = []
    for v in range(1, volumes + 1):
        screen = os.path.join(door, "views", "VOL%03d.SCR" % v)
        lst = os.path.join(door, "views", "VOL%03d.LST" % v)
        write(screen, crlf(["  Volume %d on its own:" % v, "    1) Volume %03d" % v]))
        write(lst, crlf(["%03d%s" % (v, volume_dir(v)), named(os.path.join(door, "lists", "VOL%03d.LST" % v))]))
        pairs += [named(screen), named(lst)]
    return pairs


def parse_pairs(items, into):
    for item in items:
        item = item.strip()
        if not item or item.startswith("#"):
            continue
        if "=" not in item:
            raise SystemExit("mkboard: expected key=value, got %r" % item)
        key, value = item.split("=", 1)
        if key not in DEFAULTS:
            raise SystemExit("mkboard: unknown key %r" % key)
        into[key] = value


def main(argv):
    if not argv or argv[0].startswith("-"):
        raise SystemExit(__doc__)
    out, rest, desc = argv[0], [], dict(DEFAULTS)
    i = 1
    while i < len(argv):
        if argv[i] == "--from":
            with open(argv[i + 1], encoding="utf-8") as f:
                parse_pairs(f.read().splitlines(), desc)
            i += 2
        else:
            rest.append(argv[i])
            i += 1
    parse_pairs(rest, desc)
    build(out, desc)


if __name__ == "__main__":
    main(sys.argv[1:])
