// The sysop terminal's key decoder: bytes fed whole or in pieces give the
// same keys, and every key is a character or an extended key's scan code.
#include <vector>

#include "fuzz_target.h"
#include "platform/keyboard.h"

namespace {

std::vector<BiosKey> Decode(const std::string& bytes, const std::string& cuts) {
  KeyDecoder decoder;
  std::vector<BiosKey> keys;
  size_t at = 0, cut = 0;
  while (at < bytes.size()) {
    size_t n = cuts.empty() ? bytes.size() : 1 + static_cast<uint8_t>(cuts[cut++ % cuts.size()]) % 16;
    n = std::min(n, bytes.size() - at);
    DecodeTerminalKeys(decoder, bytes.data() + at, n, keys);
    at += n;
  }
  FlushKeyDecoder(decoder, keys);
  return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in{data, size};
  std::string cuts = in.Piece();
  std::string bytes = in.Rest();
  std::vector<BiosKey> whole = Decode(bytes, "");
  for (const BiosKey& key : whole) FUZZ_CHECK(key.ch != 0 || key.scan != 0);
  // Each byte yields at most one key.
  FUZZ_CHECK(whole.size() <= bytes.size());
  FUZZ_CHECK(Decode(bytes, std::string(1, '\0')) == whole);
  if (!cuts.empty()) FUZZ_CHECK(Decode(bytes, cuts) == whole);
  return 0;
}
