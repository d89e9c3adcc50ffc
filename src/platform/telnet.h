// The telnet byte layer of a caller's line that the board set up as a telnet
// session: the options the door takes part in, its opening offer and its
// answers to the client's negotiation (through libtelnet), 0xFF doubled on
// output, commands and sub-negotiations removed from input, and CR NUL and
// CR LF read as CR (except while transparent, during a file transfer). It
// moves no bytes itself: the line device hands it what it read and writes
// what it made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

typedef struct telnet_t telnet_t;

class TelnetLayer {
 public:
  // Offers at once to echo and to suppress go-ahead (see Held).
  TelnetLayer();
  ~TelnetLayer();
  TelnetLayer(const TelnetLayer&) = delete;
  TelnetLayer& operator=(const TelnetLayer&) = delete;

  // Takes bytes read from the line (they may be changed in place): their
  // data waits for TakeDecoded, the answers to their negotiation in Held.
  void Receive(uint8_t* raw, size_t size);
  bool HasDecoded() const { return taken_ < decoded_.size(); }
  // Hands out up to size decoded bytes; 0 when none wait.
  size_t TakeDecoded(uint8_t* buffer, size_t size);

  // Data as sent: each 0xFF doubled, the runs between copied whole.
  const std::string& Encode(const uint8_t* data, size_t size);
  // How many data bytes the first sent bytes of their encoding stand for; a
  // doubled 0xFF cut in half leaves its second half in Held to go first.
  size_t DataBytesSent(const uint8_t* data, size_t size, size_t sent);

  // What must go to the line before any more data: the second half of a
  // doubled 0xFF cut off by a full line, then negotiation. The line device
  // erases what it wrote.
  std::string& Held() { return held_; }

  void SetTransparent(bool on);

 private:
  friend struct TelnetEvents;  // libtelnet's callback, in telnet.cpp
  void TakeData(const char* bytes, size_t size);

  // Follows the telnet command structure of the raw input so that a
  // sub-negotiation of COMPRESS2 reaches libtelnet under another option
  // number: libtelnet would otherwise inflate everything after it, and the
  // door negotiates no compression. The states mirror libtelnet's parser.
  class CompressionGuard {
   public:
    void Scan(uint8_t* bytes, size_t size);

   private:
    void Step(uint8_t& byte);
    void Command(uint8_t byte);
    enum class State { Data, Iac, Option, SbOption, SbData, SbIac } state_ = State::Data;
  };

  telnet_t* telnet_ = nullptr;
  CompressionGuard guard_;
  std::string decoded_;
  size_t taken_ = 0;  // bytes of decoded_ already handed out
  std::string encoded_;
  std::string held_;
  bool afterCr_ = false;
  bool transparent_ = false;
};
