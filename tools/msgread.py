#!/usr/bin/env python3
"""Lists the messages of a board's message base through its index, so a sysop
can see what the door posted without running the board.

Usage: msgread.py MESSAGEFILE

MESSAGEFILE is a conference's message file (128-byte blocks, block 1 the base
header); its index is the same name with ".ndx" appended (4-byte records, the
block number of each message's header, record 0 for the lowest message).

Output: one line for the base header, then for each index record that names a
block one message: a line of its header fields, the to, from and subject
lines, and its text lines, each after "| ". What a post or the board could
trip over is reported on "problem:" lines: counters out of range (negative,
low above high + 1), an index shorter than the counters say, a record in use
above the high counter (where the next message's record goes), a file that
ends inside a block, and index records that point outside the file or at a
header holding another number. The exit status is 1 when there was any.
"""
import struct
import sys

BLOCK = 128
SEPARATOR = 0xE3


def mbf_value(data):
    """A 4-byte Microsoft Binary Format real as a number."""
    exponent = data[3]
    if exponent == 0:
        return 0
    mantissa = (data[0] | data[1] << 8 | (data[2] & 0x7F) << 16) | 0x800000
    value = mantissa * 2.0 ** (exponent - 152)
    value = -value if data[2] & 0x80 else value
    return int(value)


def text(data):
    return data.decode("cp437").rstrip(" ")


def read_message(base, block):
    """The header fields and text lines of the message whose header is block."""
    header = base[(block - 1) * BLOCK: block * BLOCK]
    if len(header) < BLOCK:
        return None
    count = header[9]
    body = base[block * BLOCK: (block + count - 1) * BLOCK]
    body = body.rstrip(b" ")
    lines = [text(line) for line in body.split(bytes([SEPARATOR]))] if body else []
    return {
        "status": chr(header[0]),
        "number": mbf_value(header[1:5]),
        "reference": mbf_value(header[5:9]),
        "blocks": count,
        "date": header[10:18].decode("cp437"),
        "time": header[18:23].decode("cp437"),
        "to": text(header[23:48]),
        "from": text(header[58:83]),
        "subject": text(header[83:108]),
        "active": header[120],
        "echo": chr(header[121]),
        # the header, its text blocks and the block of blanks after them
        "complete": len(base) >= (block + count) * BLOCK,
        "lines": lines,
    }


def counter_problems(base, index, high, low, active):
    """What is wrong between the counters, the index and the file's length."""
    problems = []
    if high < 0 or low < 0 or active < 0:
        problems.append("negative counter")
    elif low > high + 1:
        problems.append("low %d above high %d + 1" % (low, high))
    elif (high - low + 1) * 4 > len(index):
        problems.append("the counters say %d index records, the index holds %d"
                        % (high - low + 1, len(index) // 4))
    else:
        records = (high - low + 1) * 4
        above = [p for p in range(records, len(index) - 3, 4) if any(index[p:p + 4])]
        if above:
            problems.append("index record %d is in use above the high counter" % (above[0] // 4))
    if len(base) % BLOCK:
        problems.append("the file ends %d bytes into block %d" % (len(base) % BLOCK, len(base) // BLOCK + 1))
    return problems


def list_base(path, out):
    with open(path, "rb") as f:
        base = f.read()
    with open(path + ".ndx", "rb") as f:
        index = f.read()
    if len(base) < BLOCK:
        out.write("problem: no base header\n")
        return 1
    high, low, active = (mbf_value(base[i:i + 4]) for i in (0, 4, 8))
    out.write("base high=%d low=%d active=%d lock=[%s] blocks=%d\n"
              % (high, low, active, base[16:22].decode("cp437"), len(base) // BLOCK))
    problems = 0
    for problem in counter_problems(base, index, high, low, active):
        out.write("problem: %s\n" % problem)
        problems += 1
    for position in range(len(index) // 4):
        block = mbf_value(index[position * 4: position * 4 + 4])
        if block == 0:
            continue
        number = low + position
        message = read_message(base, block) if 1 < block else None
        if message is None or not message["complete"]:
            out.write("problem: index record %d points at block %d, past the end\n" % (position, block))
            problems += 1
            continue
        if message["number"] != number:
            out.write("problem: index record %d points at message %d\n" % (position, message["number"]))
            problems += 1
        out.write("message %d status=[%s] date=%s time=%s block=%d blocks=%d reference=%d active=%02X echo=[%s]\n"
                  % (message["number"], message["status"], message["date"], message["time"], block,
                     message["blocks"], message["reference"], message["active"], message["echo"]))
        out.write("to: %s\nfrom: %s\nsubject: %s\n" % (message["to"], message["from"], message["subject"]))
        for line in message["lines"]:
            out.write("| %s\n" % line)
    return 1 if problems else 0


def main(argv):
    if len(argv) != 1 or argv[0].startswith("-"):
        raise SystemExit(__doc__)
    sys.exit(list_base(argv[0], sys.stdout))


if __name__ == "__main__":
    main(sys.argv[1:])
