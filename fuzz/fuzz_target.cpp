#include "fuzz_target.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "common/door_test.h"
#include "kit/boardfiles.h"
#include "kit/door_state.h"
#include "platform/clock.h"
#include "support/runtime.h"

namespace {

// The caller hangs up once every key is sent and the door has looked at the
// line a while since (so keys in the receive ring are still taken, and a
// caller who paused output with Ctrl-S does not hold the door for ever).
class FuzzLine : public FakeLine {
 public:
  bool Carrier() override {
    if (!input.empty()) return true;
    return ++looksSinceLastKey < 1000;
  }
  size_t Read(uint8_t* buffer, size_t size) override {
    size_t n = FakeLine::Read(buffer, size);
    if (n > 0) looksSinceLastKey = 0;
    return n;
  }

 private:
  int looksSinceLastKey = 0;
};

void EnterScratchFolder() {
  static std::string folder;
  if (folder.empty()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "korva-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) FuzzFail("no scratch folder", __FILE__, __LINE__);
    folder = pattern;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(folder, ec);
    });
  }
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);  // if something removed it meanwhile
  std::filesystem::current_path(folder);
}

bool EndsTextLine(char c) { return c == '\r' || c == '\n' || c == '\x1A'; }

}  // namespace

std::vector<std::string> ModelTextLines(const std::string& file, size_t max) {
  std::string text = file.substr(0, file.find('\x1A'));
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t stop = at;
    while (stop < text.size() && !EndsTextLine(text[stop])) ++stop;
    lines.push_back(text.substr(at, std::min(stop - at, max)));
    at = stop + 1;
    if (stop < text.size() && text[stop] == '\r' && at < text.size() && text[at] == '\n') ++at;
  }
  return lines;
}

void StartFuzzDoor() {
  EnterScratchFolder();
  UseFakeClock(ClockTime{2026, 3, 15, 10, 0, 0, 0});
  ResetAllModulesForTest();
  SetRunTimeErrorHandler([](int code, uint32_t) { throw FuzzRunTimeError{code}; });
  // An hour from a logon at the fake clock's time, as a call has: with no
  // time left every listing would end at its first line.
  SetInt16(door.PcbSys.data(), pcbsys::LogonMinutes, 10 * 60);
  SetInt16(door.PcbSys.data(), pcbsys::TimeLimit, 60);
}

FakeLine* InstallFuzzLine(const std::string& keys) {
  auto line = std::make_unique<FuzzLine>();
  FakeLine* raw = line.get();
  raw->input = keys;
  SetCallerLine(std::move(line));
  return raw;
}

void WriteFuzzFile(const std::string& name, const std::string& bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

size_t MoreAnswersBound(const std::string& keys) {
  constexpr uint8_t CtrlK = 0x0B;  // cancels the output and types an Enter
  size_t bound = 1;
  bool inWord = false;
  for (char key : keys) {
    uint8_t c = static_cast<uint8_t>(key);
    if (c == '\r' || c == CtrlK || c == ';' || c == ',') ++bound;
    bool wordByte = c > 32 && c != ';' && c != ',';
    if (wordByte && !inWord) ++bound;
    inWord = wordByte;
  }
  return bound;
}

void FuzzFail(const char* what, const char* file, int line) {
  std::fprintf(stderr, "fuzz property broken: %s (%s:%d)\n", what, file, line);
  std::abort();
}
