#include "kit/doorlog.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kit/door_state.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "support/strings.h"

namespace {

// Off until a start names the file: the programs beside the door (the tape
// and catalogue programs) share this code and keep no log.
std::string logPath;
long logLimit = DoorLogDefaultLimit;
std::string earlyNode, earlyCaller;

std::string Stamp() {
  ClockTime t = ClockNow();
  return std::to_string(t.year) + "-" + TwoDigits(t.month) + "-" + TwoDigits(t.day) + " " +
         TwoDigits(t.hour) + ":" + TwoDigits(t.minute) + ":" + TwoDigits(t.second);
}

std::string Trimmed(std::string text) {
  TrimLeft(text);
  TrimRight(text);
  return text;
}

std::string Who() {
  std::string node = Trimmed(door.Board.NodeNumber);
  std::string caller = Trimmed(door.FullName);
  if (node.empty()) node = earlyNode;
  if (caller.empty()) caller = earlyCaller;
  return "node " + (node.empty() ? std::string("-") : node) + " [" + caller + "]";
}

// Past the limit the file becomes NAME.1 (replacing the older one) and a new
// file is begun. Only while the name still stands for the file just written:
// a node that finds another node has rotated it first leaves NAME.1 alone.
void RotateIfFull(int fd, const std::string& host) {
  struct stat written, named;
  if (logLimit <= 0 || fstat(fd, &written) != 0 || written.st_size < logLimit) return;
  if (lstat(host.c_str(), &named) != 0 || named.st_ino != written.st_ino ||
      named.st_dev != written.st_dev)
    return;
  rename(host.c_str(), (host + ".1").c_str());
}

}  // namespace

void SetDoorLog(const std::string& path, long limitBytes) {
  logPath = path;
  logLimit = limitBytes;
}

const std::string& DoorLogPath() {
  return logPath;
}

void SetDoorLogCaller(const std::string& node, const std::string& caller) {
  earlyNode = node;
  earlyCaller = caller;
}

void DoorLog(const std::string& text) {
  if (logPath.empty()) return;
  std::string line = Stamp() + " " + Who() + " " + text;
  for (char& c : line)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  line += '\n';
  std::string host = HostPath(logPath);
  int fd = open(host.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return;
  ssize_t written = write(fd, line.data(), line.size());
  (void)written;
  RotateIfFull(fd, host);
  close(fd);
}
