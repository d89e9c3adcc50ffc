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
      // dup2 onto itself would leave close-on-exec set.
      if (fd == HandOverFd) fcntl(fd, F_SETFD, 0);
      else dup2(fd, HandOverFd);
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

// Bytes on their way to a descriptor, written from the front; more is added
// only once all have gone.
struct Outgoing {
  std::vector<char> bytes;
  size_t from = 0, to = 0;
  explicit Outgoing(size_t capacity) : bytes(capacity) {}
  bool Empty() const { return from == to; }
  // Writes what it can without waiting; false once the descriptor failed.
  bool Send(int fd) {
    ssize_t n = write(fd, bytes.data() + from, to - from);
    if (n < 0) return errno == EAGAIN || errno == EINTR;
    from += static_cast<size_t>(n);
    if (from == to) from = to = 0;
    return true;
  }
};

// rz behind a relay that takes the telnet layer off and puts it on, as a
// caller's telnet client does: runs between 0xFF bytes are copied whole, and
// each wake-up reads and writes only where the poll found something to do.
int ReceiveThroughTelnet(int line, const std::string& folder, const std::string& already) {
  int pair[2];
  socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair);
  pid_t rz = Start({"rz"}, folder, pair[1], false);
  close(pair[1]);
  int local = pair[0];
  fcntl(local, F_SETFL, O_NONBLOCK);
  fcntl(line, F_SETFL, O_NONBLOCK);
  constexpr size_t Block = 256 * 1024;
  Outgoing toRz(Block), toLine(2 * Block);
  bool afterIac = false;
  // Decodes in place: the data only ever shrinks.
  auto decode = [&](size_t n) {
    char* data = toRz.bytes.data();
    size_t in = 0, out = 0;
    while (in < n) {
      if (afterIac) {
        afterIac = false;
        if (static_cast<unsigned char>(data[in]) == Iac) data[out++] = data[in];
        in++;
        continue;
      }
      const void* iac = std::memchr(data + in, Iac, n - in);
      size_t end = iac ? static_cast<size_t>(static_cast<const char*>(iac) - data) : n;
      std::memmove(data + out, data + in, end - in);
      out += end - in;
      in = end;
      if (iac) {
        afterIac = true;
        in++;
      }
    }
    toRz.to = out;
  };
  auto encode = [&](const char* data, size_t n) {
    for (size_t i = 0; i < n; i++) {
      toLine.bytes[toLine.to++] = data[i];
      if (static_cast<unsigned char>(data[i]) == Iac) toLine.bytes[toLine.to++] = data[i];
    }
  };
  // What arrived with the marker (sz's first frame) is whole telnet data.
  std::memcpy(toRz.bytes.data(), already.data(), already.size());
  decode(already.size());
  std::vector<char> buf(Block);
  bool rzClosed = false, lineReadable = true, localReadable = true;
  while (!rzClosed) {
    if (lineReadable && toRz.Empty()) {
      ssize_t n = read(line, toRz.bytes.data(), Block);
      if (n > 0) decode(static_cast<size_t>(n));
    }
    if (!toRz.Empty()) toRz.Send(local);
    if (localReadable && toLine.Empty()) {
      ssize_t n = read(local, buf.data(), buf.size());
      if (n == 0 || (n < 0 && errno != EAGAIN)) rzClosed = true;
      if (n > 0) encode(buf.data(), static_cast<size_t>(n));
    }
    if (!toLine.Empty() && !toLine.Send(line)) break;
    if (rzClosed) break;
    short lineEvents = static_cast<short>((toRz.Empty() ? POLLIN : 0) | (toLine.Empty() ? 0 : POLLOUT));
    short localEvents = static_cast<short>((toLine.Empty() ? POLLIN : 0) | (toRz.Empty() ? 0 : POLLOUT));
    pollfd p[2] = {{line, lineEvents, 0}, {local, localEvents, 0}};
    int woke = poll(p, 2, 1000);
    lineReadable = woke <= 0 || !(lineEvents & POLLIN) || (p[0].revents & (POLLIN | POLLHUP | POLLERR));
    localReadable = woke <= 0 || !(localEvents & POLLIN) || (p[1].revents & (POLLIN | POLLHUP | POLLERR));
  }
  fcntl(line, F_SETFL, 0);
  while (!toLine.Empty() && toLine.Send(line)) {
  }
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
