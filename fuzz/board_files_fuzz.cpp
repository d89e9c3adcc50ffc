// The board's files as handed over: PCBOARD.SYS, a USERS file and
// PCBOARD.DAT with fuzzed contents, read as at start-up, then the status
// pages, the command-line tokens, the time checks and the log-off with the
// record written back. The USERS file never changes size, PCBOARD.SYS stays
// 128 bytes, and the caller log holds whole 64-byte records.
#include <sys/stat.h>

#include <cctype>

#include "console/status.h"
#include "fuzz_target.h"
#include "kit/boardfiles.h"
#include "kit/closing.h"
#include "kit/door_state.h"
#include "kit/doorfiles.h"
#include "kit/startup.h"
#include "kit/timelimit.h"

namespace {

constexpr size_t UsersSize = 3 * 400;

long FileSize(const char* name) {
  struct stat info;
  return stat(name, &info) == 0 ? static_cast<long>(info.st_size) : -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in{data, size};
  std::string sys = in.Take(128);
  sys.resize(128, ' ');
  // A caller is named, in one of the three records: the other cases end the
  // program before the files are read.
  sys[84] = static_cast<char>('A' + static_cast<uint8_t>(sys[84]) % 26);
  sys[23] = static_cast<char>(1 + static_cast<uint8_t>(sys[23]) % 3);
  sys[24] = 0;
  std::string users = in.Take(UsersSize);
  users.resize(UsersSize, '\0');
  std::string command = in.Piece();
  std::string dat;
  for (int n = 1; n <= 159; ++n) dat += (in.Empty() ? std::string("0") : in.Piece()) + "\r\n";

  StartFuzzDoor();
  WriteFuzzFile("sales.sys", sys);
  WriteFuzzFile("SALES.DAT", dat);
  WriteFuzzFile("USERS", users);
  WriteFuzzFile("CALLER", "");
  WriteFuzzFile("LOGOFF", "Bye $FIRST$\r\n");
  InitDoorConfig({"korva.cfg", ".", "-"});
  try {
    ReadPcbSys("sales.sys");
    ReadPcbDat(".");
    // The board's paths stay in the scratch folder.
    door.Board.UsersPath = "USERS";
    door.Board.CallerLogPath = "CALLER";
    door.Board.LogoffScreen = "LOGOFF";
    door.Board.NodeStatusPath.clear();
    door.Board.PrinterPort = "1";
    LoadUser("1");
    for (int page = 0; page <= 10; ++page) UpdateStatusLine(page);
    ShowStatus('1');
    ExpandMacros(command);
    // The caller's names reach a command line in their safe form only.
    std::string names = "$FIRST$$NAME$";
    ExpandMacros(names);
    for (char c : names)
      FUZZ_CHECK(std::isalnum(static_cast<uint8_t>(c)) || c == ' ' || c == '.' || c == '-' || c == '_');
    MinutesLeft();
    CheckTimeLimit();
    CheckEventTime(1);
    door.CallEnded = true;
    LogOff();
    SaveUser("1");
    ClearPcbSys();
  } catch (const FuzzRunTimeError&) {
  }
  FUZZ_CHECK(FileSize("USERS") == static_cast<long>(UsersSize));
  long written = FileSize("PCBOARD.SYS");
  FUZZ_CHECK(written == -1 || written == 128);
  FUZZ_CHECK(FileSize("CALLER") % 64 == 0);
  return 0;
}
