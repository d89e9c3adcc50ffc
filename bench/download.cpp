// Caller side of the download benchmark: times a ZMODEM download received by
// Debian's rz on a socketpair.
//
//   bench_download door fd|telnet FOLDER FILE -- command...
//       runs the command (the door) with one end of a socketpair at
//       descriptor 5, plays a caller who downloads FILE with protocol 1 and
//       runs rz in FOLDER: on the socket itself, or for telnet behind a relay
//       that does the telnet byte layer; then quits. Prints "seconds=S", the
//       time from the door's "Please wait" to rz's end.
//   bench_download bare FOLDER PATH
//       sz PATH to rz in FOLDER on an equal socketpair; prints "seconds=S".
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int HandOverFd = 5;
constexpr unsigned char Iac = 0xFF;

double Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Starts argv with in and out on fd (at descriptor 5 as well for the door);
// standard error goes to the null device.
pid_t Start(const std::vector<std::string>& argv, const std::string& folder, int fd, bool handOver) {
  pid_t pid = fork();
  if (pid == 0) {
    if (!folder.empty() && chdir(folder.c_str()) != 0) _exit(126);
    int null = open("/dev/null", O_RDWR);
    if (handOver) {
      dup2(fd, HandOverFd);
      dup2(null, 0);
      dup2(null, 1);
    } else {
      dup2(fd, 0);
      dup2(fd, 1);
    }
    dup2(null, 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  return pid;
}

int Wait(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    pollfd p{fd, POLLOUT, 0};
    poll(&p, 1, 1000);
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) done += static_cast<size_t>(n);
    else if (n < 0 && errno != EAGAIN && errno != EINTR) return;
  }
}

// Reads the line until text has arrived; false when the door hung up.
bool WaitFor(int fd, std::string& seen, const std::string& text) {
  while (seen.find(text) == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 60000) <= 0) return false;
    char buf[65536];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    seen.append(buf, static_cast<size_t>(n));
  }
  seen.erase(0, seen.find(text) + text.size());
  return true;
}

// rz behind a relay that takes the telnet layer off and puts it on.
int ReceiveThroughTelnet(int line, const std::string& folder, std::string already) {
  int pair[2];
  socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair);
  pid_t rz = Start({"rz"}, folder, pair[1], false);
  close(pair[1]);
  int local = pair[0];
  fcntl(local, F_SETFL, O_NONBLOCK);
  fcntl(line, F_SETFL, O_NONBLOCK);
  bool afterIac = false;
  std::string toRz, toLine;
  // Runs between IAC bytes are copied whole, as a telnet client does.
  auto decode = [&](const char* data, size_t n) {
    size_t i = 0;
    while (i < n) {
      if (afterIac) {
        afterIac = false;
        if (static_cast<unsigned char>(data[i]) == Iac) toRz += data[i];
        i++;
        continue;
      }
      const void* iac = std::memchr(data + i, Iac, n - i);
      size_t end = iac ? static_cast<size_t>(static_cast<const char*>(iac) - data) : n;
      toRz.append(data + i, end - i);
      i = end;
      if (iac) {
        afterIac = true;
        i++;
      }
    }
  };
  toRz = already;
  std::vector<char> buf(65536);
  bool rzClosed = false;
  while (!rzClosed) {
    pollfd p[2] = {{line, static_cast<short>(POLLIN | (toLine.empty() ? 0 : POLLOUT)), 0},
                   {local, static_cast<short>(POLLIN | (toRz.empty() ? 0 : POLLOUT)), 0}};
    poll(p, 2, 1000);
    if (p[0].revents & POLLIN) {
      ssize_t n = read(line, buf.data(), buf.size());
      if (n > 0) decode(buf.data(), static_cast<size_t>(n));
    }
    if (p[1].revents & (POLLIN | POLLHUP)) {
      ssize_t n = read(local, buf.data(), buf.size());
      if (n == 0 || (n < 0 && errno != EAGAIN)) rzClosed = true;
      for (ssize_t i = 0; i < n; i++) {
        toLine += buf[i];
        if (static_cast<unsigned char>(buf[i]) == Iac) toLine += buf[i];
      }
    }
    if (!toRz.empty()) {
      ssize_t n = write(local, toRz.data(), toRz.size());
      if (n > 0) toRz.erase(0, static_cast<size_t>(n));
    }
    if (!toLine.empty()) {
      ssize_t n = write(line, toLine.data(), toLine.size());
      if (n > 0) toLine.erase(0, static_cast<size_t>(n));
    }
  }
  WriteAll(line, toLine);
  close(local);
  return Wait(rz);
}

int DoorRun(bool telnet, const std::string& folder, const std::string& file,
            const std::vector<std::string>& command) {
  int pair[2];
  socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair);
  pid_t door = Start(command, "", pair[1], true);
  close(pair[1]);
  int line = pair[0];
  std::string seen;
  const std::pair<const char*, std::string> script[] = {
      {"Selection: ", "D"},
      {"Filename(s) to Download:", file + "\r"},
      {"Press (Enter) to continue:", "\r"},
      {"Select Your Protocol: ", "1"},
  };
  for (const auto& [text, keys] : script) {
    if (!WaitFor(line, seen, text)) return 1;
    WriteAll(line, keys);
  }
  if (!WaitFor(line, seen, "Please wait ...")) return 1;
  double start = Now();
  int rz;
  if (telnet) {
    rz = ReceiveThroughTelnet(line, folder, seen);
  } else {
    // rz takes the line itself; what arrived with the marker is sz's first
    // invitation, which sz repeats when rz answers.
    pid_t pid = Start({"rz"}, folder, line, false);
    rz = Wait(pid);
  }
  double seconds = Now() - start;
  // rz may have taken the menu that followed the transfer: Q is typed until
  // the door ends (a Q that arrives before the menu is dropped by the door).
  fcntl(line, F_SETFL, 0);
  for (double end = Now() + 60; Now() < end;) {
    WriteAll(line, "Q");
    pollfd p{line, POLLIN, 0};
    if (poll(&p, 1, 500) <= 0) continue;
    char drain[4096];
    if (read(line, drain, sizeof drain) <= 0) break;
  }
  int doorCode = Wait(door);
  std::printf("seconds=%.3f rz=%d door=%d\n", seconds, rz, doorCode);
  return rz == 0 && doorCode == 0 ? 0 : 1;
}

int BareRun(const std::string& folder, const std::string& path) {
  int pair[2];
  socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair);
  double start = Now();
  pid_t sz = Start({"sz", path}, "", pair[0], false);
  pid_t rz = Start({"rz"}, folder, pair[1], false);
  close(pair[0]);
  close(pair[1]);
  int rzCode = Wait(rz);
  double seconds = Now() - start;
  int szCode = Wait(sz);
  std::printf("seconds=%.3f rz=%d sz=%d\n", seconds, rzCode, szCode);
  return rzCode == 0 && szCode == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 3 && args[0] == "bare") return BareRun(args[1], args[2]);
  if (args.size() >= 6 && args[0] == "door" && args[4] == "--")
    return DoorRun(args[1] == "telnet", args[2], args[3],
                   std::vector<std::string>(args.begin() + 5, args.end()));
  std::fprintf(stderr, "usage: bench_download door fd|telnet FOLDER FILE -- command... | bare FOLDER PATH\n");
  return 2;
}
