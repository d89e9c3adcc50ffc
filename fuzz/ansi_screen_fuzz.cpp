// The ANSI interpreter and the local screen: a stream draws the same screen
// (cells, cursor, attribute) whether it is written whole, byte by byte, or
// in pieces whose sizes come from the input.
#include "fuzz_target.h"
#include "platform/ansi.h"
#include "platform/screen.h"

namespace {

struct Drawn {
  std::string cells;
  int x, y;
  uint8_t attr;
  bool operator==(const Drawn&) const = default;
};

Drawn Draw(const std::string& stream, const std::string& cuts) {
  StartFuzzDoor();
  size_t at = 0, cut = 0;
  while (at < stream.size()) {
    size_t n = cuts.empty() ? stream.size() : 1 + static_cast<uint8_t>(cuts[cut++ % cuts.size()]) % 64;
    n = std::min(n, stream.size() - at);
    AnsiWrite(stream.data() + at, n);
    at += n;
  }
  return Drawn{ScreenDumpText(), ScreenCursorX(), ScreenCursorY(), AnsiAttr()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in{data, size};
  std::string cuts = in.Piece();
  std::string stream = in.Rest();
  Drawn whole = Draw(stream, "");
  FUZZ_CHECK(Draw(stream, std::string(1, '\0')) == whole);
  if (!cuts.empty()) FUZZ_CHECK(Draw(stream, cuts) == whole);
  return 0;
}
