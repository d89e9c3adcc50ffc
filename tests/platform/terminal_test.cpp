#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/door_test.h"

namespace {

std::string RunCommand(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  pclose(pipe);
  return out;
}

// korva_keytest is built beside this test program.
std::string KeyTestTool() {
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return {};
  std::string path(self, static_cast<size_t>(n));
  path = path.substr(0, path.rfind('/') + 1) + "korva_keytest";
  return access(path.c_str(), X_OK) == 0 ? path : std::string();
}

std::string Line(const std::string& text, int index) {
  size_t start = 0;
  for (int i = 0; i < index && start != std::string::npos; ++i) {
    start = text.find('\n', start);
    if (start != std::string::npos) ++start;
  }
  if (start == std::string::npos) return {};
  return text.substr(start, text.find('\n', start) - start);
}

// The door's sysop terminal under a real terminal emulator: tmux runs the key
// test tool, its pane is read back and keys are typed into it.
class SysopTerminalTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    if (system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
    tool = KeyTestTool();
    if (tool.empty()) GTEST_SKIP() << "korva_keytest is not built beside the test program";
    tmux = "tmux -L korva-test-" + std::to_string(getpid()) + " ";
  }
  void TearDown() override {
    if (!tmux.empty()) RunCommand(tmux + "kill-server 2>/dev/null");
    DoorTest::TearDown();
  }

  std::string Capture(bool colours) { return RunCommand(tmux + "capture-pane -p" + (colours ? " -e" : "") + " -t door"); }

  // Reads the pane until it shows text (real time: an outside program draws it).
  bool WaitForText(const std::string& text) {
    for (int i = 0; i < 250; ++i) {
      if (Capture(false).find(text) != std::string::npos) return true;
      poll(nullptr, 0, 20);
    }
    return false;
  }

  bool WaitForExit() {
    for (int i = 0; i < 250; ++i) {
      if (system((tmux + "has-session -t door 2>/dev/null").c_str()) != 0) return true;
      poll(nullptr, 0, 20);
    }
    return false;
  }

  std::string tool, tmux;
};

TEST_F(SysopTerminalTest, DrawsColoursAndDecodesKeys) {
  std::string dump = dir + "/dump.txt";
  std::string start = tmux + "-f /dev/null new-session -d -s door -x 100 -y 30 'env KORVA_SCREEN_DUMP=" + dump +
                      " " + tool + "'";
  ASSERT_EQ(system(start.c_str()), 0);
  ASSERT_TRUE(WaitForText("Esc twice quits")) << Capture(false);

  std::string plain = Capture(false);
  EXPECT_EQ(Line(plain, 0), "Korva key test");
  EXPECT_EQ(Line(plain, 14).substr(0, 10), "Bright red");
  EXPECT_NE(plain.find("Code page 437: \u2591\u2592\u2593 \u2554\u2550\u2557 \u263A"), std::string::npos) << plain;

  std::string coloured = Capture(true);
  EXPECT_EQ(Line(coloured, 14).rfind("\x1b[91mBright red", 0), 0u) << Line(coloured, 14);
  EXPECT_EQ(Line(coloured, 3).rfind("\x1b[34mBlue", 0), 0u) << Line(coloured, 3);
  EXPECT_NE(Line(coloured, 18).find("\x1b[5m\x1b[93mBlinking yellow"), std::string::npos) << Line(coloured, 18);
  EXPECT_NE(Line(coloured, 18).find("\x1b[30m\x1b[47mReverse"), std::string::npos) << Line(coloured, 18);

  RunCommand(tmux + "send-keys -t door F10 M-x x Home");
  ASSERT_TRUE(WaitForText("Key: 0 71")) << Capture(false);
  std::string keys = Capture(false);
  EXPECT_NE(keys.find("Key: 0 68\nKey: 0 45\nKey: 120\nKey: 0 71"), std::string::npos) << keys;

  RunCommand(tmux + "send-keys -t door Escape");
  ASSERT_TRUE(WaitForText("Key: 27"));
  RunCommand(tmux + "send-keys -t door Escape");
  ASSERT_TRUE(WaitForExit());
  // Three line feeds on row 25 have scrolled the chart up to its "Blue" row.
  std::string screen = ReadFile("dump.txt");
  std::string blueRow = "Blue            ";
  for (int i = 0; i < 8; ++i) blueRow += " Ab ";
  EXPECT_EQ(Line(screen, 0), blueRow + std::string(80 - blueRow.size(), ' '));
  EXPECT_EQ(Line(screen, 23), "Key: 27" + std::string(73, ' '));
  EXPECT_EQ(Line(screen, 25).substr(0, 8), "01010101");  // the attributes of row 1
}

}  // namespace
