// Caller side of the remote benchmarks: runs a program with one end of a
// socketpair at descriptor 5 (with --stdout, as its standard output too, for
// a peer such as cat) and plays a caller on the other end, step by step:
//
//   bench_remote_line [--stdout] STEP... -- program [argument...]
//
//   wait=TEXT    read as fast as possible until TEXT has arrived
//   send=KEYS    type KEYS ("\r" stands for Enter, "\e" for Esc)
//   mark         start the clock and the byte count again (the program's
//                start is the first mark)
//   time         print "seconds=S bytes=N": since the mark
//   drain        read until the program closes the line
//   copy=FILE    from here on, also write what arrives to FILE
//   idle=SECONDS stay connected without a key; print "cpu=C switches=W
//                voluntary=V seconds=S received=B": the CPU seconds and
//                context switches (wake-ups) of the program over the wait,
//                and the bytes it sent meanwhile. The step fails when the
//                program ended or closed the line.
//
// Afterwards the caller hangs up and waits for the program; it prints
// "status=N maxrss=KB" (exit status, the program's own peak memory). A
// marker that never comes within 10 minutes, or a line closed before it,
// fails the run (exit status 1).
#include <signal.h>

#include "caller.h"

namespace {

constexpr double MarkerTimeout = 600;

[[noreturn]] void Fail(pid_t pid, const std::string& why) {
  std::fprintf(stderr, "bench_remote_line: %s\n", why.c_str());
  kill(pid, SIGKILL);
  caller::WaitProgram(pid);
  std::exit(1);
}

bool StartsWith(const std::string& text, const char* prefix, std::string& rest) {
  size_t n = std::strlen(prefix);
  if (text.compare(0, n, prefix) != 0) return false;
  rest = text.substr(n);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  int first = 1;
  bool lineOnStdout = false;
  if (first < argc && std::strcmp(argv[first], "--stdout") == 0) {
    lineOnStdout = true;
    first++;
  }
  int dash = first;
  while (dash < argc && std::strcmp(argv[dash], "--") != 0) ++dash;
  if (dash >= argc - 1) {
    std::fprintf(stderr, "usage: %s [--stdout] STEP... -- program [argument...]\n", argv[0]);
    return 2;
  }
  std::vector<std::string> steps(argv + first, argv + dash);
  std::vector<std::string> program(argv + dash + 1, argv + argc);

  int sv[2];
  caller::MakeLine(sv);
  double mark = caller::Now();
  pid_t pid = caller::StartProgram(program, lineOnStdout ? sv[1] : -1, sv[1]);
  close(sv[1]);
  caller::Reader line;
  line.fd = sv[0];
  long long markBytes = 0;

  for (const std::string& step : steps) {
    std::string arg;
    if (StartsWith(step, "wait=", arg)) {
      if (!caller::ReadUntil(line, arg, MarkerTimeout))
        Fail(pid, "\"" + arg + "\" never came" + (line.closed ? " (the line was closed)" : ""));
    } else if (StartsWith(step, "send=", arg)) {
      if (!caller::Send(line, caller::Keys(arg))) Fail(pid, "could not type " + arg);
    } else if (step == "mark") {
      mark = caller::Now();
      markBytes = line.total;
    } else if (step == "time") {
      std::printf("seconds=%.6f bytes=%lld\n", caller::Now() - mark, line.total - markBytes);
    } else if (step == "drain") {
      if (!caller::ReadUntil(line, "", MarkerTimeout)) Fail(pid, "the line stayed open");
    } else if (StartsWith(step, "copy=", arg)) {
      line.copy = std::fopen(arg.c_str(), "wb");
      if (!line.copy) Fail(pid, "cannot write " + arg);
    } else if (StartsWith(step, "idle=", arg)) {
      caller::Usage before = caller::UsageOf(pid);
      double start = caller::Now();
      long long bytes = line.total;
      // What the program sends meanwhile (a door rings an idle caller's bell) is read.
      while (caller::Now() - start < std::atof(arg.c_str()) && !line.closed) {
        pollfd p = {line.fd, POLLIN, 0};
        int wait = static_cast<int>((std::atof(arg.c_str()) - (caller::Now() - start)) * 1000) + 1;
        if (poll(&p, 1, wait) > 0) caller::ReadOnce(line);
      }
      caller::Usage after = caller::UsageOf(pid);
      double seconds = caller::Now() - start;
      if (line.closed || !caller::Running(pid)) Fail(pid, "the program ended during the wait");
      std::printf("cpu=%.6f switches=%lld voluntary=%lld seconds=%.3f received=%lld\n", after.cpu - before.cpu,
                  after.voluntary + after.involuntary - before.voluntary - before.involuntary,
                  after.voluntary - before.voluntary, seconds, line.total - bytes);
    } else {
      Fail(pid, "unknown step " + step);
    }
  }
  if (line.copy) std::fclose(line.copy);
  close(line.fd);
  caller::Ended e = caller::WaitProgram(pid);
  std::printf("status=%d maxrss=%ld\n", WIFEXITED(e.status) ? WEXITSTATUS(e.status) : 128 + WTERMSIG(e.status),
              e.maxRssKb);
  return 0;
}
