// The tape program's redirected output against a small model of the rule:
// each of the first 17 lines that holds "ERROR" in any case is shown with the
// notice for the sysop, and the restore fails when there is one; otherwise
// lines 17 to 25 are shown, and nothing else.
#include <algorithm>
#include <cctype>

#include "app/retrieve.h"
#include "drivers/serial.h"
#include "fuzz_target.h"
#include "kit/door_state.h"

namespace {

bool HoldsError(std::string line) {
  for (char& c : line) c = static_cast<char>(std::toupper(static_cast<uint8_t>(c)));
  return line.find("ERROR") != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in{data, size};
  std::string output = in.Rest();
  StartFuzzDoor();
  door.LocalMode = false;
  door.GraphicsMode = false;
  FakeLine* line = InstallFuzzLine("");
  WriteFuzzFile("KORVASTR.XXX", output);

  std::vector<std::string> lines = ModelTextLines(output, 255);
  std::string expected;
  bool failed = false;
  for (size_t n = 0; n < lines.size() && n < 17; ++n) {
    if (!HoldsError(lines[n])) continue;
    failed = true;
    expected += "\a" + lines[n] + "\r\n" +
                "Please Notify SysOp that the file A.ZIP does not exist.\r\n \r\n";
  }
  FUZZ_CHECK(ShowRestoreErrors("A.ZIP") == failed);
  FlushOutput();
  FUZZ_CHECK(line->output == expected);

  line->output.clear();
  expected.clear();
  for (size_t n = 16; n < lines.size() && n < 25; ++n) expected += lines[n] + "\r\n";
  ShowRestoreSummary();
  FlushOutput();
  FUZZ_CHECK(line->output == expected);
  return 0;
}
