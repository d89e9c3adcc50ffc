#include "platform/telnet.h"

#include <libtelnet.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr uint8_t TelnetIac = 255, TelnetSb = 250, TelnetSe = 240, TelnetWill = 251,
                  TelnetDont = 254, TelnetCompress2 = 86;
// Any option libtelnet has no special handling for.
constexpr uint8_t TelnetPlainOption = 0;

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

}  // namespace

struct TelnetEvents {
  static void On(telnet_t*, telnet_event_t* event, void* self) {
    auto* layer = static_cast<TelnetLayer*>(self);
    if (event->type == TELNET_EV_DATA) layer->TakeData(event->data.buffer, event->data.size);
    if (event->type == TELNET_EV_SEND) layer->held_.append(event->data.buffer, event->data.size);
  }
};

TelnetLayer::TelnetLayer() {
  telnet_ = telnet_init(TelnetOptions, TelnetEvents::On, 0, this);
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_ECHO);
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
}

TelnetLayer::~TelnetLayer() {
  telnet_free(telnet_);
}

void TelnetLayer::Receive(uint8_t* raw, size_t size) {
  if (taken_ == decoded_.size()) {
    decoded_.clear();
    taken_ = 0;
  }
  guard_.Scan(raw, size);
  if (size > 0) telnet_recv(telnet_, reinterpret_cast<const char*>(raw), size);
}

size_t TelnetLayer::TakeDecoded(uint8_t* buffer, size_t size) {
  // Decoded bytes are handed out from an offset, so taking them in small
  // pieces costs no more than their number.
  size_t n = std::min(size, decoded_.size() - taken_);
  decoded_.copy(reinterpret_cast<char*>(buffer), n, taken_);
  taken_ += n;
  return n;
}

const std::string& TelnetLayer::Encode(const uint8_t* data, size_t size) {
  encoded_.clear();
  encoded_.reserve(size + size / 64 + 2);
  const uint8_t* end = data + size;
  while (data < end) {
    const void* iac = std::memchr(data, TelnetIac, static_cast<size_t>(end - data));
    const uint8_t* stop = iac ? static_cast<const uint8_t*>(iac) + 1 : end;
    encoded_.append(reinterpret_cast<const char*>(data), static_cast<size_t>(stop - data));
    if (iac) encoded_.push_back(static_cast<char>(TelnetIac));
    data = stop;
  }
  return encoded_;
}

size_t TelnetLayer::DataBytesSent(const uint8_t* data, size_t size, size_t sent) {
  size_t accepted = 0;
  while (sent > 0) {
    const void* iac = std::memchr(data + accepted, TelnetIac, size - accepted);
    size_t run = iac ? static_cast<size_t>(static_cast<const uint8_t*>(iac) - data) - accepted
                     : size - accepted;
    if (run >= sent) return accepted + sent;
    accepted += run + 1;
    sent -= run;
    if (sent == 1) held_.insert(held_.begin(), static_cast<char>(TelnetIac));
    sent -= std::min<size_t>(sent, 2);
  }
  return accepted;
}

void TelnetLayer::SetTransparent(bool on) {
  transparent_ = on;
  afterCr_ = false;
}

void TelnetLayer::TakeData(const char* bytes, size_t size) {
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

void TelnetLayer::CompressionGuard::Scan(uint8_t* bytes, size_t size) {
  for (size_t i = 0; i < size; ++i) Step(bytes[i]);
}

void TelnetLayer::CompressionGuard::Step(uint8_t& byte) {
  switch (state_) {
    case State::Data:
      if (byte == TelnetIac) state_ = State::Iac;
      break;
    case State::Iac:
      Command(byte);
      break;
    case State::Option:
      state_ = State::Data;
      break;
    case State::SbOption:
      if (byte == TelnetCompress2) byte = TelnetPlainOption;
      state_ = State::SbData;
      break;
    case State::SbData:
      if (byte == TelnetIac) state_ = State::SbIac;
      break;
    case State::SbIac:
      if (byte == TelnetSe)
        state_ = State::Data;
      else if (byte == TelnetIac)
        state_ = State::SbData;
      else
        Command(byte);  // a broken sub-negotiation ends; the byte is a command
      break;
  }
}

void TelnetLayer::CompressionGuard::Command(uint8_t byte) {
  if (byte == TelnetSb)
    state_ = State::SbOption;
  else if (byte >= TelnetWill && byte <= TelnetDont)
    state_ = State::Option;
  else
    state_ = State::Data;
}
