#include "kit/dropstart.h"

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "kit/boardfiles.h"
#include "kit/closing.h"
#include "kit/door_state.h"
#include "kit/doorlog.h"
#include "platform/crash.h"
#include "platform/linedev.h"
#include "platform/paths.h"
#include "platform/privatefolder.h"
#include "platform/regularfile.h"
#include "platform/signals.h"
#include "platform/sockets.h"
#include "support/dosfile.h"
#include "support/fileutil.h"
#include "support/mbf.h"
#include "support/strings.h"
#include "support/timing.h"

namespace {

const char* const Usage = "usage: korva --dropfile PATH [--connect HOST:PORT]";
// How long a connection to the board's port may take to come up.
constexpr int ConnectTimeoutMs = 10000;
constexpr int PcbDatLines = 159;
constexpr int LinesPerConference = 33;
constexpr int MessageFileLine = 10;  // of a conference's lines
// The speed the connect-speed field gets for a rate it cannot hold: the
// speed boards have long reported for a telnet caller.
const char* const FallbackSpeed = "38400";

DropCall call;
DropSettings settings;
std::string noticePrefix = "korva: ";
// The descriptors of the caller's line, to keep notices off it.
std::vector<int> lineDescriptors = {0, 1};

// The notice on standard error, where that is not the caller's line.
void NoticeOnStandardError(const std::string& text) {
  for (int fd : lineDescriptors)
    if (SameLine(2, fd)) return;
  std::string line = noticePrefix + text + "\n";
  ssize_t ignored = write(2, line.data(), line.size());
  (void)ignored;
}

[[noreturn]] void Refuse(const std::string& text) {
  DoorLog("refused: " + text);
  NoticeOnStandardError(text);
  RemovePrivateFolder();
  std::exit(1);
}

// The caller's line for the serial driver ("stdio", "fd:N" or "telnet:N"),
// or a refusal naming the drop-file line.
std::string ChooseLine(const std::string& connectTo) {
  int socket = -1;
  if (!connectTo.empty()) {
    std::string error;
    socket = ConnectToPort(connectTo, ConnectTimeoutMs, error);
    if (socket < 0) Refuse("--connect " + error);
  } else if (call.Line == HandOver::Socket) {
    std::string where = call.File + " line " + std::to_string(call.SocketLine) + ": handle " +
                        std::to_string(call.Socket);
    if (!DescriptorIsOpen(call.Socket)) Refuse(where + " is not open");
    if (!DescriptorIsSocket(call.Socket)) Refuse(where + " is not a socket");
    socket = call.Socket;
  }
  if (socket < 0) return "stdio";
  lineDescriptors = {socket};
  // A board that passes a socket from this machine has done telnet itself; a
  // caller's own socket still speaks it.
  bool telnet =
      settings.Telnet == Choice::On || (settings.Telnet == Choice::Auto && !PeerIsLocal(socket));
  return (telnet ? "telnet:" : "fd:") + std::to_string(socket);
}

std::string FirstWord(const std::string& name) {
  return name.substr(0, name.find(' '));
}

void Put(uint8_t* record, int offset, const std::string& text, int width) {
  PutField(record + offset, text, width);
}

std::array<uint8_t, 128> PcbSysRecord() {
  std::array<uint8_t, 128> sys;
  sys.fill(' ');
  uint8_t* r = sys.data();
  Put(r, pcbsys::Display, "-1", 2);
  Put(r, pcbsys::Printer, " 0", 2);
  Put(r, pcbsys::PageBell, " 0", 2);
  Put(r, pcbsys::CallerAlarm, " 0", 2);
  Put(r, pcbsys::ErrorCorrecting, "-1", 2);
  r[pcbsys::Graphics] = call.Ansi ? 'Y' : 'N';
  std::string speed = ConnectSpeedText(call.BaudRate);
  Put(r, pcbsys::PortSpeed, speed, 5);
  Put(r, pcbsys::ConnectSpeed, speed, 5);
  SetInt16(r, pcbsys::UserRecordNumber, 1);
  Put(r, pcbsys::FirstName, NameForField(FirstWord(call.Name), 15), 15);
  // The time left counts from now. The door counts whole minutes from the
  // logon minute, so a call starting within a minute gets that minute's rest
  // on top: the caller never has less than the board gave.
  int32_t now = SecondsOfDay();
  int limit = std::min(call.MinutesLeft + (now % 60 != 0 ? 1 : 0), 32767);
  SetInt16(r, pcbsys::LogonMinutes, static_cast<int16_t>(now / 60));
  Put(r, pcbsys::LogonTime, TimeText(), 5);
  SetInt16(r, pcbsys::TimeLimit, static_cast<int16_t>(limit));
  r[pcbsys::Conference] = 0;
  SetInt16(r, pcbsys::TimeCredit, 0);
  Put(r, pcbsys::FullName, NameForField(call.Name, 25), 25);
  SetInt16(r, pcbsys::MinutesLeft, static_cast<int16_t>(limit));
  return sys;
}

std::array<uint8_t, 400> UsersRecord() {
  std::array<uint8_t, 400> user{};
  uint8_t* r = user.data();
  Put(r, 0, NameForField(call.Name, 25), 25);
  Put(r, users::City, NameForField(call.City, 24), 24);
  Put(r, users::Password, "", 12);
  Put(r, users::BusinessPhone, "", 13);
  Put(r, users::HomePhone, "", 13);
  Put(r, users::DateLastOn, TodayDate(), 6);
  Put(r, users::TimeLastOn, TimeText(), 5);
  r[users::SecurityLevel] = static_cast<uint8_t>(call.Security);
  r[users::PageLength] = static_cast<uint8_t>(call.PageLength);
  // The sysop's status line shows the caller's handle and board.
  Put(r, users::Comment1, call.Alias.empty() ? "" : "Alias: " + NameForField(call.Alias, 23), 30);
  Put(r, users::Comment2, Cut(call.BoardId, 30), 30);
  Put(r, users::ExpirationDate, "000000", 6);
  r[users::ExpiredLevel] = static_cast<uint8_t>(call.Security);
  r[users::ArchiveNumber] = static_cast<uint8_t>(call.Node & 0xFF);
  return user;
}

std::string Flag(bool on) {
  return on ? "-1" : " 0";
}

std::vector<std::string> PcbDatLinesFor(const std::string& folder) {
  std::vector<std::string> lines(PcbDatLines + 1, "0");
  lines[1] = PadRight("PCBoard Version", 20) + "14.5";
  lines[2] = settings.SysopName;
  lines[29] = folder + "/USERS";
  lines[30] = settings.CallerLog;
  lines[31] = folder + "/CNAMES";
  lines[41] = "";
  lines[47] = settings.LogoffScreen;
  lines[52] = "COM1";
  lines[56] = "";
  for (int flag : {4, 5, 54, 57, 58, 61, 72, 77, 78, 81, 82, 84, 86, 87, 112, 115, 116, 118})
    lines[flag] = Flag(false);
  lines[71] = Flag(settings.AllCharacters);
  lines[89] = std::to_string(settings.KeyboardTimeout);
  lines[90] = Flag(true);
  lines[91] = std::to_string(call.Node);
  lines[94] = settings.BoardName;
  lines[96] = ".ZIP";
  for (int macro = 97; macro <= 106; ++macro) lines[macro] = "";
  lines[110] = "37";
  lines[111] = "0";
  lines[113] = "00:00";
  lines[119] = "1";
  lines[158] = "4";
  lines[159] = "03F8";
  return lines;
}

std::vector<std::string> ConferenceLines() {
  std::vector<std::string> lines(LinesPerConference, "");
  lines[0] = "Requests";
  lines[MessageFileLine - 1] = settings.MessageBase;
  return lines;
}

bool WriteFile(const std::string& path, const void* bytes, size_t size, std::string& error) {
  int handle = DosCreate(path);
  bool written =
      handle != -1 && DosWrite(handle, bytes, static_cast<int>(size)) == static_cast<int>(size);
  if (handle != -1) DosClose(handle);
  if (!written) error = "cannot write " + path + " whole (" + FreeSpaceText(path) + ")";
  return written;
}

bool WriteLines(const std::string& path, const std::vector<std::string>& lines, size_t from,
                std::string& error) {
  std::string text;
  for (size_t i = from; i < lines.size(); ++i) text += lines[i] + "\r\n";
  return WriteFile(path, text.data(), text.size(), error);
}

// A caller log that cannot be opened means a call with no log: the sysop is
// told so at the start (the door's console names it again at each line).
void WarnOfCallerLog() {
  std::string log = HostPath(settings.CallerLog + std::to_string(call.Node));
  std::string folder = log.substr(0, log.find_last_of('/') + 1);
  if (folder.empty()) folder = ".";
  struct stat info;
  std::string why;
  if (stat(log.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode))
      why = "is a folder";
    else if (access(log.c_str(), W_OK) != 0)
      why = strerror(errno);
  } else if (access(folder.c_str(), W_OK | X_OK) != 0) {
    why = std::string("its folder ") + folder + ": " + strerror(errno);
  }
  if (!why.empty())
    SysopNotice("caller log " + log + " cannot be opened (" + why + "): this call is not logged");
}

// The notice at the end of the call, then the call's folder goes.
void EndDropFileCall(int exitCode) {
  SysopNotice(CallEndText(exitCode));
  RemovePrivateFolder();
}

}  // namespace

bool IsDropFileStart(const std::vector<std::string>& args) {
  for (const std::string& arg : args)
    if (arg == "--dropfile" || arg == "--connect") return true;
  return false;
}

void SysopNotice(const std::string& text) {
  DoorLog(text);
  NoticeOnStandardError(text);
}

std::string NameForField(const std::string& name, size_t width) {
  size_t start = name.find_first_not_of(' ');
  return start == std::string::npos ? "" : Cut(name.substr(start), width);
}

std::string ConnectSpeedText(long baud) {
  if (baud <= 0 || baud > 99999) return FallbackSpeed;
  return std::to_string(baud);
}

bool WriteDropBoardFiles(const DropCall& dropCall, const DropSettings& dropSettings,
                         const std::string& folder, std::string& error) {
  call = dropCall;
  settings = dropSettings;
  std::array<uint8_t, 128> sys = PcbSysRecord();
  std::array<uint8_t, 400> user = UsersRecord();
  return WriteFile(folder + "/PCBOARD.SYS", sys.data(), sys.size(), error) &&
         WriteFile(folder + "/USERS", user.data(), user.size(), error) &&
         WriteLines(folder + "/PCBOARD.DAT", PcbDatLinesFor(folder), 1, error) &&
         WriteLines(folder + "/CNAMES", ConferenceLines(), 0, error);
}

bool MakeMessageBaseIfMissing(const std::string& messageFile, std::string& error) {
  namespace fs = std::filesystem;
  std::string base = HostPath(messageFile);
  std::string index = HostPath(messageFile + ".ndx");
  std::error_code ec;
  if (fs::exists(fs::symlink_status(base, ec))) return true;
  // An index with records and no message file is a damaged base, not a new one.
  uintmax_t indexSize = fs::file_size(index, ec);
  if (!ec && indexSize > 0) return true;
  std::array<uint8_t, 128> header;
  header.fill(' ');
  LongToMbf(0, header.data());      // highest message number
  LongToMbf(1, header.data() + 4);  // lowest
  LongToMbf(0, header.data() + 8);  // active messages
  LongToMbf(0, header.data() + 12);
  // Written under a name of its own and linked into place, so two nodes that
  // both find the base missing make it once, whole.
  std::string making = base + ".new-" + std::to_string(getpid());
  if (!WriteFile(making, header.data(), header.size(), error)) return false;
  if (!fs::exists(index, ec) && !WriteFile(index, "", 0, error)) {
    fs::remove(making, ec);
    return false;
  }
  fs::create_hard_link(making, base, ec);
  bool made = !ec || ec == std::errc::file_exists;
  if (!made) error = "cannot make " + base + ": " + ec.message();
  fs::remove(making, ec);
  return made;
}

std::vector<std::string> StartFromDropFile(const std::vector<std::string>& args) {
  // A caller's Ctrl-C or Ctrl-Z reaches the door as a signal until the
  // terminal is made raw.
  IgnoreInterruptKeys();
  std::string path, connectTo;
  for (size_t i = 0; i < args.size(); ++i) {
    bool valued = i + 1 < args.size();
    if (args[i] == "--dropfile" && valued)
      path = args[++i];
    else if (args[i] == "--connect" && valued)
      connectTo = args[++i];
    else
      Refuse(Usage);
  }
  if (path.empty()) Refuse(Usage);
  std::string configKind = NonRegularKind(HostPath("korva.cfg"));
  if (!configKind.empty()) Refuse("korva.cfg is " + configKind + ", not a file");
  if (access(HostPath("korva.cfg").c_str(), R_OK) != 0)
    Refuse("no korva.cfg here: run the door in its own folder");

  std::string found;
  DropProblem problem;
  if (!FindDropFile(path, found, problem)) Refuse(DropProblemText(path, problem));
  if (!ReadDropFile(found, call, problem)) Refuse(DropProblemText(found, problem));
  SetDoorLogCaller(std::to_string(call.Node), call.Name);
  // A board that hands a socket to the door may still write a drop file
  // saying standard I/O, with the null device there: no caller is on it.
  if (call.Line == HandOver::Stdio && connectTo.empty()) {
    for (int fd : {0, 1}) {
      std::string kind = NotALineKind(fd);
      if (!kind.empty())
        Refuse(found + " says the caller is on standard input and output, but standard " +
               (fd == 0 ? "input" : "output") + " is " + kind);
    }
  }
  std::vector<SettingsProblem> problems = ReadDropSettings(DropSettingsFile, settings);
  if (!problems.empty()) {
    const SettingsProblem& first = problems.front();
    Refuse(std::string(DropSettingsFile) +
           (first.Line > 0 ? " line " + std::to_string(first.Line) : "") + ": " + first.What);
  }
  std::string line = ChooseLine(connectTo);
  noticePrefix = "korva node " + std::to_string(call.Node) + ": ";

  std::string error;
  std::string name = "node" + std::to_string(call.Node) + "-" + std::to_string(getpid());
  struct stat parentInfo;
  if (lstat(CallFoldersParent, &parentInfo) != 0 && access(".", W_OK | X_OK) != 0) {
    char here[4096];
    Refuse(std::string("the door folder ") + (getcwd(here, sizeof here) ? here : ".") +
           " cannot be written: each call's files are made in " + CallFoldersParent + " there");
  }
  WarnOfCallerLog();
  ClearLeftFolders(CallFoldersParent);
  if (!MakePrivateFolder(CallFoldersParent, name, error)) Refuse(error);
  std::atexit(RemovePrivateFolder);
  std::string folder = PrivateFolder();
  if (!WriteDropBoardFiles(call, settings, folder, error)) Refuse(error);
  if (!MakeMessageBaseIfMissing(settings.MessageBase, error)) SysopNotice(error);
  SetExitHook(EndDropFileCall);

  setenv("KORVA_COM1", line.c_str(), 1);
  setenv("KORVA_CHARSET", settings.Charset.c_str(), 1);
  // Boards between the door and the caller may take control bytes for their
  // own (a telnet IAC, a CR added before LF): ZMODEM then escapes every
  // control character. Only where the door does telnet itself on the
  // caller's own socket is the line known to carry every byte.
  bool escape = settings.TransferEscape == Choice::On ||
                (settings.TransferEscape == Choice::Auto && !line.starts_with("telnet:"));
  setenv("KORVA_SZ_ESCAPE", escape ? "on" : "off", 1);
  if (!settings.RequestCommand.empty())
    setenv("KORVA_REQUEST_COMMAND", settings.RequestCommand.c_str(), 1);
  door.CallFolder = folder;
  SysopNotice(call.Name + " from " + call.File + ", line " + line + ", " +
              std::to_string(call.MinutesLeft) + " minutes left");
  return {"korva.cfg", folder, "-"};
}

void UseDropFileBoard() {
  door.Config.BoardDir = door.CallFolder;
  door.Config.DoorDir = door.CallFolder;
  // The conference file written for the call holds one conference.
  door.Config.RequestConference = 0;
}

void UseDropFileName() {
  door.FullName = Cut(call.Name, 30);
  door.FirstName = Cut(FirstWord(call.Name), 20);
}
