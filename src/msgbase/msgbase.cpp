#include "msgbase/msgbase.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "drivers/console.h"
#include "kit/doorlog.h"
#include "platform/filelock.h"
#include "support/dosfile.h"
#include "support/mbf.h"
#include "support/runtime.h"
#include "support/strings.h"
#include "support/textfile.h"
#include "support/timing.h"

namespace {

// Base header fields.
constexpr int HighAt = 0, LowAt = 4, ActiveAt = 8, LockAt = 16, LockSize = 6;
const char LockMark[] = "LOCKED";

// Message header fields.
constexpr int StatusAt = 0, NumberAt = 1, ReferenceAt = 5, BlocksAt = 9, DateAt = 10, TimeAt = 18,
              ToAt = 23, ReplyDateAt = 48, ReplyFlagAt = 57, FromAt = 58, SubjectAt = 83,
              PasswordAt = 108, ActiveFlagAt = 120, EchoAt = 121;
constexpr int NameSize = 25, PasswordSize = 12;
constexpr uint8_t LineSeparator = 0xE3;
constexpr uint8_t ActiveFlag = 0xE1;

constexpr int IndexRecordSize = 4;
// How a post waits for the base, looking again every 100 ms of clock time.
// Another process's lock on the header block is live (the kernel drops it
// with its holder), so it is waited for and never written under; after two
// minutes the post is given up. A "LOCKED" mark with no lock behind it is a
// board node writing, or one that died while writing: after 30 seconds it is
// taken as stale.
constexpr int32_t LiveLockWaitMs = 120000;
constexpr int32_t MarkWaitMs = 30000;
constexpr int LockRetryMs = 100;
// Every whole number up to 2^24 is exact in the base's four-byte reals.
constexpr int64_t LargestExactNumber = int64_t{1} << 24;

using Block = std::array<uint8_t, MessageBlockSize>;

BaseWaitHook waitHook = nullptr;

// A name or subject as the board stores it: cut, "_" shown as blanks, padded.
std::string HeaderText(const std::string& text, int width) {
  std::string field = Cut(text, width);
  std::replace(field.begin(), field.end(), '_', ' ');
  return PadRight(field, width);
}

void Put(std::string& block, int at, const std::string& text) {
  block.replace(at, text.size(), text);
}

void PutMbf(std::string& block, int at, int32_t value) {
  uint8_t mbf[4];
  LongToMbf(value, mbf);
  block.replace(at, 4, reinterpret_cast<const char*>(mbf), 4);
}

int32_t MbfAt(const Block& block, int at) {
  return MbfToLong(block.data() + at);
}

void SetMbf(Block& block, int at, int32_t value) {
  LongToMbf(value, block.data() + at);
}

// A counter that reads as a number: one that is not zero but converts to 0
// lies outside the 32-bit range (a header of 0xFF bytes) or below 1.
bool Readable(const Block& header, int at) {
  return MbfAt(header, at) != 0 || header[at + 3] == 0;
}

bool HasLockMark(const Block& header) {
  return std::memcmp(header.data() + LockAt, LockMark, LockSize) == 0;
}

// The body's lines; reading stops once they fill every text block.
std::vector<std::string> ReadBody(const std::string& bodyFile) {
  constexpr size_t Room = size_t{MaxTextBlocks} * MessageBlockSize;
  DosText body;
  AssignDosText(body, bodyFile);
  IoCheck(OpenRead(body));
  std::vector<std::string> lines;
  size_t used = 0;
  while (!TextEof(body) && used <= Room) {
    lines.push_back(ReadTextLine(body, Room + 1));
    used += lines.back().size() + 1;
  }
  CloseText(body);
  return lines;
}

// The message file's name: line 33 x conference + 10 of the conference file.
std::string MessageFileName(const std::string& conferenceFile, uint16_t conference) {
  DosText names;
  AssignDosText(names, conferenceFile);
  IoCheck(OpenRead(names));
  for (int64_t i = 0; i < 33 * int64_t{conference} + 9; i++) SkipTextLine(names);
  std::string name = ReadTextLine(names, 255);
  CloseText(names);
  // A conference file too short for the conference names no file: the
  // board's set-up is wrong, as when the file is missing.
  if (name.empty()) RunTimeError(2);
  return name;
}

std::string DosErrorCause(const std::string& what) {
  return what + " (DOS error " + LongToStr(DosLastError()) + ")";
}

// "" when the count bytes at offset were read, else the cause.
std::string ReadAt(int handle, int64_t offset, void* bytes, int count) {
  DosSeek(handle, static_cast<int32_t>(offset), 0);
  if (DosPosition() != offset) return DosErrorCause("seek error");
  int got = DosRead(handle, bytes, count);
  if (got == count) return "";
  return got < 0 ? DosErrorCause("read error") : "read error (file ends early)";
}

// "" when the count bytes went to offset, else the cause: a write that
// stops short is a full disk (or a file at its size limit).
std::string WriteAt(int handle, int64_t offset, const void* bytes, int count) {
  DosSeek(handle, static_cast<int32_t>(offset), 0);
  if (DosPosition() != offset) return DosErrorCause("seek error");
  int written = DosWrite(handle, bytes, count);
  if (written == count) return "";
  return written < 0 ? DosErrorCause("write error") : "disk full";
}

int64_t FileSize(int handle) {
  DosSeek(handle, 0, 2);
  return DosPosition();
}

// The base while a post works on it: the open files, whether the header
// block's lock is ours, and what the post found there.
struct HeldBase {
  std::string name;
  int messages = -1;
  int index = -1;
  bool locked = false;
  // The header as it was read; a failed post writes it back so.
  Block header{};
  // A "LOCKED" mark left past the waiting time: the post takes it off.
  bool staleMark = false;
  // The sizes of the message file and the index when the post began.
  int64_t size = 0;
  int64_t indexSize = 0;
  // The new message's number, the offset of its index record, and the bytes
  // of that record's place that already exist (put back if the post fails).
  int32_t number = 0;
  int64_t indexOffset = 0;
  std::string slot;
  // The bytes of a partial last block, which the new message is written
  // over (put back if the post fails).
  int64_t tailAt = 0;
  std::string tail;
};

std::string OpenFailure(const std::string& what) {
  int code = DosLastError();
  if (code == 2 || code == 3) return what + " not found";
  return DosErrorCause(what + " cannot be opened");
}

std::string OpenBase(HeldBase& base) {
  base.messages = DosOpen(base.name, DosReadWrite);
  if (base.messages < 0) return OpenFailure("message file");
  base.index = DosOpen(base.name + ".ndx", DosReadWrite);
  if (base.index < 0) return OpenFailure("index");
  return "";
}

void ReleaseBase(HeldBase& base) {
  if (base.locked) UnlockRegion(base.messages, 0, MessageBlockSize);
  base.locked = false;
  DosClose(base.index);
  DosClose(base.messages);
}

// Takes the base: an exclusive lock on its header block and no board node
// writing (no "LOCKED" mark), and reads the header. "" once it is ours, else
// the cause. Nothing is written here.
std::string TakeBase(HeldBase& base) {
  int32_t start = MsOfDay();
  int32_t markSeen = 0;
  bool marked = false;
  for (bool first = true;; first = false) {
    base.locked = TryLockRegion(base.messages, 0, MessageBlockSize, true);
    if (base.locked) {
      if (FileSize(base.messages) < MessageBlockSize) return "no header block";
      std::string failed = ReadAt(base.messages, 0, base.header.data(), MessageBlockSize);
      if (!failed.empty()) return failed;
      if (!HasLockMark(base.header)) return "";
      if (!marked) markSeen = MsOfDay();
      marked = true;
      if (MsSince(markSeen) >= MarkWaitMs) {
        ConsoleWriteLine("Message base " + base.name +
                         " shows LOCKED for 30 seconds; posting anyway");
        base.staleMark = true;
        return "";
      }
      UnlockRegion(base.messages, 0, MessageBlockSize);
      base.locked = false;
    } else if (MsSince(start) >= LiveLockWaitMs) {
      return "locked by another process for 120 s";
    }
    if (waitHook != nullptr && !waitHook(first)) return "waiting given up";
    Delay(LockRetryMs);
  }
}

// Whether the message numbered number stands whole at headerBlock: its header
// block names that number and is active, and all its blocks are in the file.
bool WholeMessageAt(HeldBase& base, int64_t headerBlock, int64_t number) {
  int64_t size = FileSize(base.messages);
  if (headerBlock < 2 || headerBlock * MessageBlockSize > size) return false;
  Block header{};
  if (!ReadAt(base.messages, (headerBlock - 1) * MessageBlockSize, header.data(), MessageBlockSize)
           .empty())
    return false;
  int blocks = header[BlocksAt];
  return MbfAt(header, NumberAt) == number && header[ActiveFlagAt] == ActiveFlag && blocks >= 1 &&
         (headerBlock - 1 + blocks) * MessageBlockSize <= size;
}

// Mends what a writer killed mid-post left under its stale mark. Its index
// record above the high counter, when it points at its whole message, is the
// last write before the counters: the counters are raised to include it. A
// record that points at anything else is cleared. The mended header is the
// one the post goes on from (and puts back if it fails). "" or the cause.
std::string MendKilledPost(HeldBase& base) {
  if (!Readable(base.header, HighAt) || !Readable(base.header, LowAt) ||
      !Readable(base.header, ActiveAt))
    return "";
  for (;;) {
    int64_t high = MbfAt(base.header, HighAt), low = MbfAt(base.header, LowAt);
    int64_t offset = (high + 1 - low) * IndexRecordSize;
    int64_t indexSize = FileSize(base.index);
    if (high < 0 || low > high + 1 || high + 1 >= LargestExactNumber ||
        offset + IndexRecordSize > indexSize)
      return "";
    uint8_t record[IndexRecordSize];
    std::string failed = ReadAt(base.index, offset, record, IndexRecordSize);
    if (!failed.empty()) return failed;
    if (std::all_of(record, record + IndexRecordSize, [](uint8_t b) { return b == 0; })) return "";
    std::string message = "message " + LongToStr(static_cast<int32_t>(high + 1));
    if (!WholeMessageAt(base, MbfToLong(record), high + 1)) {
      // Cut off where it is the index's last record, else emptied in place.
      if (offset + IndexRecordSize == indexSize) {
        DosTruncate(base.index, static_cast<uint32_t>(offset));
      } else {
        const uint8_t empty[IndexRecordSize] = {};
        failed = WriteAt(base.index, offset, empty, IndexRecordSize);
        if (!failed.empty()) return failed;
      }
      DoorLog("Message base " + base.name + ": index record of a cut-short " + message +
              " cleared");
      return "";
    }
    Block raised = base.header;
    SetMbf(raised, HighAt, static_cast<int32_t>(high + 1));
    SetMbf(raised, ActiveAt, MbfAt(base.header, ActiveAt) + 1);
    std::memset(raised.data() + LockAt, ' ', LockSize);
    failed = WriteAt(base.messages, 0, raised.data(), MessageBlockSize);
    if (!failed.empty()) return failed;
    base.header = raised;
    base.staleMark = false;
    ConsoleWriteLine("Message base " + base.name + ": " + message + " of a killed post taken in");
    DoorLog("Message base " + base.name + ": " + message + " of a killed post taken in");
  }
}

// Whether the base can take message number high + 1 without harm to what it
// holds: counters in range, and the index record the new number maps to at
// or before the end of the index and, where it exists, empty. "" when it can.
std::string CheckBase(HeldBase& base) {
  int64_t high = MbfAt(base.header, HighAt), low = MbfAt(base.header, LowAt);
  int64_t active = MbfAt(base.header, ActiveAt);
  if (!Readable(base.header, HighAt) || !Readable(base.header, LowAt) ||
      !Readable(base.header, ActiveAt) || high < 0 || low < 0 || active < 0 || low > high + 1 ||
      high + 1 > LargestExactNumber || active + 1 > LargestExactNumber)
    return "counters damaged";
  base.size = FileSize(base.messages);
  base.indexSize = FileSize(base.index);
  base.number = static_cast<int32_t>(high + 1);
  base.indexOffset = (high + 1 - low) * IndexRecordSize;
  if (base.indexOffset > base.indexSize) return "index shorter than the counters say";
  base.slot.resize(
      static_cast<size_t>(std::min<int64_t>(IndexRecordSize, base.indexSize - base.indexOffset)));
  if (!base.slot.empty()) {
    std::string failed =
        ReadAt(base.index, base.indexOffset, base.slot.data(), static_cast<int>(base.slot.size()));
    if (!failed.empty()) return failed;
  }
  if (base.slot.find_first_not_of('\0') != std::string::npos)
    return "index record for message " + LongToStr(base.number) + " in use";
  return "";
}

// Puts the base back as it was read: the blocks appended cut off and the
// partial last block they covered written back, the index record's place as
// it was, the header as read.
void RollBack(HeldBase& base) {
  DosTruncate(base.index, static_cast<uint32_t>(base.indexSize));
  if (!base.slot.empty())
    WriteAt(base.index, base.indexOffset, base.slot.data(), static_cast<int>(base.slot.size()));
  DosTruncate(base.messages, static_cast<uint32_t>(base.size));
  if (!base.tail.empty())
    WriteAt(base.messages, base.tailAt, base.tail.data(), static_cast<int>(base.tail.size()));
  WriteAt(base.messages, 0, base.header.data(), MessageBlockSize);
}

// Appends the message to a base that passed the check. The board's mark
// first, then the message, then the index record that points at it, then
// the counters (with the mark taken off): a post cut short anywhere leaves
// nothing pointing at a message that is not there. A failure is rolled back.
std::string AppendMessage(HeldBase& base, const OutgoingMessage& message) {
  base.tailAt = base.size / MessageBlockSize * MessageBlockSize;
  base.tail.resize(static_cast<size_t>(base.size - base.tailAt));
  if (!base.tail.empty()) {
    std::string failed =
        ReadAt(base.messages, base.tailAt, base.tail.data(), static_cast<int>(base.tail.size()));
    if (!failed.empty()) return failed;
  }
  int64_t headerBlock = base.tailAt / MessageBlockSize + 1;
  std::string blocks = WriteMessage(message, base.number);
  uint8_t record[IndexRecordSize];
  LongToMbf(static_cast<int32_t>(headerBlock), record);
  Block raised = base.header;
  SetMbf(raised, HighAt, base.number);
  SetMbf(raised, ActiveAt, MbfAt(base.header, ActiveAt) + 1);
  if (base.staleMark) std::memset(raised.data() + LockAt, ' ', LockSize);

  std::string failed = WriteAt(base.messages, LockAt, LockMark, LockSize);
  if (failed.empty())
    failed = WriteAt(base.messages, base.tailAt, blocks.data(), static_cast<int>(blocks.size()));
  if (failed.empty()) failed = WriteAt(base.index, base.indexOffset, record, IndexRecordSize);
  if (failed.empty()) failed = WriteAt(base.messages, 0, raised.data(), MessageBlockSize);
  if (!failed.empty()) RollBack(base);
  return failed;
}

}  // namespace

std::string WriteMessage(const OutgoingMessage& m, int32_t number) {
  std::string text;
  for (size_t i = 0; i < m.lines.size(); i++) {
    if (i > 0) text += static_cast<char>(LineSeparator);
    text += m.lines[i];
  }
  text = Cut(text, size_t{MaxTextBlocks} * MessageBlockSize);
  size_t textBlocks = (text.size() + MessageBlockSize - 1) / MessageBlockSize;
  text.resize(textBlocks * MessageBlockSize, ' ');

  std::string header(MessageBlockSize, ' ');
  bool known = m.status == '*' || m.status == '-' || m.status == '%' || m.status == '!';
  header[StatusAt] = known ? m.status : ' ';
  PutMbf(header, NumberAt, number);
  PutMbf(header, ReferenceAt, 0);
  header[BlocksAt] = static_cast<char>(textBlocks + 1);
  Put(header, DateAt, DateText());
  Put(header, TimeAt, TimeText());
  Put(header, ToAt, HeaderText(m.toName, NameSize));
  PutMbf(header, ReplyDateAt, 0);
  header[ReplyFlagAt] = ' ';
  Put(header, FromAt, HeaderText(m.fromName, NameSize));
  Put(header, SubjectAt, HeaderText(m.subject, NameSize));
  if (m.status == '%' || m.status == '!')
    Put(header, PasswordAt, PadRight(Cut(m.password, PasswordSize), PasswordSize));
  header[ActiveFlagAt] = static_cast<char>(ActiveFlag);
  header[EchoAt] = m.echo == 'E' ? 'E' : ' ';
  return header + text + std::string(MessageBlockSize, ' ');
}

void SetBaseWaitHook(BaseWaitHook hook) {
  waitHook = hook;
}

PostResult PostMessage(const std::string& conferenceFile, uint16_t conference,
                       const std::string& bodyFile, const std::string& subject,
                       const std::string& fromName, const std::string& toName,
                       const std::string& password, char echo, char status) {
  OutgoingMessage message{Cut(subject, NameSize),
                          Cut(fromName, NameSize),
                          Cut(toName, NameSize),
                          Cut(password, PasswordSize),
                          echo,
                          status,
                          {}};
  PostResult result;
  HeldBase base;
  base.name = MessageFileName(conferenceFile, conference);
  result.messageFile = base.name;
  message.lines = ReadBody(bodyFile);
  result.cause = OpenBase(base);
  if (result.cause.empty()) result.cause = TakeBase(base);
  if (result.cause.empty() && base.staleMark) result.cause = MendKilledPost(base);
  if (result.cause.empty()) result.cause = CheckBase(base);
  if (result.cause.empty()) result.cause = AppendMessage(base, message);
  ReleaseBase(base);
  result.posted = result.cause.empty();
  if (result.posted) result.number = base.number;
  return result;
}

std::string MessageBaseProblem(const std::string& messageFile) {
  HeldBase base;
  base.name = messageFile;
  base.messages = DosOpen(base.name, DosRead_);
  std::string cause = base.messages < 0 ? OpenFailure("message file") : "";
  if (cause.empty()) {
    base.index = DosOpen(base.name + ".ndx", DosRead_);
    if (base.index < 0) cause = OpenFailure("index");
  }
  if (cause.empty() && FileSize(base.messages) < MessageBlockSize) cause = "no header block";
  if (cause.empty()) cause = ReadAt(base.messages, 0, base.header.data(), MessageBlockSize);
  if (cause.empty()) cause = CheckBase(base);
  ReleaseBase(base);
  return cause;
}
