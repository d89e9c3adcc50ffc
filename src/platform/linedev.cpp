#include "platform/linedev.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <linux/sockios.h>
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

#include <libtelnet.h>

#include "platform/sendqueue.h"
#include "platform/signals.h"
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

constexpr uint8_t TelnetIac = 255, TelnetSb = 250, TelnetSe = 240, TelnetWill = 251,
                  TelnetDont = 254, TelnetCompress2 = 86;
// Any option libtelnet has no special handling for.
constexpr uint8_t TelnetPlainOption = 0;

// Follows the telnet command structure of the raw input so that a
// sub-negotiation of COMPRESS2 reaches libtelnet under another option number:
// libtelnet would otherwise inflate everything after it, and the door
// negotiates no compression. The states mirror libtelnet's parser.
class CompressionGuard {
 public:
  void Scan(uint8_t* bytes, size_t size) {
    for (size_t i = 0; i < size; ++i) Step(bytes[i]);
  }

 private:
  void Step(uint8_t& byte) {
    switch (state_) {
      case State::Data: if (byte == TelnetIac) state_ = State::Iac; break;
      case State::Iac: Command(byte); break;
      case State::Option: state_ = State::Data; break;
      case State::SbOption:
        if (byte == TelnetCompress2) byte = TelnetPlainOption;
        state_ = State::SbData;
        break;
      case State::SbData: if (byte == TelnetIac) state_ = State::SbIac; break;
      case State::SbIac:
        if (byte == TelnetSe) state_ = State::Data;
        else if (byte == TelnetIac) state_ = State::SbData;
        else Command(byte);  // a broken sub-negotiation ends; the byte is a command
        break;
    }
  }
  void Command(uint8_t byte) {
    if (byte == TelnetSb) state_ = State::SbOption;
    else if (byte >= TelnetWill && byte <= TelnetDont) state_ = State::Option;
    else state_ = State::Data;
  }

  enum class State { Data, Iac, Option, SbOption, SbData, SbIac } state_ = State::Data;
};

// Telnet data as sent: each 0xFF doubled, the runs between copied whole.
void EncodeTelnetData(const uint8_t* data, size_t size, std::string& out) {
  out.clear();
  out.reserve(size + size / 64 + 2);
  const uint8_t* end = data + size;
  while (data < end) {
    const void* iac = std::memchr(data, TelnetIac, static_cast<size_t>(end - data));
    const uint8_t* stop = iac ? static_cast<const uint8_t*>(iac) + 1 : end;
    out.append(reinterpret_cast<const char*>(data), static_cast<size_t>(stop - data));
    if (iac) out.push_back(static_cast<char>(TelnetIac));
    data = stop;
  }
}

// The options the door takes part in, as every telnet server does: it echoes
// the caller's keys itself (so the client stops echoing and sends each key as
// typed), suppresses go-ahead both ways, and takes binary both ways so a file
// transfer is 8-bit clean. libtelnet answers DO, DONT, WILL and WONT from this
// table and refuses every other option, without answering its own answers.
const telnet_telopt_t TelnetOptions[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

// A telnet session the board has set up: the door offers to echo and to
// suppress go-ahead at once and answers the client's negotiation; 0xFF is
// doubled on output, commands and sub-negotiations are removed from input,
// CR NUL and CR LF read as CR (except while transparent, during a file
// transfer). Output, where only 0xFF changes, is encoded here a run at a
// time; libtelnet's own sends (negotiation) wait in held_ for the line.
class TelnetLine : public FdLine {
 public:
  explicit TelnetLine(int fd) : FdLine(fd, fd, false, false, false) {
    telnet_ = telnet_init(TelnetOptions, OnTelnetEvent, 0, this);
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_ECHO);
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
    SendHeld();
  }
  ~TelnetLine() override { telnet_free(telnet_); }

  bool NeedsRelay() const override { return true; }
  void SetTransparent(bool on) override {
    transparent_ = on;
    afterCr_ = false;
    LimitQueuedOutput(!on);
  }

  size_t Read(uint8_t* buffer, size_t size) override {
    SendHeld();
    if (taken_ == decoded_.size()) {
      decoded_.clear();
      taken_ = 0;
      raw_.resize(size);
      size_t n = FdLine::Read(raw_.data(), size);
      guard_.Scan(raw_.data(), n);
      if (n > 0) telnet_recv(telnet_, reinterpret_cast<const char*>(raw_.data()), n);
      SendHeld();  // the answers to what just came
    }
    // Decoded bytes are handed out from an offset, so taking them in small
    // pieces costs no more than their number.
    size_t n = std::min(size, decoded_.size() - taken_);
    decoded_.copy(reinterpret_cast<char*>(buffer), n, taken_);
    taken_ += n;
    return n;
  }

  size_t Write(const uint8_t* data, size_t size) override {
    if (hungUp_) return size;
    if (!SendHeld()) return 0;
    EncodeTelnetData(data, size, encoded_);
    size_t sent = FdLine::Write(reinterpret_cast<const uint8_t*>(encoded_.data()), encoded_.size());
    if (hungUp_ || sent == encoded_.size()) return size;
    return InputBytesSent(data, size, sent);
  }

 private:
  static void OnTelnetEvent(telnet_t*, telnet_event_t* event, void* self) {
    auto* line = static_cast<TelnetLine*>(self);
    if (event->type == TELNET_EV_DATA) line->TakeData(event->data.buffer, event->data.size);
    if (event->type == TELNET_EV_SEND) line->held_.append(event->data.buffer, event->data.size);
  }

  // How many input bytes the first sent bytes of their encoding stand for; a
  // doubled 0xFF cut in half leaves its second half to go first next time.
  size_t InputBytesSent(const uint8_t* data, size_t size, size_t sent) {
    size_t accepted = 0;
    while (sent > 0) {
      const void* iac = std::memchr(data + accepted, TelnetIac, size - accepted);
      size_t run = iac ? static_cast<size_t>(static_cast<const uint8_t*>(iac) - data) - accepted : size - accepted;
      if (run >= sent) return accepted + sent;
      accepted += run + 1;
      sent -= run;
      if (sent == 1) held_.insert(held_.begin(), static_cast<char>(TelnetIac));
      sent -= std::min<size_t>(sent, 2);
    }
    return accepted;
  }

  void TakeData(const char* bytes, size_t size) {
    if (transparent_) {
      decoded_.append(bytes, size);
      return;
    }
    for (size_t i = 0; i < size; ++i) {
      char c = bytes[i];
      if (afterCr_ && (c == '\0' || c == '\n')) {
        afterCr_ = false;
        continue;
      }
      afterCr_ = c == '\r';
      decoded_.push_back(c);
    }
  }

  // Sends what must go before any more data: the second half of a doubled
  // 0xFF cut off by a full line, then negotiation. False while some is left.
  bool SendHeld() {
    if (held_.empty() || hungUp_) return true;
    size_t sent = FdLine::Write(reinterpret_cast<const uint8_t*>(held_.data()), held_.size());
    held_.erase(0, sent);
    return held_.empty();
  }

  telnet_t* telnet_ = nullptr;
  CompressionGuard guard_;
  std::vector<uint8_t> raw_;
  std::string decoded_;
  size_t taken_ = 0;  // bytes of decoded_ already read
  std::string encoded_;
  std::string held_;
  bool afterCr_ = false;
  bool transparent_ = false;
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
