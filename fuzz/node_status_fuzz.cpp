// The node status table on a fuzzed node status file, with More answered by
// fuzzed keys: one row per whole 53-byte record whose node number does not
// begin with a blank, in file order, and nothing for a partial last record.
// Without More the table is exactly those rows; with it, the rows shown are
// the first of them, all of them unless the caller stopped or hung up.
#include <algorithm>

#include "console/nodestatus.h"
#include "drivers/serial.h"
#include "fuzz_target.h"
#include "kit/boardfiles.h"
#include "kit/door_state.h"

namespace {

constexpr size_t RecordSize = 53;
const char Heading[] =
    "\r\nNode          Status                     Caller\r\n"
    "----   ---------------------   -------------------------\r\n";

std::string Trimmed(std::string text) {
  while (!text.empty() && static_cast<uint8_t>(text.back()) <= ' ') text.pop_back();
  return text;
}

std::string Padded(std::string text) {
  text.resize(21, ' ');
  return text;
}

std::vector<std::string> ModelRows(const std::string& file) {
  std::vector<std::string> rows;
  for (size_t at = 0; at + RecordSize <= file.size(); at += RecordSize) {
    std::string record = file.substr(at, RecordSize);
    if (record[2] == ' ') continue;
    std::string city = Trimmed(record.substr(29, 24));
    rows.push_back(
        " " + record.substr(2, 2) + "    " + Padded(StatusText(static_cast<uint8_t>(record[0]))) +
        "   " + Trimmed(record.substr(4, 25)) + (city.empty() ? "" : " (" + city + ")") + "\r\n");
  }
  return rows;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in{data, size};
  uint8_t choice = in.Byte();
  std::string keys = in.Piece();
  std::string file = in.Rest();
  StartFuzzDoor();
  door.LocalMode = false;
  door.GraphicsMode = false;
  door.RunMode = 'G';  // no time limit: the table's own rules only
  bool more = (choice & 1) != 0;
  door.UserRecord[users::PageLength] = more ? 11 + (choice >> 4) : 0;
  door.Board.NodeStatusPath = "NODES";
  WriteFuzzFile("NODES", file);
  FakeLine* line = InstallFuzzLine(keys);
  try {
    NodeStatus();
    FlushOutput();
  } catch (const FuzzRunTimeError&) {
    FUZZ_CHECK(false);
  }

  std::vector<std::string> rows = ModelRows(file);
  const std::string& out = line->output;
  FUZZ_CHECK(out.starts_with(Heading));
  if (!more) {
    std::string expected = Heading;
    for (const std::string& row : rows) expected += row;
    FUZZ_CHECK(out == expected);
    return 0;
  }
  // The rows shown follow one another, with at most a More prompt between.
  size_t at = sizeof Heading - 1, shown = 0;
  while (shown < rows.size()) {
    size_t found = out.find(rows[shown], at);
    if (found == std::string::npos) break;
    FUZZ_CHECK(found == at || out.substr(at, found - at).find("More:") != std::string::npos);
    at = found + rows[shown].size();
    ++shown;
  }
  bool stopped = door.CallEnded || keys.find_first_of("Nn") != std::string::npos;
  FUZZ_CHECK(shown == rows.size() || stopped);
  // The whole prompt is counted: a name and city from the file may hold "More:",
  // but never the whole prompt (it is longer than either field).
  const std::string prompt = "More: (Enter) or (Y)es, (N)o, (NS)non-stop?";
  size_t prompts = 0;
  for (size_t p = out.find(prompt); p != std::string::npos; p = out.find(prompt, p + 1)) ++prompts;
  // Every prompt but the last takes at least one key (a hot key, or a line
  // ended by Enter); the last may meet the hang-up.
  FUZZ_CHECK(prompts <= keys.size() + 1);
  return 0;
}
