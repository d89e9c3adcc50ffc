// The tape program's redirected output, with fuzzed words given to it (the
// file's name, its volume directory, the folder restored into). What is safe:
// an "ERROR" that is not inside one of those words, where the word stands on
// its own, always fails the restore (no real error is missed); an "ERROR"
// that is only ever inside them never does (a name never blocks its file).
// Each error line among the first 17 is shown with the notice for the sysop
// and goes to the caller log; otherwise lines 17 to 25 are shown, and nothing
// else.
#include <cctype>
#include <cstdio>

#include "app/retrieve.h"
#include "drivers/serial.h"
#include "fuzz_target.h"
#include "kit/door_state.h"

namespace {

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<uint8_t>(c)));
  return text;
}

bool Joined(const std::string& text, long at) {
  return at >= 0 && at < static_cast<long>(text.size()) &&
         std::isalnum(static_cast<uint8_t>(text[at]));
}

// Whether the "ERROR" at position at lies inside an occurrence of a given
// word that holds "ERROR" and is joined to no letter or digit on either side.
bool InsideGivenWord(const std::string& line, size_t at, const std::vector<std::string>& given) {
  for (const std::string& word : given) {
    if (word.empty() || word.find("ERROR") == std::string::npos) continue;
    for (size_t start = line.find(word); start != std::string::npos;
         start = line.find(word, start + 1)) {
      long begin = static_cast<long>(start), end = static_cast<long>(start + word.size());
      bool alone = !Joined(line, begin - 1) && !Joined(line, end);
      if (alone && start <= at && at + 5 <= start + word.size()) return true;
    }
  }
  return false;
}

// A line tells of an error when some "ERROR" in it is outside the given words.
bool TellsOfError(const std::string& line, const std::vector<std::string>& given) {
  std::string upper = Upper(line);
  std::vector<std::string> words;
  for (const std::string& word : given) words.push_back(Upper(word));
  for (size_t at = upper.find("ERROR"); at != std::string::npos; at = upper.find("ERROR", at + 1))
    if (!InsideGivenWord(upper, at, words)) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in{data, size};
  // A flagged name has at most 12 characters; a volume directory at most 80.
  std::vector<std::string> given = {in.Piece().substr(0, 12), in.Piece().substr(0, 80), in.Piece()};
  std::string output = in.Rest();
  StartFuzzDoor();
  door.LocalMode = false;
  door.GraphicsMode = false;
  FakeLine* line = InstallFuzzLine("");
  WriteFuzzFile("KORVASTR.XXX", output);
  std::remove("CALLER");
  door.Board.CallerLogPath = "CALLER";

  std::vector<std::string> lines = ModelTextLines(output, 255);
  std::string expected;
  bool failed = false;
  for (size_t n = 0; n < lines.size() && n < 17; ++n) {
    bool error = TellsOfError(lines[n], given);
    FUZZ_CHECK(IsRestoreErrorLine(lines[n], given) == error);
    if (!error) continue;
    failed = true;
    expected += "\a" + lines[n] + "\r\n" + "Please Notify SysOp that the file " + given[0] +
                " does not exist.\r\n \r\n";
  }
  FUZZ_CHECK(ShowRestoreErrors(given[0], given) == failed);
  FlushOutput();
  FUZZ_CHECK(line->output == expected);
  // Each error line is in the caller log (as one 64-byte record or more).
  std::string log;
  if (FILE* f = std::fopen("CALLER", "rb")) {
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) log.append(buffer, n);
    std::fclose(f);
  }
  FUZZ_CHECK(failed == !log.empty());

  line->output.clear();
  expected.clear();
  for (size_t n = 16; n < lines.size() && n < 25; ++n) expected += lines[n] + "\r\n";
  ShowRestoreSummary();
  FlushOutput();
  FUZZ_CHECK(line->output == expected);
  return 0;
}
