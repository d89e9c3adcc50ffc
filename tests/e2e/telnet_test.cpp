// The telnet layer of a telnet:N line with real clients: Debian's telnet
// (on a pty, over TCP) is put in character mode without local echo by the
// door's offer, and a client that refuses every option still gets its call.
// And the README's recipe for a call over socat, run as written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/listeners.h"
#include "e2e/door_call.h"
#include "e2e/telnet_client.h"

namespace {

const std::string Offer = "\xFF\xFB\x01\xFF\xFB\x03";  // WILL ECHO, WILL SUPPRESS-GO-AHEAD

// True when something listens on the TCP port (IPv4 or IPv6), from /proc.
bool Listening(int port) {
  char local[16];
  std::snprintf(local, sizeof local, ":%04X ", port);
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, address, remote, state;
      fields >> slot >> address >> remote >> state;
      if (state == "0A" && (address + " ").find(local) != std::string::npos) return true;
    }
  }
  return false;
}

// The README's lines from the one after "sh scripts/demo.sh" to the socat
// command, without their indentation.
std::string RecipeFromReadme() {
  std::istringstream readme(ReadWholeFile(KorvaSourceDir() + "/README.md"));
  std::vector<std::string> block;
  std::string line;
  while (std::getline(readme, line)) {
    if (line.rfind("    ", 0) != 0) {
      block.clear();
      continue;
    }
    block.push_back(line.substr(4));
    if (line.find("socat TCP-LISTEN") == std::string::npos) continue;
    std::string script;
    bool afterBuild = false;
    for (const std::string& l : block) {
      if (afterBuild) script += l + "\n";
      if (l.rfind("sh scripts/demo.sh", 0) == 0) afterBuild = true;
    }
    return script;
  }
  return "";
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class TelnetCall : public DoorCall {
 protected:
  void MakeBoard() { ASSERT_TRUE(BuildBoard(root.path, {"connect=19200", "logon=09:30", "timelimit=60"})); }
};

// One key selects at the main menu, and what the caller types shows once: the
// door's echo, not the client's.
TEST_F(TelnetCall, DebianTelnetSendsEachKeyAndLeavesTheEchoToTheDoor) {
  if (!TelnetClient::Available()) GTEST_SKIP() << "telnet is not installed";
  MakeBoard();
  TelnetClient client;
  ASSERT_TRUE(client.Connect(line));
  StartOnLine();
  ASSERT_TRUE(Caller().WaitFor("Selection: ", 20000)) << Caller().Received();
  ASSERT_TRUE(Caller().Send("T"));  // no Enter
  ASSERT_TRUE(Caller().WaitFor("Enter Search Text", 10000)) << Caller().Unmatched();
  ASSERT_TRUE(Caller().WaitFor("Quit]: ", 10000));
  ASSERT_TRUE(Caller().Send("qz"));
  ASSERT_TRUE(Caller().WaitFor("qz", 10000)) << Caller().Unmatched();
  Caller().ReadFor(500);  // a second echo would come meanwhile
  EXPECT_EQ(Count(Caller().Unmatched(), "q") + Count(Caller().Unmatched(), "z"), 0) << Caller().Unmatched();
  ASSERT_TRUE(Caller().Send("\r"));
  Answer("Filename(s) to flag:", "\r");
  ASSERT_TRUE(Caller().WaitFor("Selection: "));
  ASSERT_TRUE(Caller().Send("Q"));
  WaitDoor(run, 20000, line.caller.get());
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(Count(Caller().Received(), "qz"), 1) << Caller().Received();
}

// The door offers once, and a refusal ends the matter: no answer to an
// answer, and the call goes on as before.
TEST_F(TelnetCall, ClientThatRefusesEveryOptionStillGetsTheMenu) {
  MakeBoard();
  OpenLine(LineKind::Telnet);
  StartOnLine();
  ASSERT_TRUE(Caller().WaitFor("Selection: ", 20000));
  EXPECT_EQ(Caller().TelnetCommands(), Offer);
  // DONT ECHO, DONT SUPPRESS-GO-AHEAD, WONT BINARY, WONT TERMINAL-TYPE
  ASSERT_TRUE(Caller().SendRaw(std::string("\xFF\xFE\x01\xFF\xFE\x03\xFF\xFC\x00\xFF\xFC\x18", 12)));
  Answer("", "F");
  ASSERT_TRUE(Caller().WaitFor("Volumes on line"));
  Answer("Selection: ", "\r");
  QuitAtTheMenu();
  EXPECT_EQ(Caller().TelnetCommands(), Offer);
}

// The README's socat recipe, copied as written, takes a call from Debian's
// telnet. Its lines run in a folder laid out like the source tree: build/korva
// is the door under test (in place of the build that "sh scripts/demo.sh"
// makes) and tools/ is the source tree's.
TEST(ReadmeRecipe, SocatCallShowsTheMenuToATelnetCaller) {
  if (!TelnetClient::Available()) GTEST_SKIP() << "telnet is not installed";
  if (access("/usr/bin/socat", X_OK) != 0) GTEST_SKIP() << "socat is not installed";
  std::string recipe = RecipeFromReadme();
  ASSERT_NE(recipe.find("socat TCP-LISTEN:2323"), std::string::npos) << recipe;
  // The recipe's port is the README's example: the run listens on a free
  // port the system hands out instead, so runs side by side never meet.
  int port = FreeTcpPort();
  ASSERT_GT(port, 0);
  recipe.replace(recipe.find("TCP-LISTEN:2323"), 15, "TCP-LISTEN:" + std::to_string(port));

  TempFolder tree;
  ASSERT_EQ(mkdir((tree.path + "/build").c_str(), 0755), 0);
  ASSERT_EQ(symlink(KorvaBinary().c_str(), (tree.path + "/build/korva").c_str()), 0);
  std::string tools = std::filesystem::absolute(KorvaSourceDir() + "/tools").string();
  ASSERT_EQ(symlink(tools.c_str(), (tree.path + "/tools").c_str()), 0);
  std::string output = tree.path + "/recipe.out";
  pid_t shell = fork();
  if (shell == 0) {
    if (chdir(tree.path.c_str()) != 0) _exit(126);
    for (const char* name : {"KORVA_CLOCK", "KORVA_CHARSET", "KORVA_COM1", "KORVA_LOCAL_KEYS", "KORVA_SCREEN_DUMP"})
      unsetenv(name);
    int null = open("/dev/null", O_RDONLY);
    int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(null, 0);
    dup2(out, 1);
    dup2(out, 2);
    setsid();
    execl("/bin/sh", "sh", "-c", recipe.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(shell, 0);
  int status = 0;
  bool ended = false;
  for (long long deadline = MonotonicMs() + 60000; !Listening(port) && MonotonicMs() < deadline;) {
    if (waitpid(shell, &status, WNOHANG) == shell) {
      ended = true;
      break;
    }
    usleep(50000);
  }
  ASSERT_FALSE(ended) << ReadWholeFile(output);
  ASSERT_TRUE(Listening(port)) << ReadWholeFile(output);

  TelnetClient client;
  std::unique_ptr<ScriptedCaller> caller;
  ASSERT_TRUE(client.ConnectTo(port, caller));
  EXPECT_TRUE(caller->WaitFor("Selection: ", 30000)) << caller->Received() << ReadWholeFile(output);
  EXPECT_GT(caller->Screen().FindRow("Q)uit"), 0) << caller->Screen().ScreenText();
  ASSERT_TRUE(caller->Send("Q"));
  EXPECT_TRUE(caller->WaitFor("Returning to Korva Demo Board", 30000));
  // socat ends with the call, and the recipe with it.
  for (long long deadline = MonotonicMs() + 30000; !ended && MonotonicMs() < deadline; usleep(50000))
    ended = waitpid(shell, &status, WNOHANG) == shell;
  if (!ended) {
    kill(-shell, SIGKILL);
    waitpid(shell, &status, 0);
  }
  EXPECT_TRUE(ended) << ReadWholeFile(output);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadWholeFile(output);
  EXPECT_EQ(ReadWholeFile(output).find("Sanitizer"), std::string::npos) << ReadWholeFile(output);
}

}  // namespace
