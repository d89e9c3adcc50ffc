// The text-file readers against a small model of their line rules, for any
// buffer size: a line ends at CR LF, CR or LF and Ctrl-Z ends the file
// (ReadTextLine cuts a line to its maximum); the raw line reader ends a line
// at LF only, drops CRs, stores at most max-1 bytes and passes over the byte
// after a full line, and gives "\x1A" for an empty line at the end.
#include <vector>

#include "fuzz_target.h"
#include "support/textfile.h"

namespace {

std::vector<std::string> ModelRawLines(const std::string& file, size_t max, size_t count) {
  size_t limit = max > 0 ? max - 1 : 0;
  std::vector<std::string> lines;
  size_t at = 0;
  while (lines.size() < count) {
    std::string line;
    bool ended = false;
    while (at < file.size() && !ended) {
      char c = file[at++];
      if (c == '\n') {
        ended = true;
      } else if (c == '\x1A') {
        if (line.empty()) line = "\x1A";
        ended = true;
      } else if (c != '\r') {
        if (line.size() == limit) ended = true;  // the byte after a full line is passed over
        else line += c;
      }
    }
    if (!ended && line.empty()) line = "\x1A";
    lines.push_back(line);
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in{data, size};
  size_t textMax = in.Byte();
  size_t rawMax = in.Byte();
  size_t buffer = 1 + in.Byte();
  std::string file = in.Rest();
  StartFuzzDoor();
  WriteFuzzFile("input.txt", file);

  DosText f;
  AssignDosText(f, "input.txt");
  SetTextBuffer(f, buffer);
  FUZZ_CHECK(OpenRead(f) == 0);
  std::vector<std::string> lines;
  while (!TextEof(f) && lines.size() <= file.size()) lines.push_back(ReadTextLine(f, textMax));
  CloseText(f);
  FUZZ_CHECK(lines == ModelTextLines(file, textMax));

  AssignDosText(f, "input.txt");
  SetTextBuffer(f, buffer);
  FUZZ_CHECK(OpenRead(f) == 0);
  std::vector<std::string> raw;
  // Every line but an end marker takes at least one byte; two markers more
  // show that the end stays the end.
  for (size_t i = 0; i < file.size() + 2; ++i) raw.push_back(ReadRawLine(f, rawMax));
  CloseText(f);
  FUZZ_CHECK(raw == ModelRawLines(file, rawMax, raw.size()));
  return 0;
}
