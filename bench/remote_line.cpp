// Caller side of the remote benchmarks: runs a command with one end of a
// socketpair at descriptor 5 and plays a caller on the other end.
//
//   bench_remote_line drain [MARKER] -- command...   read as fast as possible
//       until MARKER has arrived (or until the command closes the line);
//       prints "seconds=S bytes=N"
//   bench_remote_line idle MARKER SECONDS -- command...   wait for MARKER, then
//       stay connected without a key for SECONDS; prints "cpu=C" (the CPU
//       seconds the command used during that wait)
//
// The command ends when the caller hangs up afterwards.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int HandOverFd = 5;

double Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  long long ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i)
    if (i == 14 || i == 15) ticks += std::stoll(field);
  return static_cast<double>(ticks) / sysconf(_SC_CLK_TCK);
}

pid_t StartCommand(char** argv, int doorEnd) {
  pid_t pid = fork();
  if (pid == 0) {
    // The command gets no terminal: a door would take one for the sysop's.
    int null = open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2; ++fd) dup2(null, fd);
    dup2(doorEnd, HandOverFd);
    if (doorEnd != HandOverFd) close(doorEnd);
    execvp(argv[0], argv);
    _exit(127);
  }
  close(doorEnd);
  return pid;
}

// Reads until the marker has arrived (empty marker: until end of file), at
// most timeout seconds. Returns the bytes read, or -1 at the deadline.
long long ReadUntil(int fd, const std::string& marker, double timeout) {
  std::vector<char> buf(1 << 20);
  std::string tail;
  long long total = 0;
  double deadline = Now() + timeout;
  for (;;) {
    pollfd p = {fd, POLLIN, 0};
    if (Now() > deadline) return -1;
    if (poll(&p, 1, 1000) <= 0) continue;
    ssize_t n = read(fd, buf.data(), buf.size());
    if (n <= 0) return marker.empty() ? total : -1;
    total += n;
    if (marker.empty()) continue;
    // Only the end of the stream can hold the marker for the first time.
    size_t keep = std::min<size_t>(n, 1 << 16);
    tail.append(buf.data() + n - keep, keep);
    if (tail.find(marker) != std::string::npos) return total;
    if (tail.size() > marker.size()) tail.erase(0, tail.size() - marker.size());
  }
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  int dash = 1;
  while (dash < argc && std::strcmp(argv[dash], "--") != 0) ++dash;
  if (argc < 3 || dash >= argc - 1) {
    std::fprintf(stderr, "usage: %s drain [MARKER] -- command... | idle MARKER SECONDS -- command...\n",
                 argv[0]);
    return 2;
  }
  std::string mode = argv[1];
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return 2;
  fcntl(sv[0], F_SETFD, FD_CLOEXEC);

  int status = 1;
  if (mode == "drain") {
    std::string marker = dash > 2 ? argv[2] : "";
    double start = Now();
    pid_t pid = StartCommand(argv + dash + 1, sv[1]);
    long long bytes = ReadUntil(sv[0], marker, 600);
    double seconds = Now() - start;
    close(sv[0]);
    waitpid(pid, &status, 0);
    if (bytes < 0) {
      std::fprintf(stderr, "the marker never came\n");
      return 1;
    }
    std::printf("seconds=%.6f bytes=%lld\n", seconds, bytes);
  } else if (mode == "idle" && dash == 4) {
    pid_t pid = StartCommand(argv + dash + 1, sv[1]);
    if (ReadUntil(sv[0], argv[2], 120) < 0) {
      std::fprintf(stderr, "the prompt never came\n");
      kill(pid, SIGKILL);
      return 1;
    }
    double before = CpuSeconds(pid);
    sleep(static_cast<unsigned>(std::atoi(argv[3])));
    double after = CpuSeconds(pid);
    close(sv[0]);
    waitpid(pid, &status, 0);
    std::printf("cpu=%.3f\n", after - before);
  } else {
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
  }
  return 0;
}
