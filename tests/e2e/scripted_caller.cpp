/*
 * Plays the caller's side of a door session over one descriptor or a pair, such as a pty master or
 * a socket. Outgoing keys go through Write, which polls and drains incoming data while it waits.
 * Incoming bytes go through Take, which strips telnet commands when telnet_ is set, keeps both the
 * raw and the text stream, feeds the screen model, writes back its answers and stamps arrival
 * times. WaitFor searches received_ from matched_ onward and moves matched_ past each hit, so
 * successive waits consume text in order. RunReceiver hands the unconsumed text to a forked
 * program and relays bytes both ways.
 */
#include "e2e/scripted_caller.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

namespace {

// Telnet command bytes: IAC starts a command, SB and SE bracket a subnegotiation, and WILL through
// DONT (0xFB to 0xFE) each take one option byte.
constexpr unsigned char Iac = 0xFF, Sb = 0xFA, Se = 0xF0, Will = 0xFB, Dont = 0xFE;

void SetNonBlocking(int fd) {
  // Without O_NONBLOCK a read or write that cannot proceed would stall the poll loops instead of
  // failing with EAGAIN.
  if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

}  // namespace

// A monotonic clock keeps deadlines unaffected by changes to the wall clock.
long long MonotonicMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

ScriptedCaller::ScriptedCaller(int readFd, int writeFd, bool telnet, int rows)
    : readFd_(readFd), writeFd_(writeFd), telnet_(telnet), rows_(rows), screen_(rows) {
  // A door that has hung up must fail a send, not kill the test program.
  signal(SIGPIPE, SIG_IGN);
  SetNonBlocking(readFd_);
  // One descriptor may serve both directions, so it is set only once here and closed only once in
  // Close.
  if (writeFd_ != readFd_) SetNonBlocking(writeFd_);
}

ScriptedCaller::~ScriptedCaller() { Close(); }

void ScriptedCaller::Close() {
  if (writeFd_ >= 0 && writeFd_ != readFd_) close(writeFd_);
  if (readFd_ >= 0) close(readFd_);
  readFd_ = writeFd_ = -1;
}

bool ScriptedCaller::Send(const std::string& keys, int timeoutMs) {
  if (!telnet_) return Write(keys, timeoutMs);
  std::string escaped;
  for (char c : keys) {
    escaped += c;
    // A data byte 0xFF is doubled so the door reads it as data, e.g. "a\xFF" goes out as
    // "a\xFF\xFF". SendRaw skips this so command sequences can be sent as written.
    if (static_cast<unsigned char>(c) == Iac) escaped += c;
  }
  return Write(escaped, timeoutMs);
}

bool ScriptedCaller::SendRaw(const std::string& bytes, int timeoutMs) {
  return Write(bytes, timeoutMs);
}

bool ScriptedCaller::Write(const std::string& bytes, int timeoutMs) {
  if (writeFd_ < 0) return false;
  long long deadline = MonotonicMs() + timeoutMs;
  size_t done = 0;
  while (done < bytes.size()) {
    long long left = deadline - MonotonicMs();
    if (left <= 0) return false;
    pollfd fds[2] = {{writeFd_, POLLOUT, 0}, {readFd_, POLLIN, 0}};
    // Input is drained while waiting, because a door blocked writing to us might never read our
    // keys. Each wait is capped at 100 ms so the deadline is rechecked.
    int n = poll(fds, readFd_ >= 0 && !eof_ ? 2 : 1, static_cast<int>(std::min(left, 100LL)));
    if (n < 0 && errno != EINTR) return false;
    if (n <= 0) continue;
    if (fds[1].revents) ReadOnce(0);
    if (fds[0].revents & (POLLERR | POLLNVAL)) return false;
    if (fds[0].revents & POLLOUT) {
      ssize_t w = write(writeFd_, bytes.data() + done, bytes.size() - done);
      if (w > 0) done += static_cast<size_t>(w);
      else if (w < 0 && errno != EAGAIN && errno != EINTR) return false;
    } else if (fds[0].revents & POLLHUP) {
      // The line hung up without becoming writable, so the remaining bytes can never go out.
      return false;
    }
  }
  return true;
}

// Waits up to ms for input and reads at most `most` bytes, capped at the buffer size. It returns
// true only when bytes were taken.
bool ScriptedCaller::ReadOnce(int ms, size_t most) {
  if (readFd_ < 0 || eof_) return false;
  pollfd fd = {readFd_, POLLIN, 0};
  if (poll(&fd, 1, ms) <= 0) return false;
  char buf[65536];
  ssize_t n = read(readFd_, buf, std::min(most, sizeof buf));
  if (n > 0) {
    Take(buf, static_cast<size_t>(n));
    return true;
  }
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return false;
  // A pty master reads EIO while no one has the slave open: before the door
  // has opened it that is no hang-up yet.
  if (n < 0 && errno == EIO && raw_.empty()) {
    // Pausing keeps callers that retry at once from spinning.
    usleep(10000);
    return false;
  }
  eof_ = true;  // end of file, or EIO once the door has closed the pty
  return false;
}

// The telnet state in tn_ persists across calls, so a command split between two reads still
// parses. For example, "A\xFF\xFB\x01B" yields the text "AB" and adds "\xFF\xFB\x01" to commands_.
void ScriptedCaller::Take(const char* data, size_t n) {
  raw_.append(data, n);
  std::string text;
  if (!telnet_) {
    text.assign(data, n);
  } else {
    for (size_t i = 0; i < n; ++i) {
      unsigned char c = static_cast<unsigned char>(data[i]);
      switch (tn_) {
        case Tn::Data:
          if (c == Iac) tn_ = Tn::Iac;
          else text += static_cast<char>(c);
          break;
        case Tn::Iac:
          if (c == Iac) {
            text += static_cast<char>(c);
            tn_ = Tn::Data;
            break;
          }
          commands_ += static_cast<char>(Iac);
          commands_ += static_cast<char>(c);
          // After IAC, SB opens a subnegotiation that runs until IAC SE. WILL through DONT expect
          // one option byte, and any other command is two bytes long.
          tn_ = c == Sb ? Tn::Sub : (c >= Will && c <= Dont) ? Tn::Option : Tn::Data;
          break;
        case Tn::Option:
          commands_ += static_cast<char>(c);
          tn_ = Tn::Data;
          break;
        case Tn::Sub:
          commands_ += static_cast<char>(c);
          if (c == Iac) tn_ = Tn::SubIac;
          break;
        case Tn::SubIac:
          commands_ += static_cast<char>(c);
          // Inside a subnegotiation, IAC followed by anything but SE stays in the subnegotiation.
          tn_ = c == Se ? Tn::Data : Tn::Sub;
          break;
      }
    }
  }
  received_ += text;
  screen_.Feed(text);
  // A terminal's answers are a few bytes: the line has room for them.
  std::string answers = screen_.TakeAnswers();
  if (!answers.empty() && writeFd_ >= 0) {
    ssize_t written = write(writeFd_, answers.data(), answers.size());
    (void)written;
  }
  // Each entry pairs the length of received_ after a chunk with the time it arrived, so the
  // offsets ascend.
  if (!text.empty()) arrivals_.push_back({received_.size(), MonotonicMs()});
}

void ScriptedCaller::UseTerminal(TerminalKind kind, bool answersCursorReports) {
  // A fresh terminal replaces the old one and drops its screen state.
  screen_ = CallerTerminal(rows_, kind);
  screen_.AnswerCursorReports(answersCursorReports);
}

// Finds the first chunk whose end offset exceeds offset, which is the chunk holding that byte.
// With {(5,100),(9,140)}, offset 4 gives 100, offset 5 gives 140 and offset 9 gives -1.
long long ScriptedCaller::ArrivalMs(size_t offset) const {
  auto it = std::upper_bound(arrivals_.begin(), arrivals_.end(), offset,
                             [](size_t o, const auto& a) { return o < a.first; });
  return it == arrivals_.end() ? -1 : it->second;
}

void ScriptedCaller::ReadAvailable() {
  while (ReadOnce(0)) {
  }
}

// Counts raw bytes, including telnet commands.
size_t ScriptedCaller::ReadUpTo(size_t most, int ms) {
  size_t before = raw_.size();
  ReadOnce(ms, most);
  return raw_.size() - before;
}

void ScriptedCaller::ReadFor(int ms) {
  long long deadline = MonotonicMs() + ms;
  for (long long left = ms; left > 0 && Reading(); left = deadline - MonotonicMs())
    ReadOnce(static_cast<int>(left));
}

// Once time is up or reading stops, one last drain and search still finds text that is already
// buffered. Each read waits at most 200 ms.
bool ScriptedCaller::WaitFor(const std::string& text, int timeoutMs) {
  long long deadline = MonotonicMs() + timeoutMs;
  for (;;) {
    size_t at = received_.find(text, matched_);
    if (at != std::string::npos) {
      matched_ = at + text.size();
      return true;
    }
    long long left = deadline - MonotonicMs();
    if (left <= 0 || !Reading()) {
      ReadAvailable();
      at = received_.find(text, matched_);
      if (at == std::string::npos) return false;
      matched_ = at + text.size();
      return true;
    }
    ReadOnce(static_cast<int>(std::min(left, 200LL)));
  }
}

bool ScriptedCaller::WaitForHangUp(int timeoutMs) {
  ReadFor(timeoutMs);
  // True only if end of input was seen within the timeout.
  return eof_;
}

namespace {

// The child runs in folder with the socket as stdin and stdout and stderr discarded. SIGPIPE is
// restored because an ignored disposition survives exec. It exits 126 if chdir fails and 127 if
// exec fails.
pid_t StartReceiver(const std::vector<std::string>& argv, const std::string& folder, int fd) {
  std::vector<std::string> args = argv;
  std::vector<char*> pointers;
  for (std::string& a : args) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    if (chdir(folder.c_str()) != 0) _exit(126);
    dup2(fd, 0);
    dup2(fd, 1);
    dup2(null, 2);
    signal(SIGPIPE, SIG_DFL);
    execvp(pointers[0], pointers.data());
    _exit(127);
  }
  return pid;
}

// Writes what it can without waiting; the rest stays in pending.
void WriteSome(int fd, std::string& pending) {
  if (pending.empty() || fd < 0) return;
  ssize_t n = write(fd, pending.data(), pending.size());
  if (n > 0) pending.erase(0, static_cast<size_t>(n));
}

}  // namespace

// Returns the receiver's exit code. It returns -1 if the socketpair fails, the deadline passes or
// the receiver dies by a signal. It returns -2 once hangUpAfter raw bytes (0 disables this) have
// come from the door; the line is then closed and the receiver killed. Bytes sent to the door are
// IAC-escaped in telnet mode.
int ScriptedCaller::RunReceiver(const std::vector<std::string>& argv, const std::string& folder,
                                int timeoutMs, size_t hangUpAfter) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return -1;
  pid_t receiver = StartReceiver(argv, folder, pair[1]);
  // With the parent's copy closed, a read on local returns 0 once the receiver's copies are gone.
  close(pair[1]);
  int local = pair[0];
  SetNonBlocking(local);
  // Text already received but not yet consumed by WaitFor goes to the receiver first.
  std::string toReceiver = received_.substr(matched_), toDoor;
  size_t arrived = 0;
  long long deadline = MonotonicMs() + timeoutMs;
  int status = 0;
  bool ended = false, receiverClosed = false;
  // After the receiver exits, the loop keeps relaying until its socket closes or the deadline
  // passes, so its last output reaches the door.
  while (!ended || (!receiverClosed && MonotonicMs() < deadline)) {
    if (!ended && waitpid(receiver, &status, WNOHANG) == receiver) ended = true;
    if (MonotonicMs() >= deadline) break;
    pollfd fds[3] = {{Reading() ? readFd_ : -1, POLLIN, 0},
                     {receiverClosed ? -1 : local, static_cast<short>(POLLIN | (toReceiver.empty() ? 0 : POLLOUT)), 0},
                     {toDoor.empty() ? -1 : writeFd_, POLLOUT, 0}};
    // The 20 ms poll lets waitpid and the deadline be checked often. Entries with fd -1 are
    // ignored.
    poll(fds, 3, 20);
    if (fds[0].revents) {
      size_t before = received_.size();
      size_t rawBefore = raw_.size();
      ReadOnce(0);
      arrived += raw_.size() - rawBefore;
      toReceiver += received_.substr(before);
      if (hangUpAfter > 0 && arrived >= hangUpAfter) {
        Close();
        kill(receiver, SIGKILL);
        if (!ended) waitpid(receiver, &status, 0);
        close(local);
        return -2;
      }
    }
    if (fds[1].revents & POLLIN) {
      char buf[65536];
      ssize_t n = read(local, buf, sizeof buf);
      if (n <= 0) receiverClosed = true;
      for (ssize_t i = 0; i < n; ++i) {
        toDoor += buf[i];
        if (telnet_ && static_cast<unsigned char>(buf[i]) == Iac) toDoor += buf[i];
      }
    } else if (fds[1].revents & (POLLHUP | POLLERR)) {
      receiverClosed = true;
    }
    WriteSome(local, toReceiver);
    WriteSome(writeFd_, toDoor);
  }
  // Output still pending for the door gets up to two more seconds to go out.
  if (!toDoor.empty()) Write(toDoor, 2000);
  close(local);
  if (!ended) {
    kill(receiver, SIGKILL);
    waitpid(receiver, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
