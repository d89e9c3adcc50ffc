// Screen files are read in large chunks; lines that cross a chunk's end must
// reach the caller as if the file were read a byte at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "callerio/call_fixture.h"
#include "callerio/color.h"
#include "callerio/display.h"
#include "callerio/output.h"
#include "console/status.h"
#include "kit/doorfiles.h"
#include "kit/prompts.h"
#include "platform/ansi.h"
#include "platform/screen.h"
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

// A listing of every line kind, many screens long: entries, continuation
// lines, headings, empty lines, lines of 128 bytes and longer (shown in
// pieces of 128, the rest as a line of its own), $-tokens, tabs, a lone LF,
// a CR without its LF and a CR LF with a second LF.
std::string MixedListing() {
  std::string file;
  for (int i = 0; i < 3000; ++i) {
    std::string n = std::to_string(i);
    switch (i % 12) {
      case 0: file += "  VOLUME " + n + "  -  HEADING\r\n"; break;
      case 1: file += "\r\n"; break;
      case 2: file += "EXTRA" + n + " LF\r\n\n"; break;
      case 11: file += "LONE" + n + " CR\r"; break;
      case 4: file += std::string(31, ' ') + "| more about " + n + "\r\n"; break;
      case 5: file += std::string(19, ' ') + "| short bar " + n + "\r\n"; break;
      case 6: file += "LONG" + n + std::string(140 + i % 200, 'l') + "\r\n"; break;
      case 7: file += "TOKEN" + n + " for $FIRST$ here\r\n"; break;
      case 8: file += "TAB" + n + "\tafter a tab\r\n"; break;
      case 9: file += "LF" + n + "\nin the middle\r\n"; break;
      case 10: file += std::string(128, 'p') + "ENTRY" + n + "       12  01-02-93  after a piece\r\n"; break;
      default: file += "FILE" + n + std::string(9 - n.size(), ' ') + "   123456  01-02-93  description " + n + "\r\n";
    }
  }
  return file;
}

TEST_F(DisplayChunksTest, LinesShownTogetherAsOneByOne) {
  door.GraphicsMode = true;
  door.FirstName = "BOB";
  door.StatusLines = true;
  door.WindowBottom = 23;
  std::string file = MixedListing();
  struct Case {
    const char* what;
    DisplayMode mode;
  };
  for (const Case& c : {Case{"listing", ListingMode}, Case{"screen", PlainMode}}) {
    SCOPED_TRACE(c.what);
    // One by one: what the line loop does for each line of the file.
    ResetLocalScreen();
    ResetAnsi();
    door.LocalAttr = 0x07;
    door.LineCount = 1;
    door.LastColorCode.clear();
    Sent();
    DefaultColor();
    size_t start = 0;
    for (;;) {
      size_t end = file.find('\r', start);
      if (end == std::string::npos) break;
      std::string text = file.substr(start, end - start);
      text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
      start = end + 1;
      door.LastColorCode.clear();
      while (text.size() >= 128) {
        std::string piece = text.substr(0, 128);
        ExpandScreenMacros(piece);
        DisplayText(piece);
        text.erase(0, 128);
      }
      if (c.mode == ListingMode) {
        DisplayDirLine(text);
      } else {
        ExpandScreenMacros(text);
        DisplayLine(text);
      }
      MorePrompt();
    }
    UpdateStatusLine(0);
    std::string wantSent = Sent();
    std::string wantScreen = ScreenDumpText();
    int wantLineCount = door.LineCount;
    // The file shown.
    ResetLocalScreen();
    ResetAnsi();
    door.LocalAttr = 0x07;
    door.LineCount = 1;
    door.LastColorCode.clear();
    WriteFile("LIST", file);
    ShowTextFile("LIST", c.mode);
    std::string got = Sent();
    ASSERT_EQ(got.size(), wantSent.size());
    EXPECT_TRUE(got == wantSent) << "first difference at "
                                  << std::mismatch(got.begin(), got.end(), wantSent.begin()).first - got.begin();
    EXPECT_EQ(ScreenDumpText(), wantScreen);
    EXPECT_EQ(door.LineCount, wantLineCount);
  }
}

}  // namespace
