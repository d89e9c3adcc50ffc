#include "kit/doorlog.h"

#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <sstream>

#include "common/door_test.h"
#include "kit/door_state.h"
#include "kit/dropsettings.h"
#include "platform/clock.h"

namespace {

class DoorLogTest : public DoorTest {};

TEST_F(DoorLogTest, LinesNameTheTimeNodeAndCaller) {
  UseFakeClock({2026, 12, 14, 9, 31, 12, 0});
  SetDoorLogCaller("3", "Early Bird");
  DoorLog("start from door32.sys");
  door.Board.NodeNumber = "3";
  door.FullName = "JOHN DOE";
  DoorLog("restored\tREADME.TXT\r\nfrom volume 007");
  EXPECT_EQ(ReadFile("korva.log"),
            "2026-12-14 09:31:12 node 3 [Early Bird] start from door32.sys\n"
            "2026-12-14 09:31:12 node 3 [JOHN DOE] restored README.TXT  from volume 007\n");
}

TEST_F(DoorLogTest, RotatesPastItsLimitAndCanBeTurnedOff) {
  SetDoorLog("logs/door.log", 100);
  WriteFile("logs/door.log", std::string(120, 'x') + "\n");
  DoorLog("one");
  EXPECT_EQ(ReadFile("logs/door.log.1").substr(0, 120), std::string(120, 'x'));
  EXPECT_FALSE(FileExists("logs/door.log"));
  DoorLog("two");
  EXPECT_NE(ReadFile("logs/door.log").find("two"), std::string::npos);
  SetDoorLog("");
  DoorLog("three");
  EXPECT_EQ(ReadFile("logs/door.log").find("three"), std::string::npos);
}

// Two nodes writing the same file at once: every line arrives whole, none
// is lost, and no line holds another's text.
TEST_F(DoorLogTest, TwoNodesWritingAtOnceNeverTearALine) {
  constexpr int Lines = 1500;
  SetDoorLog("korva.log", 64L * 1024 * 1024);
  std::vector<pid_t> nodes;
  for (const char* node : {"1", "2"}) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      SetDoorLogCaller(node, std::string("Caller ") + node);
      // Long lines, so a torn write would show.
      std::string filler(300, node[0] == '1' ? 'a' : 'b');
      for (int i = 0; i < Lines; ++i) DoorLog("line " + std::to_string(i) + " " + filler);
      _exit(0);
    }
    nodes.push_back(pid);
  }
  for (pid_t pid : nodes) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::istringstream log(ReadFile("korva.log"));
  std::map<std::string, int> next = {{"1", 0}, {"2", 0}};
  for (std::string line; std::getline(log, line);) {
    // "YYYY-MM-DD HH:MM:SS node N [Caller N] line I <300 of one letter>"
    ASSERT_GT(line.size(), 31u) << line;
    std::string node = line.substr(25, 1);
    ASSERT_TRUE(next.count(node)) << line;
    std::string expected = "node " + node + " [Caller " + node + "] line " +
                           std::to_string(next[node]) + " " +
                           std::string(300, node == "1" ? 'a' : 'b');
    ASSERT_EQ(line.substr(20), expected);
    ++next[node];
  }
  EXPECT_EQ(next["1"], Lines);
  EXPECT_EQ(next["2"], Lines);
}

// board.cfg in the door folder names the log and its size, for starts of
// either kind; a line it cannot take is a problem and leaves the default.
TEST_F(DoorLogTest, BoardCfgNamesTheLogAndItsSize) {
  struct Case {
    const char* settings;  // board.cfg; nullptr: none
    std::string path;
    long limit;
    std::string problem;
  } cases[] = {
      {nullptr, "korva.log", 1024 * 1024, ""},
      {"door_log = logs/sysop.log\n", "logs/sysop.log", 1024 * 1024, ""},
      {"DOOR_LOG =\n", "", 1024 * 1024, ""},
      {"door_log_size = 64\n", "korva.log", 64 * 1024, ""},
      {"door_log_size = 0\n", "korva.log", 1024 * 1024,
       "door_log_size is \"0\"; it takes kilobytes from 1 to 1048576"},
      {"door_log_size = 1M\ndoor_log = x.log\n", "x.log", 1024 * 1024,
       "door_log_size is \"1M\"; it takes kilobytes from 1 to 1048576"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings ? c.settings : "no board.cfg");
    std::remove(DropSettingsFile);
    if (c.settings) WriteFile(DropSettingsFile, c.settings);
    DropSettings settings;
    std::vector<SettingsProblem> problems = ReadDropSettings(DropSettingsFile, settings);
    EXPECT_EQ(problems.empty() ? "" : problems[0].What, c.problem);
    UseDoorLogSettings();
    EXPECT_EQ(DoorLogPath(), c.path);
    if (c.path.empty()) continue;
    // The limit shows where the file is rotated.
    WriteFile(c.path, std::string(c.limit - 2, 'x') + "\n");
    DoorLog("a");
    EXPECT_TRUE(FileExists(c.path + ".1"));
    WriteFile(c.path, std::string(c.limit - 40, 'x') + "\n");
    std::remove((c.path + ".1").c_str());
    DoorLog("b");
    EXPECT_FALSE(FileExists(c.path + ".1"));
  }
}

}  // namespace
