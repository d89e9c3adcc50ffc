#include "msgbase/msgbase.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "drivers/console.h"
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
// How long a post waits for another node's hold on the base, looking again
// every 100 ms.
constexpr int32_t LockWaitMs = 30000;
constexpr int LockRetryMs = 100;
constexpr int32_t DayMs = 24 * 60 * 60 * 1000;

constexpr int DiskReadError = 100;
constexpr int DiskWriteError = 101;

using Block = std::array<uint8_t, MessageBlockSize>;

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
  return name;
}

int OpenOrFail(const std::string& name) {
  int handle = DosOpen(name, DosReadWrite);
  if (handle < 0) RunTimeError(DosLastError() != 0 ? DosLastError() : 2);
  return handle;
}

bool ReadAt(int handle, int64_t offset, void* bytes, int count) {
  DosSeek(handle, static_cast<int32_t>(offset), 0);
  return DosPosition() == offset && DosRead(handle, bytes, count) == count;
}

bool WriteAt(int handle, int64_t offset, const void* bytes, int count) {
  DosSeek(handle, static_cast<int32_t>(offset), 0);
  return DosPosition() == offset && DosWrite(handle, bytes, count) == count;
}

// The base while a post holds it: the open files, whether the header block's
// lock is ours, the header as it was read and the six bytes our mark covers.
struct HeldBase {
  std::string name;
  int messages = -1;
  int index = -1;
  bool locked = false;
  Block header{};
  uint8_t savedMark[LockSize]{};
  // The bytes of a partial last block that the new message is written over,
  // put back if the post fails.
  int64_t tailAt = 0;
  std::string tail;
};

void ReleaseBase(HeldBase& base) {
  if (base.locked) UnlockRegion(base.messages, 0, MessageBlockSize);
  base.locked = false;
  DosClose(base.index);
  DosClose(base.messages);
}

// Takes the base: an exclusive lock on its header block and no board node
// writing (no "LOCKED" mark), then our own mark. A hold that lasts past the
// waiting time is reported on the console and the post goes on; a mark left
// that long is taken as stale and not put back.
void HoldBase(HeldBase& base) {
  bool marked = false;
  int32_t start = MsOfDay();
  for (;;) {
    base.locked = TryLockRegion(base.messages, 0, MessageBlockSize, true);
    if (!ReadAt(base.messages, 0, base.header.data(), MessageBlockSize)) {
      ReleaseBase(base);
      RunTimeError(DiskReadError);
    }
    marked = HasLockMark(base.header);
    if (base.locked && !marked) break;
    int32_t waited = MsOfDay() - start;
    if (waited < 0) waited += DayMs;  // past midnight
    if (waited >= LockWaitMs) {
      ConsoleWriteLine("Message base " + base.name +
                       (base.locked ? " shows LOCKED" : " is held by another node") +
                       " for 30 seconds; posting anyway");
      break;
    }
    if (base.locked) UnlockRegion(base.messages, 0, MessageBlockSize);
    base.locked = false;
    Delay(LockRetryMs);
  }
  if (marked)
    std::memset(base.savedMark, ' ', LockSize);
  else
    std::memcpy(base.savedMark, base.header.data() + LockAt, LockSize);
  if (!WriteAt(base.messages, LockAt, LockMark, LockSize)) {
    ReleaseBase(base);
    RunTimeError(DiskWriteError);
  }
}

// Ends a post that could not be completed: the base is given back as it was
// (blocks appended so far are cut off, the header and mark restored).
[[noreturn]] void FailPost(HeldBase& base, int64_t oldSize, int64_t indexOffset,
                           int64_t oldIndexSize, int code) {
  if (indexOffset >= oldIndexSize) DosTruncate(base.index, static_cast<uint32_t>(oldIndexSize));
  DosTruncate(base.messages, static_cast<uint32_t>(oldSize));
  if (!base.tail.empty()) WriteAt(base.messages, base.tailAt, base.tail.data(), static_cast<int>(base.tail.size()));
  std::memcpy(base.header.data() + LockAt, base.savedMark, LockSize);
  WriteAt(base.messages, 0, base.header.data(), MessageBlockSize);
  ReleaseBase(base);
  RunTimeError(code);
}

int64_t FileSize(int handle) {
  DosSeek(handle, 0, 2);
  return DosPosition();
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

void PostMessage(const std::string& conferenceFile, uint16_t conference,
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
  // Everything that can be missing is opened before the base is touched.
  HeldBase base;
  base.name = MessageFileName(conferenceFile, conference);
  message.lines = ReadBody(bodyFile);
  base.messages = OpenOrFail(base.name);
  int index = DosOpen(base.name + ".ndx", DosReadWrite);
  if (index < 0) {
    DosClose(base.messages);
    RunTimeError(DosLastError() != 0 ? DosLastError() : 2);
  }
  base.index = index;

  HoldBase(base);
  int32_t high = MbfAt(base.header, HighAt) + 1;
  int32_t active = MbfAt(base.header, ActiveAt) + 1;
  int64_t indexOffset = (int64_t{high} - MbfAt(base.header, LowAt)) * IndexRecordSize;
  int64_t oldSize = FileSize(base.messages);
  int64_t oldIndexSize = FileSize(base.index);
  if (indexOffset < 0) FailPost(base, oldSize, indexOffset, oldIndexSize, DiskReadError);

  // The message first, then the index record that points at it, then the
  // counters: a post cut short anywhere leaves nothing pointing at a message
  // that is not there.
  int64_t headerBlock = oldSize / MessageBlockSize + 1;
  base.tailAt = (headerBlock - 1) * MessageBlockSize;
  base.tail.resize(static_cast<size_t>(oldSize - base.tailAt));
  if (!base.tail.empty() &&
      !ReadAt(base.messages, base.tailAt, base.tail.data(), static_cast<int>(base.tail.size())))
    FailPost(base, oldSize, indexOffset, oldIndexSize, DiskReadError);
  std::string blocks = WriteMessage(message, high);
  if (!WriteAt(base.messages, (headerBlock - 1) * MessageBlockSize, blocks.data(),
               static_cast<int>(blocks.size())))
    FailPost(base, oldSize, indexOffset, oldIndexSize, DiskWriteError);
  uint8_t record[IndexRecordSize];
  LongToMbf(static_cast<int32_t>(headerBlock), record);
  if (!WriteAt(base.index, indexOffset, record, IndexRecordSize))
    FailPost(base, oldSize, indexOffset, oldIndexSize, DiskWriteError);
  SetMbf(base.header, HighAt, high);
  SetMbf(base.header, ActiveAt, active);
  std::memcpy(base.header.data() + LockAt, base.savedMark, LockSize);
  if (!WriteAt(base.messages, 0, base.header.data(), MessageBlockSize))
    FailPost(base, oldSize, indexOffset, oldIndexSize, DiskWriteError);
  ReleaseBase(base);
}
