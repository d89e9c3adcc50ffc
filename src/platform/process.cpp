#include "platform/process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "platform/paths.h"

extern char** environ;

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

}  // namespace

int RunHostProgram(const std::string& program, const std::string& tail, int inFd, int outFd) {
  if (program.empty()) return 2;
  // A bare name is looked up in PATH; anything with a folder or drive is a door path.
  bool searched = program.find_first_of("\\/:") == std::string::npos;
  std::string path = searched ? program : HostPath(program);
  if (!searched && access(path.c_str(), F_OK) != 0) return 2;

  std::vector<std::string> args = Arguments(path, tail);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (inFd >= 0)
    posix_spawn_file_actions_adddup2(&actions, inFd, 0);
  else
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (outFd >= 0)
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
  else
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t child = 0;
  int error = searched ? posix_spawnp(&child, path.c_str(), &actions, &attributes, argv.data(), environ)
                       : posix_spawn(&child, path.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) return error == ENOENT ? 2 : 8;

  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return 0;
}
