#include "platform/process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <strings.h>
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

// In the forked child: standard streams, default signal handling, exec.
// With ownStreamsOnly every other descriptor (the caller's line among them)
// is closed first.
[[noreturn]] void StartChild(char* const argv[], bool searched, int inFd, int outFd, int report,
                             bool ownStreamsOnly) {
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &byDefault, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);

  int in = inFd >= 0 ? inFd : open("/dev/null", O_RDONLY);
  int out = outFd >= 0 ? outFd : open("/dev/null", O_WRONLY);
  // Output first, so an input descriptor of 1 is not lost.
  int savedIn = in == 1 ? dup(in) : in;
  dup2(out, 1);
  dup2(out, 2);
  dup2(savedIn, 0);
  if (ownStreamsOnly) {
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

int RunProgram(const std::string& program, const std::string& tail, int inFd, int outFd,
               bool ownStreamsOnly) {
  if (program.empty()) return 2;
  // A bare name is looked up in PATH; anything with a folder or drive is a door path.
  bool searched = program.find_first_of("\\/:") == std::string::npos;
  std::string path = searched ? program : HostPath(program);
  if (!searched && access(path.c_str(), F_OK) != 0) return 2;

  std::vector<std::string> args = Arguments(path, tail);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  // An exec failure comes back as its errno through a pipe that a successful
  // exec closes.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return 8;
  pid_t child = fork();
  if (child < 0) {
    close(report[0]);
    close(report[1]);
    return 8;
  }
  if (child == 0) StartChild(argv.data(), searched, inFd, outFd, report[1], ownStreamsOnly);
  close(report[1]);
  int error = 0;
  ssize_t got;
  do {
    got = read(report[0], &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  close(report[0]);

  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (got == sizeof error) return error == ENOENT ? 2 : 8;
  return 0;
}

}  // namespace

int RunHostProgram(const std::string& program, const std::string& tail, int inFd, int outFd) {
  return RunProgram(program, tail, inFd, outFd, false);
}

int RunOnOwnStreams(const std::string& program) { return RunProgram(program, "", 0, 1, true); }
