#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/door_test.h"
#include "common/tmux_pane.h"

namespace {

// korva_keytest is built beside this test program.
std::string KeyTestTool() {
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return {};
  std::string path(self, static_cast<size_t>(n));
  path = path.substr(0, path.rfind('/') + 1) + "korva_keytest";
  return access(path.c_str(), X_OK) == 0 ? path : std::string();
}

// The door's sysop terminal under a real terminal emulator: tmux runs the key
// test tool, its pane is read back and keys are typed into it.
class SysopTerminalTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    // Both come with the README's install step and build: a missing one fails.
    ASSERT_TRUE(TmuxPane::Available()) << "tmux is not installed (scripts/install-deps.sh installs it)";
    tool = KeyTestTool();
    ASSERT_FALSE(tool.empty()) << "korva_keytest is not built beside the test program";
  }

  std::string tool;
  TmuxPane pane;
};

TEST_F(SysopTerminalTest, DrawsColoursAndDecodesKeys) {
  std::string dump = dir + "/dump.txt";
  ASSERT_TRUE(pane.Start("env KORVA_SCREEN_DUMP=" + dump + " " + tool, 100, 30));
  ASSERT_TRUE(pane.WaitForText("Esc twice quits")) << pane.Capture(false);

  std::string plain = pane.Capture(false);
  EXPECT_EQ(PaneLine(plain, 0), "Korva key test");
  EXPECT_EQ(PaneLine(plain, 14).substr(0, 10), "Bright red");
  EXPECT_NE(plain.find("Code page 437: \u2591\u2592\u2593 \u2554\u2550\u2557 \u263A"), std::string::npos) << plain;

  std::string coloured = pane.Capture(true);
  EXPECT_EQ(PaneLine(coloured, 14).rfind("\x1b[91mBright red", 0), 0u) << PaneLine(coloured, 14);
  EXPECT_EQ(PaneLine(coloured, 3).rfind("\x1b[34mBlue", 0), 0u) << PaneLine(coloured, 3);
  EXPECT_NE(PaneLine(coloured, 18).find("\x1b[5m\x1b[93mBlinking yellow"), std::string::npos) << PaneLine(coloured, 18);
  EXPECT_NE(PaneLine(coloured, 18).find("\x1b[30m\x1b[47mReverse"), std::string::npos) << PaneLine(coloured, 18);

  pane.SendKeys("F10 M-x x Home");
  ASSERT_TRUE(pane.WaitForText("Key: 0 71")) << pane.Capture(false);
  std::string keys = pane.Capture(false);
  EXPECT_NE(keys.find("Key: 0 68\nKey: 0 45\nKey: 120\nKey: 0 71"), std::string::npos) << keys;

  pane.SendKeys("Escape");
  ASSERT_TRUE(pane.WaitForText("Key: 27"));
  pane.SendKeys("Escape");
  ASSERT_TRUE(pane.WaitForExit());
  // Three line feeds on row 25 have scrolled the chart up to its "Blue" row.
  std::string screen = ReadFile("dump.txt");
  std::string blueRow = "Blue            ";
  for (int i = 0; i < 8; ++i) blueRow += " Ab ";
  EXPECT_EQ(PaneLine(screen, 0), blueRow + std::string(80 - blueRow.size(), ' '));
  EXPECT_EQ(PaneLine(screen, 23), "Key: 27" + std::string(73, ' '));
  EXPECT_EQ(PaneLine(screen, 25).substr(0, 8), "01010101");  // the attributes of row 1
}

}  // namespace
