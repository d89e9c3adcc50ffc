/*
 * Runs the real door as a child process for end-to-end tests and reads back what it leaves. It
 * finds the binary and source tree, builds a board with a Python fixture script, and forks the
 * door in its folder with extra environment, redirected output and an optional FIFO of keys. It
 * then waits with a deadline and parses the screen dump file. LaunchDoor comes before FinishDoor,
 * and Reap is the only place that records how the child ended and sets pid to -1, which the
 * waiting loops test.
 */
#include "e2e/local_door.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

int64_t NowMs() {
  using namespace std::chrono;
  // A steady clock, so deadlines do not move if the wall clock is changed.
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void SleepMs(int ms) {
  // Splits milliseconds into seconds and nanoseconds, e.g. 1500 gives {1, 500000000}.
  struct timespec t {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&t, nullptr);
}

// Returns true only when waitpid reports this child; with WNOHANG and the child still running it
// returns 0 and nothing changes.
bool Reap(DoorProcess& door, int flags) {
  int status = 0;
  pid_t got = waitpid(door.pid, &status, flags);
  if (got != door.pid) return false;
  if (WIFEXITED(status)) door.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) door.signal = WTERMSIG(status);
  door.pid = -1;
  return true;
}

// Hands the keys to the door through the FIFO once it opens its end.
void FeedKeys(DoorProcess& door, const std::string& fifo, const std::string& keys, int timeoutMs) {
  int64_t end = NowMs() + timeoutMs;
  int fd = -1;
  while (fd < 0 && door.pid > 0 && NowMs() < end) {
    // A non-blocking write-only open of a FIFO fails with ENXIO while no reader has it open, so
    // this polls until the door opens its end; any other error, or the door having exited, ends
    // the feed.
    fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) break;
    if (errno != ENXIO || Reap(door, WNOHANG)) return;
    SleepMs(5);
  }
  if (fd < 0) return;
  size_t done = 0;
  // Non-blocking writes may be partial or fail with EAGAIN when the pipe is full; done advances by
  // what was taken, and the shared deadline bounds the loop.
  while (done < keys.size() && NowMs() < end) {
    ssize_t n = write(fd, keys.data() + done, keys.size() - done);
    if (n > 0) done += static_cast<size_t>(n);
    else if (errno == EAGAIN) SleepMs(5);
    else break;
  }
  // Closing the write end lets the door see end-of-file after the last key.
  close(fd);
}

}  // namespace

std::string KorvaBinary() {
  if (const char* binary = getenv("KORVA_BINARY")) return binary;
  // /proc/self/exe names the test program itself, so the default is the door built beside it.
  return (fs::read_symlink("/proc/self/exe").parent_path() / "korva").string();
}

std::string KorvaSourceDir() {
  if (const char* dir = getenv("KORVA_SOURCE_DIR")) return dir;
  // Three parent_path steps go from this file up through e2e and tests.
  return fs::path(__FILE__).parent_path().parent_path().parent_path().string();
}

TempFolder::TempFolder() {
  std::string pattern = (fs::temp_directory_path() / "korva-local-XXXXXX").string();
  // mkdtemp fills the X's in place; on failure path stays empty, which the destructor and
  // BoardTest::MakeBoard check.
  if (mkdtemp(pattern.data()) != nullptr) path = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ec;
  if (!path.empty()) fs::remove_all(path, ec);
}

bool BuildBoard(const std::string& folder, const std::vector<std::string>& settings) {
  std::string command = "python3 '" + KorvaSourceDir() + "/tools/mkboard.py' '" + folder + "'";
  for (std::string s : settings) {
    // A quote in a value (a name like O'BRIEN) is closed, escaped and reopened.
    for (size_t at = s.find('\''); at != std::string::npos; at = s.find('\'', at + 4)) s.replace(at, 1, "'\\''");
    command += " '" + s + "'";
  }
  return system(command.c_str()) == 0;
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteWholeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool PathExists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

DoorProcess LaunchDoor(const DoorOptions& options) {
  DoorProcess door;
  std::string fifo = options.folder + "/keys.fifo";
  std::vector<std::string> env = options.env;
  if (!options.keys.empty()) {
    // A FIFO left by an earlier run is removed first; if mkfifo fails the returned door keeps pid
    // -1.
    unlink(fifo.c_str());
    if (mkfifo(fifo.c_str(), 0600) != 0) return door;
    env.push_back("KORVA_LOCAL_KEYS=" + fifo);
  }
  std::string out = options.folder + "/door.out";
  door.stderrPath = out;
  std::vector<std::string> argv{KorvaBinary()};
  argv.insert(argv.end(), options.args.begin(), options.args.end());

  pid_t pid = fork();
  if (pid == 0) {
    // Exit codes 120 and 121 in the child mark a failed chdir or exec.
    if (chdir(options.folder.c_str()) != 0) _exit(120);
    // putenv keeps the pointer, which stays valid because these strings live until execv replaces
    // the process.
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    int in = open("/dev/null", O_RDONLY);
    int log = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(log, 1);
    dup2(log, 2);
    // The extra descriptor pairs are applied after 0, 1 and 2, so a pair can replace a standard
    // one.
    for (const auto& [here, there] : options.fds) dup2(here, there);
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(121);
  }
  door.pid = pid;
  // Keys are fed in the parent before returning, so LaunchDoor blocks until they are written or
  // the timeout passes.
  if (pid > 0 && !options.keys.empty()) FeedKeys(door, fifo, options.keys, options.timeoutMs);
  return door;
}

void FinishDoor(DoorProcess& door, int timeoutMs) {
  int64_t end = NowMs() + timeoutMs;
  while (door.pid > 0) {
    if (Reap(door, WNOHANG)) return;
    if (NowMs() >= end) {
      // A blocking reap after SIGKILL leaves no zombie; exitCode is then forced to -1.
      kill(door.pid, SIGKILL);
      Reap(door, 0);
      door.timedOut = true;
      door.exitCode = -1;
      return;
    }
    SleepMs(10);
  }
}

DoorProcess RunDoor(const DoorOptions& options) {
  DoorProcess door = LaunchDoor(options);
  FinishDoor(door, options.timeoutMs);
  return door;
}

ScreenDump ReadScreenDump(const std::string& path) {
  ScreenDump dump;
  std::istringstream in(ReadWholeFile(path));
  std::string line;
  // The dump is 25 text lines of 80 bytes, then 25 lines of 160 hex digits, two per cell; any line
  // of another length stops parsing and leaves valid false.
  for (int i = 0; i < 50 && std::getline(in, line); i++) {
    if (i < 25) {
      if (line.size() != 80) return dump;
      dump.rows.push_back(line);
    } else {
      if (line.size() != 160) return dump;
      std::vector<uint8_t> attrs;
      for (size_t c = 0; c < 160; c += 2)
        attrs.push_back(static_cast<uint8_t>(std::stoi(line.substr(c, 2), nullptr, 16)));
      dump.attrs.push_back(attrs);
    }
  }
  dump.valid = dump.rows.size() == 25 && dump.attrs.size() == 25;
  return dump;
}

std::string ScreenDump::Row(int row) const {
  if (row < 1 || row > static_cast<int>(rows.size())) return "";
  std::string text = rows[row - 1];
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::string ScreenDump::Text(int column, int row, int length) const {
  if (row < 1 || row > static_cast<int>(rows.size()) || column < 1) return "";
  return rows[row - 1].substr(column - 1, length);
}

uint8_t ScreenDump::Attr(int column, int row) const {
  if (row < 1 || row > static_cast<int>(attrs.size()) || column < 1 || column > 80) return 0;
  return attrs[row - 1][column - 1];
}

int ScreenDump::FindRow(const std::string& text) const {
  for (size_t r = 0; r < rows.size(); r++)
    if (rows[r].find(text) != std::string::npos) return static_cast<int>(r) + 1;
  return 0;
}

std::string ScreenDump::All() const {
  std::string text;
  // Goes through Row, so each line has its trailing blanks removed.
  for (size_t r = 0; r < rows.size(); r++) text += Row(static_cast<int>(r) + 1) + "\n";
  return text;
}
