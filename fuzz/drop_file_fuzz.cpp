// A drop file with fuzzed contents, under each of the names a board gives it.
// Refused: one line that names a line of the file, with no control byte in
// it (it goes to the board's log as it is). Taken: every field in its range,
// and the board files written from it are read by the door as its start
// reads them, with the caller, the name and the time as the drop file gave.
#include <algorithm>
#include <filesystem>

#include "fuzz_target.h"
#include "kit/boardfiles.h"
#include "kit/door_state.h"
#include "kit/dropfile.h"
#include "kit/dropsettings.h"
#include "kit/dropstart.h"
#include "kit/timelimit.h"

namespace {

bool Printable(const std::string& text) {
  return std::none_of(text.begin(), text.end(), [](char c) {
    uint8_t b = static_cast<uint8_t>(c);
    return b < 0x20 || b == 0x7F;
  });
}

int Lines(const std::string& bytes) {
  std::string text = bytes.substr(0, bytes.find('\x1A'));
  int lines = static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  return lines + (!text.empty() && text.back() != '\n' ? 1 : 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in{data, size};
  static const char* const Names[] = {"DOOR32.SYS", "door.sys", "drop.txt"};
  const char* name = Names[in.Byte() % 3];
  std::string bytes = in.Rest();

  DropCall call;
  DropProblem problem;
  if (!ParseDropFile(name, bytes, call, problem)) {
    FUZZ_CHECK(!problem.What.empty());
    FUZZ_CHECK(Printable(DropProblemText(name, problem)));
    // The 51-line form is read with a line put back: its problems still name
    // the file's own lines.
    FUZZ_CHECK(problem.Line >= 0 && problem.Line <= std::max(Lines(bytes), 52));
    return 0;
  }
  FUZZ_CHECK(!call.Name.empty() && Printable(call.Name) && Printable(call.Alias));
  FUZZ_CHECK(Printable(call.City) && Printable(call.BoardId));
  FUZZ_CHECK(call.MinutesLeft >= 0 && call.MinutesLeft <= 32767);
  FUZZ_CHECK(call.Security >= 0 && call.Security <= 255);
  FUZZ_CHECK(call.PageLength >= 0 && call.PageLength <= 255);
  FUZZ_CHECK(call.Node >= 0 && call.Node <= 65535);
  FUZZ_CHECK((call.Line == HandOver::Socket) == (call.Socket > 0));

  StartFuzzDoor();
  std::error_code ec;
  std::filesystem::create_directory("call", ec);
  std::string error;
  FUZZ_CHECK(WriteDropBoardFiles(call, DropSettings{}, "call", error));
  std::filesystem::copy_file("call/PCBOARD.DAT", "call/SALES.DAT",
                             std::filesystem::copy_options::overwrite_existing, ec);
  try {
    // A record the door would refuse ends the program here: the fuzzer reports it.
    ReadPcbSys("call/PCBOARD.SYS");
    ReadPcbDat("call");
    LoadUser("1");
  } catch (const FuzzRunTimeError&) {
    FUZZ_CHECK(!"the board files written for the call could not be read");
  }
  FUZZ_CHECK(door.FullName == NameForField(call.Name, 25).substr(0, door.FullName.size()));
  FUZZ_CHECK(!door.FullName.empty());
  FUZZ_CHECK(!door.LocalMode);
  FUZZ_CHECK(door.Board.NodeNumber == std::to_string(call.Node));
  FUZZ_CHECK(door.SecurityLevel == call.Security);
  FUZZ_CHECK(MinutesLeft() == call.MinutesLeft);
  return 0;
}
