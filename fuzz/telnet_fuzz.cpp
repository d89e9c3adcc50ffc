// The telnet layer over a real socket pair: after the door's offer, output
// reaches the peer with each 0xFF doubled and nothing else changed, across
// writes the socket takes only in part; input never grows (commands go, CR
// NUL and CR LF become CR), and bytes other than 0xFF, CR and NUL pass
// unchanged; the door answers input only with whole negotiation commands, at
// most one for each IAC that came.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "fuzz_target.h"
#include "platform/linedev.h"

namespace {

std::string PeerReads(int fd) {
  std::string got;
  char buffer[4096];
  pollfd p{fd, POLLIN, 0};
  while (poll(&p, 1, 0) > 0) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, n);
  }
  return got;
}

std::string ReadAll(LineDevice& line) {
  std::string got;
  uint8_t buffer[97];
  while (size_t n = line.Read(buffer, sizeof buffer)) got.append(reinterpret_cast<char*>(buffer), n);
  return got;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in{data, size};
  std::string text = in.Piece() + in.Piece();
  std::string arriving = in.Rest();
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return 0;
  int small = 1;
  setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  {
    auto line = OpenLineDevice("telnet:" + std::to_string(pair[0]));
    FUZZ_CHECK(line != nullptr);
    std::string peer;
    size_t offset = 0;
    for (int rounds = 0; offset < text.size() && rounds < 100000; ++rounds) {
      offset += line->Write(reinterpret_cast<const uint8_t*>(text.data()) + offset, text.size() - offset);
      peer += PeerReads(pair[1]);
    }
    uint8_t none[1];
    line->Read(none, 1);  // a read also sends a held half of a doubled 0xFF
    peer += PeerReads(pair[1]);
    std::string expected = "\xFF\xFB\x01\xFF\xFB\x03";  // WILL ECHO, WILL SUPPRESS-GO-AHEAD
    for (char c : text) expected += c == '\xFF' ? std::string("\xFF\xFF") : std::string(1, c);
    FUZZ_CHECK(peer == expected);

    std::string got;
    for (size_t at = 0; at < arriving.size();) {
      size_t n = std::min<size_t>(arriving.size() - at, 1 + static_cast<uint8_t>(arriving[at]) % 200);
      ssize_t w = write(pair[1], arriving.data() + at, n);
      if (w <= 0) break;
      at += static_cast<size_t>(w);
      got += ReadAll(*line);
    }
    got += ReadAll(*line);
    FUZZ_CHECK(got.size() <= arriving.size());
    // Answers held for a full socket go out at the next read.
    std::string answers, more = PeerReads(pair[1]);
    while (!more.empty()) {
      answers += more;
      line->Read(none, 0);
      more = PeerReads(pair[1]);
    }
    FUZZ_CHECK(answers.size() % 3 == 0);
    for (size_t at = 0; at < answers.size(); at += 3)
      FUZZ_CHECK(answers[at] == '\xFF' && static_cast<uint8_t>(answers[at + 1]) >= 0xFB);
    FUZZ_CHECK(answers.size() / 3 <= static_cast<size_t>(std::count(arriving.begin(), arriving.end(), '\xFF')));
    if (arriving.find_first_of(std::string("\xFF\r\0", 3)) == std::string::npos) FUZZ_CHECK(got == arriving);
  }
  close(pair[0]);
  close(pair[1]);
  return 0;
}
