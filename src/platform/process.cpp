#include "platform/process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <strings.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "platform/paths.h"

namespace {

bool EndsWithCase(const std::string& text, const char* suffix) {
  size_t n = strlen(suffix);
  return text.size() >= n && strcasecmp(text.c_str() + text.size() - n, suffix) == 0;
}

std::vector<std::string> Arguments(const std::string& program, const std::string& tail) {
  std::vector<std::string> args{program};
  size_t start = tail.find_first_not_of(' ');
  bool shell = !EndsWithCase(program, ".com") && !EndsWithCase(program, ".exe");
  if (shell && start != std::string::npos && tail.size() >= start + 2 && tail[start] == '/' &&
      (tail[start + 1] == 'c' || tail[start + 1] == 'C') &&
      (tail.size() == start + 2 || tail[start + 2] == ' ')) {
    size_t text = tail.find_first_not_of(' ', start + 2);
    args.push_back("-c");
    args.push_back(text == std::string::npos ? "" : tail.substr(text));
    return args;
  }
  std::string word;
  for (char c : tail) {
    if (c == ' ' || c == '\t') {
      if (!word.empty()) args.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) args.push_back(word);
  return args;
}

// The folder of the door's own executable, put first on its children's PATH so
// the programs shipped beside it (the transfer adapter) are found.
std::string ChildSearchPath() {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string path = getenv("PATH") ? getenv("PATH") : "/usr/local/bin:/usr/bin:/bin";
  if (n <= 0) return path;
  std::string exe(self, static_cast<size_t>(n));
  return exe.substr(0, exe.rfind('/')) + ":" + path;
}

// In the forked child: standard streams, default signal handling, exec.
[[noreturn]] void StartChild(char* const argv[], bool searched, const ChildStreams& streams,
                             const std::string& searchPath, int report) {
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &byDefault, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (streams.ownGroup) setpgid(0, 0);
  setenv("PATH", searchPath.c_str(), 1);

  int in = streams.in >= 0 ? streams.in : open("/dev/null", O_RDONLY);
  int out = streams.out >= 0 ? streams.out : open("/dev/null", O_WRONLY);
  int err = streams.err == FollowOutput ? out : streams.err >= 0 ? streams.err : open("/dev/null", O_WRONLY);
  // Copies above the standard numbers first, so no dup2 below overwrites a
  // source that is still needed.
  in = fcntl(in, F_DUPFD_CLOEXEC, 10);
  out = fcntl(out, F_DUPFD_CLOEXEC, 10);
  err = fcntl(err, F_DUPFD_CLOEXEC, 10);
  dup2(out, 1);
  dup2(err, 2);
  dup2(in, 0);
  if (streams.ownStreamsOnly) {
    if (report > 3) close_range(3, static_cast<unsigned>(report) - 1, 0);
    close_range(static_cast<unsigned>(report) + 1, ~0u, 0);
  }
  if (searched)
    execvp(argv[0], argv);
  else
    execv(argv[0], argv);
  int error = errno;
  ssize_t ignored = write(report, &error, sizeof error);
  (void)ignored;
  _exit(127);
}

}  // namespace

int StartHostProgram(const std::string& program, const std::string& tail,
                     const ChildStreams& streams, pid_t& child) {
  child = -1;
  if (program.empty()) return 2;
  // A bare name is looked up in PATH; anything with a folder or drive is a door path.
  bool searched = program.find_first_of("\\/:") == std::string::npos;
  std::string path = searched ? program : HostPath(program);
  if (!searched && access(path.c_str(), F_OK) != 0) return 2;

  std::vector<std::string> args = Arguments(path, tail);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::string searchPath = ChildSearchPath();

  // An exec failure comes back as its errno through a pipe that a successful
  // exec closes.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return 8;
  pid_t started = fork();
  if (started < 0) {
    close(report[0]);
    close(report[1]);
    return 8;
  }
  if (started == 0) StartChild(argv.data(), searched, streams, searchPath, report[1]);
  close(report[1]);
  int error = 0;
  ssize_t got;
  do {
    got = read(report[0], &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  close(report[0]);
  child = started;
  if (got == sizeof error) {
    WaitHostProgram(child);
    child = -1;
    return error == ENOENT ? 2 : 8;
  }
  return 0;
}

int WaitHostProgram(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int RunHostProgram(const std::string& program, const std::string& tail, int inFd, int outFd) {
  pid_t child;
  int result = StartHostProgram(program, tail, ChildStreams{inFd, outFd}, child);
  if (result == 0) WaitHostProgram(child);
  return result;
}

int RunOnOwnStreams(const std::string& program) {
  ChildStreams streams{0, 1};
  streams.ownStreamsOnly = true;
  pid_t child;
  int result = StartHostProgram(program, "", streams, child);
  if (result == 0) WaitHostProgram(child);
  return result;
}

std::string ProgramOnChildPath(const std::string& program) {
  auto executable = [](const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
  };
  if (program.empty()) return "";
  if (program.find_first_of("\\/:") != std::string::npos) {
    std::string path = HostPath(program);
    return executable(path) ? path : "";
  }
  std::string folders = ChildSearchPath();
  size_t start = 0;
  while (start <= folders.size()) {
    size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    std::string folder = folders.substr(start, end - start);
    std::string path = (folder.empty() ? "." : folder) + "/" + program;
    if (executable(path)) return path;
    start = end + 1;
  }
  return "";
}
