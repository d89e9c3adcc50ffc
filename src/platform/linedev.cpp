#include "platform/linedev.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "platform/sendqueue.h"
#include "platform/signals.h"
#include "platform/telnet.h"
#include "platform/wait.h"

namespace {

// Raw mode that leaves speed and character format (c_cflag) as found; the
// driver does its own XON/XOFF, so the kernel's is switched off.
void MakeRaw(termios& mode) {
  mode.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
  mode.c_oflag &= ~OPOST;
  mode.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
}

// One descriptor as the line found it, so it can be put back.
struct FoundDescriptor {
  int fd = -1;
  int flags = 0;
  bool isTty = false;
  termios mode{};

  void Note(int descriptor) {
    fd = descriptor;
    flags = fcntl(fd, F_GETFL);
    isTty = isatty(fd) && tcgetattr(fd, &mode) == 0;
  }
  void Apply() const {
    if (fd < 0) return;
    if (flags != -1) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    if (isTty) {
      termios raw = mode;
      MakeRaw(raw);
      tcsetattr(fd, TCSANOW, &raw);
    }
  }
  void Restore() const {
    if (fd < 0) return;
    if (isTty) tcsetattr(fd, TCSANOW, &mode);
    if (flags != -1) fcntl(fd, F_SETFL, flags);
  }
};

bool IsSocket(int fd) {
  struct stat info;
  return fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode);
}

int64_t SteadyMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// A line over plain descriptors: stdio, an inherited socket or a serial device.
class FdLine : public LineDevice {
 public:
  FdLine(int in, int out, bool stdio, bool serial, bool owned)
      : in_(in), out_(out), stdio_(stdio), serial_(serial), owned_(owned) {
    // Both are noted before either is changed: 0 and 1 are often copies of
    // one descriptor, whose flags must come back as they were.
    found_[0].Note(in_);
    if (out_ != in_) found_[1].Note(out_);
    for (const FoundDescriptor& found : found_) found.Apply();
    if (!serial_) sendQueue_ = LimitSendQueue(out_);
    socket_ = IsSocket(out_);
    termios mode;
    if (tcgetattr(in_, &mode) == 0) clocal_ = (mode.c_cflag & CLOCAL) != 0;
    int bits = 0;
    // A pty has no modem lines: carrier is then only "the peer is there".
    modemLines_ = ioctl(in_, TIOCMGET, &bits) == 0;
  }

  ~FdLine() override {
    RestoreSendQueue(sendQueue_);
    RestoreDescriptors();
    if (owned_) close(in_);
  }

  size_t Read(uint8_t* buffer, size_t size) override {
    if (hungUp_ || size == 0) return 0;
    ssize_t n = read(in_, buffer, size);
    if (n > 0) return static_cast<size_t>(n);
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) hungUp_ = true;
    return 0;
  }

  size_t Write(const uint8_t* data, size_t size) override {
    if (hungUp_ || size == 0) return size;
    // Written in pieces the kernel's queue has room for; a caller who reads
    // as fast as we write makes room again while a piece is going.
    size_t done = 0;
    while (done < size) {
      size_t piece = std::min(size - done, SendQueueRoom(sendQueue_));
      if (piece == 0) break;
      ssize_t n = write(out_, data + done, piece);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
      if (n < 0) {
        hungUp_ = true;
        return size;
      }
      done += static_cast<size_t>(n);
      SendQueueWrote(sendQueue_, static_cast<size_t>(n));
      if (static_cast<size_t>(n) < piece) break;
    }
    return done;
  }

  bool Carrier() override {
    if (hungUp_ || HangUpRequested()) return false;
    if (modemLines_ && !clocal_) return (ModemBits() & TIOCM_CD) != 0;
    return true;
  }

  bool Cts() override { return !modemLines_ || (ModemBits() & TIOCM_CTS) != 0; }

  void SetDtr(bool on) override {
    if (modemLines_) {
      SetModemBit(TIOCM_DTR, on);
    } else if (!on && socket_) {
      // Dropping DTR on a socket is hanging up the connection.
      shutdown(out_, SHUT_RDWR);
      if (in_ != out_) shutdown(in_, SHUT_RDWR);
      hungUp_ = true;
    }
  }

  void SetRts(bool on) override {
    if (modemLines_) SetModemBit(TIOCM_RTS, on);
  }

  int Descriptor() const override { return in_; }
  int OutputDescriptor() const override { return out_; }
  bool IsDoorStdio() const override { return stdio_; }
  bool IsSerialDevice() const override { return serial_; }

  // A transfer relayed through Write has its protocol's own flow control:
  // the kernel's queue is not kept short meanwhile.
  void LimitQueuedOutput(bool limit) {
    if (serial_) return;
    RestoreSendQueue(sendQueue_);
    sendQueue_ = limit ? LimitSendQueue(out_) : SendQueue{};
  }

  void SuspendForChild(bool suspend) override {
    // A child that talks to the caller itself gets the line's full send buffer.
    if (suspend) {
      RestoreSendQueue(sendQueue_);
      RestoreDescriptors();
    } else {
      for (const FoundDescriptor& found : found_) found.Apply();
      if (!serial_) sendQueue_ = LimitSendQueue(out_);
    }
  }

  size_t UnsentOutput() override {
    int unsent = 0;
    struct stat info;
    if (hungUp_ || fstat(out_, &info) != 0) return 0;
    unsigned long request = S_ISSOCK(info.st_mode) ? SIOCOUTQ : S_ISFIFO(info.st_mode) ? FIONREAD : TIOCOUTQ;
    if (ioctl(out_, request, &unsent) != 0 || unsent < 0) return 0;
    return static_cast<size_t>(unsent);
  }

  bool PeerHungUp() override {
    pollfd watch[2] = {{in_, POLLRDHUP, 0}, {out_, 0, 0}};
    if (poll(watch, in_ == out_ ? 1 : 2, 0) <= 0) return false;
    for (const pollfd& p : watch)
      if (p.revents & (POLLHUP | POLLRDHUP | POLLERR)) return true;
    return false;
  }

 protected:
  bool hungUp_ = false;

 private:
  void RestoreDescriptors() {
    found_[1].Restore();
    found_[0].Restore();
  }

  // Modem lines are read at most every few milliseconds: carrier and CTS are
  // asked on every send and poll.
  int ModemBits() {
    int64_t now = SteadyMs();
    if (now - lastModemRead_ >= 5 || now < lastModemRead_) {
      int bits = 0;
      if (ioctl(in_, TIOCMGET, &bits) == 0) modemBits_ = bits;
      lastModemRead_ = now;
    }
    return modemBits_;
  }

  void SetModemBit(int bit, bool on) {
    ioctl(in_, on ? TIOCMBIS : TIOCMBIC, &bit);
    lastModemRead_ = INT64_MIN / 2;
  }

  int in_, out_;
  bool stdio_, serial_, owned_;
  bool socket_ = false;
  bool clocal_ = false;
  bool modemLines_ = false;
  int modemBits_ = 0;
  int64_t lastModemRead_ = INT64_MIN / 2;
  FoundDescriptor found_[2];
  SendQueue sendQueue_;
};

// A telnet session the board has set up: the telnet layer encodes what is
// written and decodes what is read; its own sends (the opening offer, answers
// to negotiation, a cut-off half of a doubled 0xFF) wait for the line and go
// before any more data.
class TelnetLine : public FdLine {
 public:
  explicit TelnetLine(int fd) : FdLine(fd, fd, false, false, false) { SendHeld(); }

  bool NeedsRelay() const override { return true; }
  void SetTransparent(bool on) override {
    telnet_.SetTransparent(on);
    LimitQueuedOutput(!on);
  }

  size_t Read(uint8_t* buffer, size_t size) override {
    SendHeld();
    if (!telnet_.HasDecoded()) {
      raw_.resize(size);
      size_t n = FdLine::Read(raw_.data(), size);
      telnet_.Receive(raw_.data(), n);
      SendHeld();  // the answers to what just came
    }
    return telnet_.TakeDecoded(buffer, size);
  }

  size_t Write(const uint8_t* data, size_t size) override {
    if (hungUp_) return size;
    if (!SendHeld()) return 0;
    const std::string& encoded = telnet_.Encode(data, size);
    size_t sent = FdLine::Write(reinterpret_cast<const uint8_t*>(encoded.data()), encoded.size());
    if (hungUp_ || sent == encoded.size()) return size;
    return telnet_.DataBytesSent(data, size, sent);
  }

 private:
  // Sends what the telnet layer holds; false while some is left.
  bool SendHeld() {
    std::string& held = telnet_.Held();
    if (held.empty() || hungUp_) return true;
    size_t sent = FdLine::Write(reinterpret_cast<const uint8_t*>(held.data()), held.size());
    held.erase(0, sent);
    return held.empty();
  }

  TelnetLayer telnet_;
  std::vector<uint8_t> raw_;
};

// "N" as a descriptor that is open; -1 otherwise.
int ParseDescriptor(const std::string& text) {
  if (text.empty() || text.size() > 9) return -1;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
  }
  int fd = std::stoi(text);
  int flags = fcntl(fd, F_GETFD);
  if (flags == -1) return -1;
  // The board hands the line to the door alone: no program the door starts
  // inherits it.
  fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  return fd;
}

void (*flushHook)() = nullptr;

std::unique_ptr<LineDevice>& CurrentLine() {
  static std::unique_ptr<LineDevice> line;
  return line;
}

}  // namespace

std::unique_ptr<LineDevice> OpenLineDevice(const std::string& kind) {
  if (kind.empty() || kind == "stdio") return std::make_unique<FdLine>(0, 1, true, false, false);
  if (kind.starts_with("fd:")) {
    int fd = ParseDescriptor(kind.substr(3));
    if (fd < 0) return nullptr;
    return std::make_unique<FdLine>(fd, fd, false, false, false);
  }
  if (kind.starts_with("telnet:")) {
    int fd = ParseDescriptor(kind.substr(7));
    if (fd < 0) return nullptr;
    return std::make_unique<TelnetLine>(fd);
  }
  if (kind.starts_with("/")) {
    int fd = open(kind.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    return std::make_unique<FdLine>(fd, fd, false, true, true);
  }
  return nullptr;
}

LineDevice* CallerLine() { return CurrentLine().get(); }

void SetCallerLine(std::unique_ptr<LineDevice> line) {
  if (CurrentLine() && flushHook) flushHook();
  CurrentLine() = std::move(line);
  SetWaitDescriptor(WaitLine, CurrentLine() ? CurrentLine()->Descriptor() : -1);
  SetWaitDescriptor(WaitLineOutput, CurrentLine() ? CurrentLine()->OutputDescriptor() : -1);
}

void SetLineFlushHook(void (*flush)()) { flushHook = flush; }

void ResetCallerLineForTest() {
  CurrentLine().reset();
  SetWaitDescriptor(WaitLine, -1);
  SetWaitDescriptor(WaitLineOutput, -1);
  ClearHangUpRequest();
}
