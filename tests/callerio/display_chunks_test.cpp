// Screen files are read in large chunks; lines that cross a chunk's end must
// reach the caller as if the file were read a byte at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "callerio/call_fixture.h"
#include "callerio/display.h"
#include "kit/boardfiles.h"

namespace {

class DisplayChunksTest : public CallTest {
 protected:
  void SetUp() override {
    CallTest::SetUp();
    SetInt16(door.PcbSys.data(), pcbsys::LogonMinutes, 600);
    SetInt16(door.PcbSys.data(), pcbsys::TimeLimit, 60);
    door.NoMorePrompts = true;
    door.LineCount = 1;
    GoRemote();
  }
};

// A file of about 200 KB: lines of many lengths (some longer than the 128
// characters of a piece), ';' at line starts, a lone LF now and then.
std::string BigFile() {
  std::string file;
  for (int i = 0; file.size() < 200000; ++i) {
    std::string line = (i % 5 == 0 ? ";" : "") + std::to_string(i) + ":";
    line += std::string(static_cast<size_t>(i * 37 % 300), static_cast<char>('a' + i % 26));
    file += line + (i % 11 == 0 ? "\n\r\n" : "\r\n");
  }
  return file;
}

// What the caller gets from a file without colour codes or $-tokens. Text
// is shown every 128 characters, so in line mode only a ';' still held at
// the line's end becomes a blank.
std::string Expected(const std::string& file, DisplayMode mode) {
  std::string out, held;
  for (char c : file) {
    if (c == 0x1A) break;
    if (c == '\n') continue;
    if (c == '\r') {
      if (mode == LineMode && !held.empty() && held[0] == ';') held[0] = ' ';
      out += held + "\r\n";
      held.clear();
      continue;
    }
    held += c;
    if (held.size() == 128) {
      out += held;
      held.clear();
    }
  }
  return out + held;
}

TEST_F(DisplayChunksTest, LinesAcrossReadChunksArriveWhole) {
  std::string file = BigFile();
  struct Case {
    const char* what;
    DisplayMode mode;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"plain", PlainMode, file},
      {"line mode", LineMode, file},
      {"Ctrl-Z past the first chunk ends it", PlainMode, file.substr(0, 70001) + "\x1A" + file},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile("BIG", c.bytes);
    Sent();
    ShowTextFile("BIG", c.mode);
    std::string got = Sent();
    std::string want = Expected(c.bytes, c.mode);
    ASSERT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want) << "first difference at " << std::mismatch(got.begin(), got.end(), want.begin()).first - got.begin();
  }
}

}  // namespace
