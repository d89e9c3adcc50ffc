/*
 * Reads the board's start-up files into the shared door state and writes the caller's state back
 * at the end. A single line reader keeps one text file open at a time and hands out its lines in
 * order, so ReadPcbDat's sequence of reads and skips decides which line lands in which field.
 * ReadPcbSys fills the 128-byte door.PcbSys and ends the program when it names no caller or no
 * record number. LoadUser and SaveUser then use the record number from PcbSys to read and write
 * the caller's USERS record under a region lock.
 */
#include "kit/boardfiles.h"

#include <cstring>

#include "drivers/console.h"
#include "kit/closing.h"
#include "kit/door_state.h"
#include "kit/doorlog.h"
#include "kit/timelimit.h"
#include "platform/filelock.h"
#include "support/dosfile.h"
#include "support/fileutil.h"
#include "support/mbf.h"
#include "support/strings.h"
#include "support/textfile.h"
#include "support/timing.h"

namespace {

// Record n starts at byte (n - 1) * 400; record 3, for example, starts at 800.
constexpr int UserRecordSize = 400;
constexpr int LineBufferSize = 8704;
// How long a node waits for another node's lock on the caller's record.
constexpr int LockTries = 30;
// Together with LockTries, a lock is retried for about three seconds (30 × 100 ms) before the node
// goes on without it.
constexpr int LockRetryMs = 100;

// Every line read goes to this file; while it is not open for input, each read returns the
// one-character string "\x1A".
DosText lineFile;

// Locks the caller's record for the read or the write; a lock that cannot be
// had in a few seconds is reported and the operation goes on without it.
bool LockUserRecord(int handle, int16_t number, bool exclusive) {
  int64_t offset = int64_t(number - 1) * UserRecordSize;
  for (int i = 0; i < LockTries; i++) {
    // A read asks for a shared lock and a write for an exclusive one (see the exclusive argument
    // from ReadUserRecord and WriteUserRecord).
    if (TryLockRegion(handle, offset, UserRecordSize, exclusive)) return true;
    Delay(LockRetryMs);
  }
  ConsoleWriteLine("USERS record " + IntToStr(number) +
                   " is locked by another node; going on without the lock");
  return false;
}

void UnlockUserRecord(int handle, int16_t number) {
  UnlockRegion(handle, int64_t(number - 1) * UserRecordSize, UserRecordSize);
}

// A whole-number line: optional blanks and sign, digits, optional blanks;
// anything else, or a value outside 16 bits, gives 0.
int16_t LineNumberValue(const std::string& text) {
  // Examples: " -12 " gives -12; "12a", "", "-" and "40000" give 0.
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') i++;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  size_t digitsStart = i;
  int32_t value = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    value = value * 10 + (text[i++] - '0');
    // Stopping just past 32768 keeps the sum small and still lets "-32768" through; a positive
    // 32768 is refused at the range check below.
    if (value > 32768) return 0;
  }
  if (i == digitsStart) return 0;
  while (i < text.size() && text[i] == ' ') i++;
  if (i != text.size()) return 0;
  if (negative) value = -value;
  if (value > 32767 || value < -32768) return 0;
  return static_cast<int16_t>(value);
}

// These helpers advance the line file by exactly the lines a real read would take and throw the
// values away.
void ReadFlagInto(bool& flag) { ReadLineFlag(flag); }

void SkipFlag() {
  bool unused;
  ReadLineFlag(unused);
}

void SkipHeap(int n) {
  std::string unused;
  for (int i = 0; i < n; i++) ReadLineHeap(unused);
}

void SkipNumber() {
  int16_t unused;
  ReadLineInt(unused);
}

// Takes width raw bytes, drops trailing blanks, then keeps at most max characters.
std::string TrimmedText(const uint8_t* record, int offset, int width, size_t max) {
  std::string text = GetText(record, offset, width);
  TrimRight(text);
  return Cut(text, max);
}

}  // namespace

// --- field operations

int16_t GetInt16(const uint8_t* record, int offset) {
  // Little-endian: the bytes 0x34, 0x12 give 0x1234, and 0xFF, 0xFF give -1.
  return static_cast<int16_t>(record[offset] | (record[offset + 1] << 8));
}

void SetInt16(uint8_t* record, int offset, int16_t value) {
  record[offset] = static_cast<uint8_t>(value & 0xFF);
  record[offset + 1] = static_cast<uint8_t>((static_cast<uint16_t>(value) >> 8) & 0xFF);
}

std::string GetText(const uint8_t* record, int offset, int width) {
  return std::string(reinterpret_cast<const char*>(record + offset), width);
}

void PutField(uint8_t* field, const std::string& text, int width) {
  // Blank-fills the whole field first, so shorter text ends in spaces; longer text is cut at
  // width.
  std::memset(field, ' ', width);
  std::memcpy(field, text.data(), std::min<size_t>(text.size(), width));
}

std::string TodayDate() { return YearText() + MonthText() + DayText(); }

std::string PcbDateText(const std::string& yymmdd) {
  std::string d = yymmdd;
  // Padding to six keeps the substr calls in range; "123456" gives "34-56-12", and "12" gives "  -
  // -12".
  d.resize(6, ' ');
  return d.substr(2, 2) + "-" + d.substr(4, 2) + "-" + d.substr(0, 2);
}

std::string KText(const uint8_t mbf[8]) {
  // The MBF value is turned into a long, divided by 1024, and the resulting text is cut to 8
  // characters.
  return Cut(LongToStr(MbfDoubleToLong(mbf) / 1024), 8);
}

// --- the line reader

void OpenLineFile(const std::string& name) {
  // Any earlier file is closed first; an empty name leaves LineFileOpen false with nothing open.
  CloseLineFile();
  door.LineFileOpen = false;
  if (name.empty()) return;
  AssignDosText(lineFile, name);
  SetTextBuffer(lineFile, LineBufferSize);
  door.LineFileOpen = OpenRead(lineFile) == 0;
}

void CloseLineFile() {
  if (lineFile.Mode != TextMode::Closed) CloseText(lineFile);
}

void ReadLineField(std::string& text, int width) {
  std::string line = lineFile.Mode == TextMode::Input ? ReadRawLine(lineFile, 256) : "\x1A";
  // At most width - 1 characters are kept, so ReadLineInt's width 10 keeps 9; a width of 0 keeps
  // none.
  text = Cut(line, width > 0 ? width - 1 : 0);
}

void ReadDataLine(std::string& text, int width) {
  // Lines beginning with '#' are passed over; an empty line ends the loop and is returned.
  do {
    ReadLineField(text, width);
  } while (!text.empty() && text[0] == '#');
}

void ReadLineInt(int16_t& number) {
  std::string text;
  ReadLineField(text, 10);
  number = LineNumberValue(text);
}

void ReadLineFlag(bool& flag) {
  std::string text;
  ReadLineField(text, 256);
  // Only a first character of '-' or 'Y' counts as true; an empty line is false.
  flag = !text.empty() && (text[0] == '-' || text[0] == 'Y');
}

void ReadLineHeap(std::string& text) { ReadLineField(text, 255); }

void ReadLinePath(std::string& text) {
  // Path lines are not cut by a width and may run to PathLineLimit + 1 characters.
  text = lineFile.Mode == TextMode::Input ? ReadRawLine(lineFile, PathLineLimit + 1) : "\x1A";
}

// The skipped line stays in door.ScratchLine; ReadPcbDat reads the port name from it.
void SkipLine() { ReadDataLine(door.ScratchLine, 256); }

void SkipLines(int n) {
  for (int i = 0; i < n; i++) SkipLine();
}

// --- PCBOARD.SYS

void ReadPcbSys(const std::string& path) {
  int handle = DosOpen(path, DosRead_);
  if (handle == -1) {
    SetFileName(path);
    CantOpen();
  }
  // Only the first 128 bytes are read into door.PcbSys; WritePcbSys writes back the same 128.
  DosRead(handle, door.PcbSys.data(), 128);
  DosClose(handle);

  const uint8_t* sys = door.PcbSys.data();
  // No name means a first byte that is a blank or a control character; no record means a
  // record-number field of two spaces or "-1".
  bool noName = sys[pcbsys::FullName] <= ' ';
  bool noRecord = (sys[pcbsys::UserRecordNumber] == ' ' && sys[pcbsys::UserRecordNumber + 1] == ' ') ||
                  (sys[pcbsys::UserRecordNumber] == '-' && sys[pcbsys::UserRecordNumber + 1] == '1');
  if (noName || noRecord) {
    // Also said on standard error, with the reason: without a sysop terminal
    // nobody sees the console. A board clears PCBOARD.SYS once a call ends,
    // so a second start on the same file lands here.
    const char* notice = "User not logged in or Invalid PCBOARD.SYS!";
    std::string why = "PCBOARD.SYS as copied to " + path + (noName ? " names no caller" : " has no user record number") +
                      " (a board clears it when a call ends)";
    ConsoleWriteLine(notice);
    ConsoleWriteLine(why);
    TellStandardError(notice);
    TellStandardError(why);
    DoorLog(std::string("refused: ") + notice + " " + why);
    // Before exiting, it deletes the working copies and, in run modes '-', 'N' and 'R', the door
    // batch file; it then waits two seconds and exits with code 0.
    for (const std::string& copy : door.WorkingCopies) FileDelete(copy);
    if (door.RunMode == '-' || door.RunMode == 'N' || door.RunMode == 'R') DosDelete(door.DoorBatPath);
    Delay(2000);
    ExitProgram(0);
  }

  // An 'L' at the start of the connect-speed field marks a local session.
  door.LocalMode = sys[pcbsys::ConnectSpeed] == 'L';
  door.ConnectSpeed = TrimmedText(sys, pcbsys::ConnectSpeed, 5, 8);
  door.GraphicsMode = sys[pcbsys::Graphics] == 'Y';
  door.FirstName = TrimmedText(sys, pcbsys::FirstName, 15, 20);
  door.LanguageExt = TrimmedText(sys, pcbsys::Language, 4, 4);
}

void WritePcbSys() {
  int handle = DosCreate(door.PcbSysPath);
  if (handle == -1) return;
  DosWrite(handle, door.PcbSys.data(), 128);
  DosClose(handle);
}

void ClearPcbSys() {
  // Bytes 0 to 8 are kept; from ErrorCorrecting (byte 9) to byte 127, 119 bytes are blanked and
  // the file is rewritten.
  std::memset(door.PcbSys.data() + pcbsys::ErrorCorrecting, ' ', 128 - pcbsys::ErrorCorrecting);
  WritePcbSys();
}

// --- PCBOARD.DAT

void ReadPcbDat(const std::string& doorDir) {
  std::string path = MakePath(doorDir, "SALES.DAT");
  OpenLineFile(path);
  if (!door.LineFileOpen) {
    SetFileName(path);
    CantOpen();
  }
  BoardConfig& b = door.Board;
  std::string line;

  ReadDataLine(line, 256);
  // Characters 20 and 21 of the first line must be '1' and '4'; otherwise only a warning is shown
  // and reading goes on.
  if (line.size() < 22 || line[20] != '1' || line[21] != '4')
    ConsoleWrite("Warning: DOOR not tested with this version of PCBoard!\r\n");

  ReadLineHeap(b.SysopName);                      // 2
  SkipLine();                                     // 3
  SkipFlag();                                     // 4
  SkipFlag();                                     // 5
  SkipLines(19);                                  // 6-24
  SkipHeap(2);                                    // 25, 26
  SkipLine();                                     // 27
  SkipHeap(1);                                    // 28
  ReadLinePath(b.UsersPath);                      // 29
  ReadLinePath(b.CallerLogPath);                  // 30
  SkipHeap(10);                                   // 31-40
  ReadLinePath(b.NodeStatusPath);                 // 41
  SkipHeap(1);                                    // 42
  SkipLines(3);                                   // 43-45
  SkipHeap(1);                                    // 46
  ReadLinePath(b.LogoffScreen);                   // 47
  // For example, "COM2" has '2' at index 3, which gives port 1, and "NONE" has 'E' there, which
  // gives -1.
  SkipLines(5);                                   // 48-52, line 52 left in ScratchLine
  // The fourth character of the port line: COM1 gives 0, NONE (or a line too
  // short to name a port) gives no port.
  if (door.ScratchLine.size() < 4 || door.ScratchLine[3] == 'E')
    door.ComPortNumber = -1;
  else
    door.ComPortNumber = static_cast<int16_t>(door.ScratchLine[3] - '1');
  SkipNumber();                                   // 53
  SkipFlag();                                     // 54
  SkipHeap(1);                                    // 55
  ReadLineHeap(b.ModemOffHook);                   // 56
  ReadFlagInto(b.IgnoreCtsFlag);                  // 57
  // The flag is also copied to door.IgnoreCts for use outside the board settings.
  door.IgnoreCts = b.IgnoreCtsFlag;
  SkipFlag();                                     // 58
  SkipLines(2);                                   // 59, 60
  ReadFlagInto(b.OffHookAfterCall);               // 61
  SkipLines(9);                                   // 62-70
  ReadFlagInto(b.AllowAllChars);                  // 71
  SkipFlag();                                     // 72
  SkipLines(4);                                   // 73-76
  SkipFlag();                                     // 77
  ReadFlagInto(b.ExitAfterCall);                  // 78
  SkipLines(2);                                   // 79, 80
  ReadFlagInto(b.SubscriptionMode);               // 81
  ReadFlagInto(b.AllowEscCodes);                  // 82
  SkipLine();                                     // 83
  SkipFlag();                                     // 84
  SkipLine();                                     // 85
  SkipFlag();                                     // 86
  SkipFlag();                                     // 87
  SkipLine();                                     // 88
  ReadLineInt(b.KbdTimeout);                      // 89
  ReadFlagInto(b.MultiNode);                      // 90
  ReadLineHeap(b.NodeNumber);                     // 91
  SkipNumber();                                   // 92
  SkipLine();                                     // 93
  ReadLineHeap(b.SysopMacros[0]);                 // 94
  SkipLine();                                     // 95
  ReadLineField(b.ArchiveExt, 5);                 // 96
  for (int i = 1; i <= 10; i++) ReadLineHeap(b.SysopMacros[i]);  // 97-106
  ReadLineField(line, 41);                        // 107
  SkipLine();                                     // 108
  door.HighestConference = 0;
  SkipNumber();                                   // 109
  std::string colorSecond, colorFirst;
  ReadLineHeap(colorSecond);                      // 110
  ReadLineHeap(colorFirst);                       // 111
  door.ColorTable[0] = Cut(colorFirst + ";" + colorSecond, 8);
  ReadFlagInto(b.EventActive);                    // 112
  ReadDataLine(b.EventTime, 8);                   // 113
  ReadLineInt(b.EventMargin);                     // 114
  SkipFlag();                                     // 115
  ReadFlagInto(b.SkipEventCut);                   // 116
  SkipLine();                                     // 117
  SkipFlag();                                     // 118
  ReadLineHeap(b.PrinterPort);                    // 119
  SkipNumber();                                   // 120
  SkipLines(28);                                  // 121-148
  SkipNumber();                                   // 149
  SkipLines(8);                                   // 150-157
  ReadLineInt(b.ComIrqNumber);                    // 158
  ReadDataLine(b.ComBaseText, 8);                 // 159
  CloseLineFile();

  // On a multinode board the node number text is appended to the caller log path, so "CALLER" and
  // "2" give "CALLER2".
  if (b.MultiNode) b.CallerLogPath += b.NodeNumber;
  // Seven-bit output is chosen when the PCBOARD.SYS graphics byte is '7'.
  door.SevenBit = door.PcbSys[pcbsys::Graphics] == '7';
}

// --- the USERS record

bool ReadUserRecord(uint8_t* record, int16_t number, const std::string& hostType) {
  // Only host type "1" has a USERS file; any other type returns false and leaves the record
  // untouched.
  if (hostType != "1") return false;
  int handle = DosOpen(door.Board.UsersPath, DosReadWrite);
  if (handle == -1) {
    SetFileName(door.Board.UsersPath);
    CantOpen();
  }
  // A record number below 1 names no record: it reads like one past the end.
  int got = 0;
  // With a number below 1, got stays 0 and the size check below ends the program.
  if (number >= 1) {
    bool locked = LockUserRecord(handle, number, false);
    DosSeekRecord(handle, static_cast<uint16_t>(number - 1), UserRecordSize, 0);
    got = DosRead(handle, record, UserRecordSize);
    // The region is unlocked only when the lock was actually had; without it the read still
    // happens unlocked.
    if (locked) UnlockUserRecord(handle, number);
  }
  DosClose(handle);
  if (got != UserRecordSize) ErrorExit("Error reading USER record");
  return true;
}

void WriteUserRecord(const uint8_t* record, int16_t number) {
  // The write is silently skipped for a number below 1 or a USERS file that cannot be opened.
  if (number < 1) return;
  int handle = DosOpen(door.Board.UsersPath, DosReadWrite);
  if (handle == -1) return;
  bool locked = LockUserRecord(handle, number, true);
  DosSeekRecord(handle, static_cast<uint16_t>(number - 1), UserRecordSize, 0);
  DosWrite(handle, record, UserRecordSize);
  if (locked) UnlockUserRecord(handle, number);
  DosClose(handle);
}

void LoadUser(const std::string& hostType) {
  uint8_t* user = door.UserRecord.data();
  ReadUserRecord(user, GetInt16(door.PcbSys.data(), pcbsys::UserRecordNumber), hostType);
  std::string expires = GetText(user, users::ExpirationDate, 6);
  // Both dates are six-character YYMMDD text, so they compare digit by digit; an expiration date
  // starting with '0' never expires.
  bool expired = door.Board.SubscriptionMode && expires[0] != '0' && expires < TodayDate();
  // An expired caller gets the level stored in the ExpiredLevel byte instead of the usual one.
  door.SecurityLevel = expired ? user[users::ExpiredLevel] : user[users::SecurityLevel];
  door.FullName = TrimmedText(door.PcbSys.data(), pcbsys::FullName, 25, 30);
}

void RollUserDate() {
  uint8_t today[6];
  PutField(today, TodayDate(), 6);
  uint8_t* user = door.UserRecord.data();
  // The first call of a new day stores today's date and resets the minutes used today to 0.
  if (std::memcmp(today, user + users::DateLastOn, 6) != 0) {
    std::memcpy(user + users::DateLastOn, today, 6);
    SetInt16(user, users::MinutesToday, 0);
  }
}

void SaveUser(const std::string& hostType) {
  AccountTime();
  // A conference number above 39 is reset to 0 in both PCBOARD.SYS and the user record before the
  // record is saved.
  if (door.PcbSys[pcbsys::Conference] > 39) {
    door.PcbSys[pcbsys::Conference] = 0;
    door.UserRecord[users::LastConference] = 0;
  }
  if (hostType == "1")
    WriteUserRecord(door.UserRecord.data(), GetInt16(door.PcbSys.data(), pcbsys::UserRecordNumber));
}
