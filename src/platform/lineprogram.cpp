#include "platform/lineprogram.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <vector>

#include "platform/linedev.h"
#include "platform/process.h"

namespace {

constexpr int HangUpGraceMs = 5000;
// How often the line's modem status is looked at while nothing else happens.
constexpr int WatchTickMs = 100;
constexpr size_t RelayBlock = 64 * 1024;

void SetBlocking(int fd, bool blocking) {
  int flags = fcntl(fd, F_GETFL);
  if (flags != -1) fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}

bool CallerGone(LineDevice& line) { return !line.Carrier() || line.PeerHungUp(); }

// The program holds the line; the door only watches for the end of either.
LineProgramRun RunDirect(const std::string& program, const std::string& tail, LineDevice& line) {
  LineProgramRun run;
  line.SuspendForChild(true);
  int in = line.Descriptor(), out = line.OutputDescriptor();
  SetBlocking(in, true);
  SetBlocking(out, true);
  // On the door's controlling terminal (a board's pseudo-terminal as
  // standard I/O) the program's group takes the terminal for the transfer;
  // the door, in the background meanwhile, ignores SIGTTOU.
  ChildStreams streams{in, out, -1, true};
  streams.takeTerminal = IsDoorsForegroundTerminal(in);
  struct sigaction ignore {}, oldTtou {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  if (streams.takeTerminal) sigaction(SIGTTOU, &ignore, &oldTtou);
  pid_t child = -1;
  run.started = StartHostProgram(program, tail, streams, child);
  if (run.started == 0) {
    int ended = ProgramEndDescriptor(child);
    for (;;) {
      if (HostProgramEnded(child, run.exitCode)) break;
      if (CallerGone(line)) {
        run.callerGone = true;
        run.exitCode = EndProgramGroup(child, SIGHUP, HangUpGraceMs);
        break;
      }
      // Input is not asked for: the program reads it. A hang-up shows anyway.
      pollfd watch[3] = {{ended, POLLIN, 0}, {in, POLLRDHUP, 0}, {out, 0, 0}};
      poll(watch, in == out ? 2 : 3, WatchTickMs);
    }
    if (ended >= 0) close(ended);
  }
  if (streams.takeTerminal) {
    TakeTerminalBack(in);
    sigaction(SIGTTOU, &oldTtou, nullptr);
  }
  line.SuspendForChild(false);
  return run;
}

// Bytes on their way: read in at the back, written from the front. More is
// read only once all of it has gone, so nothing is ever moved.
struct Pending {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(RelayBlock);
  size_t from = 0, to = 0;
  size_t Size() const { return to - from; }
  bool Empty() const { return from == to; }
  const uint8_t* Front() const { return bytes.data() + from; }
  void Took(size_t n) {
    from += n;
    if (from == to) from = to = 0;
  }
};

constexpr short HangUpEvents = POLLHUP | POLLRDHUP | POLLERR;

// A program that streams writes in small pieces (lrzsz: one frame of about
// 1 KB at a time). Woken for each, the door and the caller's side cost more
// than the bytes they move, on every piece. So while the program streams, its
// output is let gather this long before it is read; the caller and the
// program's end are still watched meanwhile, and a caller's reply ends the
// wait at once.
constexpr long GatherNs = 200 * 1000;

// The program talks on a socket pair; the door moves its bytes to and from
// the caller through the line's own Read and Write. Each wake-up reads and
// writes only where the poll found something to do: a block costs a poll, a
// read and a write.
LineProgramRun RunRelayed(const std::string& program, const std::string& tail, LineDevice& line) {
  LineProgramRun run;
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return run;
  pid_t child = -1;
  run.started = StartHostProgram(program, tail, ChildStreams{pair[1], pair[1], -1, true}, child);
  close(pair[1]);
  if (run.started != 0) {
    close(pair[0]);
    return run;
  }
  int relay = pair[0];
  SetBlocking(relay, false);
  line.SetTransparent(true);
  int ended = ProgramEndDescriptor(child);
  int lineIn = line.Descriptor(), lineOut = line.OutputDescriptor();
  Pending toProgram, toCaller;
  bool programDone = false;  // the program's end of the pair is closed
  bool exited = false;
  // Before the first poll every source is tried once.
  bool lookForEnd = true, lineReadable = true, relayReadable = true, lineHungUp = false;
  bool streaming = false;  // the last read of the program's output was not empty
  for (;;) {
    if (!exited && lookForEnd) exited = HostProgramEnded(child, run.exitCode);
    if (!line.Carrier() || (lineHungUp && CallerGone(line))) {
      run.callerGone = true;
      if (!exited) run.exitCode = EndProgramGroup(child, SIGHUP, HangUpGraceMs);
      break;
    }
    // Caller to program.
    if (lineReadable && toProgram.Empty()) {
      while (toProgram.to < toProgram.bytes.size()) {
        size_t n = line.Read(toProgram.bytes.data() + toProgram.to, toProgram.bytes.size() - toProgram.to);
        if (n == 0) break;
        toProgram.to += n;
      }
    }
    if (!toProgram.Empty()) {
      ssize_t n = write(relay, toProgram.Front(), toProgram.Size());
      if (n > 0) toProgram.Took(static_cast<size_t>(n));
      else if (n < 0 && errno != EAGAIN && errno != EINTR) toProgram.Took(toProgram.Size());
    }
    // Program to caller: one read takes all the pair holds, up to a block.
    if (relayReadable && !programDone && toCaller.Empty()) {
      ssize_t n = read(relay, toCaller.bytes.data(), toCaller.bytes.size());
      if (n > 0) toCaller.to = static_cast<size_t>(n);
      else if (n == 0 || (errno != EAGAIN && errno != EINTR)) programDone = true;
      streaming = n > 0 && static_cast<size_t>(n) < toCaller.bytes.size();
    }
    if (!toCaller.Empty()) toCaller.Took(line.Write(toCaller.Front(), toCaller.Size()));
    if (programDone && toCaller.Empty()) {
      if (!exited) run.exitCode = WaitHostProgram(child);
      break;
    }

    bool gather = streaming && toCaller.Empty() && toProgram.Empty();
    streaming = false;
    pollfd watch[4];
    nfds_t count = 0;
    // Once the program has ended its descriptor stays readable: no longer watched.
    watch[count++] = {exited ? -1 : ended, POLLIN, 0};
    short relayEvents = static_cast<short>((toProgram.Empty() ? 0 : POLLOUT) |
                                           (!programDone && toCaller.Empty() && !gather ? POLLIN : 0));
    watch[count++] = {relay, relayEvents, 0};
    short inEvents = static_cast<short>(toProgram.Empty() ? POLLIN | POLLRDHUP : POLLRDHUP);
    short outEvents = static_cast<short>(toCaller.Empty() ? 0 : POLLOUT);
    if (lineIn == lineOut) {
      watch[count++] = {lineIn, static_cast<short>(inEvents | outEvents), 0};
    } else {
      watch[count++] = {lineIn, inEvents, 0};
      watch[count++] = {lineOut, outEvents, 0};
    }
    timespec timeout{0, gather ? GatherNs : (exited ? 10 : WatchTickMs) * 1000000L};
    int woke = ppoll(watch, count, &timeout, nullptr);
    // Nothing reported (the tick, or an interrupted poll): every check again.
    // A source not watched for input is tried once it may be read again.
    bool tick = woke <= 0 && !gather;
    lookForEnd = tick || ended < 0 || (watch[0].revents & POLLIN);
    relayReadable = tick || !(relayEvents & POLLIN) || (watch[1].revents & (POLLIN | HangUpEvents));
    lineReadable = tick || !(inEvents & POLLIN) || (watch[2].revents & (POLLIN | HangUpEvents));
    lineHungUp = tick || (watch[2].revents & HangUpEvents) || (count == 4 && (watch[3].revents & HangUpEvents));
  }
  if (ended >= 0) close(ended);
  close(relay);
  line.SetTransparent(false);
  return run;
}

}  // namespace

LineProgramRun RunProgramOnLine(const std::string& program, const std::string& tail,
                                LineDevice& line) {
  return line.NeedsRelay() ? RunRelayed(program, tail, line) : RunDirect(program, tail, line);
}
