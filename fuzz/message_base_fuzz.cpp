// The message base writer on a fuzzed body and a fuzzed existing base (header
// block, messages, index), read back with the board's layout as written here:
// after a post the high and active counters are one more, the index record
// for the new number points at a header holding that number with at most 56
// text blocks, everything else is as it was and the lock mark is put back; a
// post that fails leaves the base as it was.
#include <cmath>
#include <cstring>

#include "fuzz_target.h"
#include "msgbase/msgbase.h"

namespace {

constexpr size_t Block = 128;
constexpr size_t HighAt = 0, LowAt = 4, ActiveAt = 8, LockAt = 16;

// The board's four-byte floating-point numbers: three bytes of mantissa with
// the sign in the top bit, then the exponent (0 for zero).
double Mbf(const std::string& bytes, size_t at) {
  auto b = [&](size_t i) { return static_cast<uint8_t>(bytes[at + i]); };
  if (b(3) == 0) return 0;
  double mantissa = ((b(2) | 0x80) << 16) | (b(1) << 8) | b(0);
  double value = std::ldexp(mantissa, b(3) - 152);
  return (b(2) & 0x80) ? -value : value;
}

// A counter as the writer takes it: a value outside the 32-bit range counts 0.
double Counter(const std::string& bytes, size_t at) {
  double value = std::trunc(Mbf(bytes, at));
  return value < -2147483646.0 || value > 2147483647.0 ? 0 : value;
}

std::string MbfBytes(int32_t value) {
  if (value == 0) return std::string(4, '\0');
  uint32_t m = static_cast<uint32_t>(value < 0 ? -int64_t{value} : value);
  int e = 0;
  while ((m >> e) != 0) ++e;
  uint32_t mantissa = e <= 24 ? m << (24 - e) : m >> (e - 24);
  std::string bytes(4, '\0');
  bytes[0] = static_cast<char>(mantissa & 0xFF);
  bytes[1] = static_cast<char>((mantissa >> 8) & 0xFF);
  bytes[2] = static_cast<char>(((mantissa >> 16) & 0x7F) | (value < 0 ? 0x80 : 0));
  bytes[3] = static_cast<char>(128 + e);
  return bytes;
}

// A counter the writer can raise exactly: a whole number well inside range.
bool Exact(double value) { return value == std::floor(value) && std::fabs(value) < (1 << 22); }

std::string ReadFile(const char* name) {
  std::string bytes;
  if (FILE* f = std::fopen(name, "rb")) {
    char buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.append(buffer, n);
    std::fclose(f);
  }
  return bytes;
}

int32_t Word(FuzzInput& in) {
  int32_t high = in.Byte();
  return static_cast<int16_t>((high << 8) | in.Byte());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in{data, size};
  uint8_t choice = in.Byte();
  std::string header = in.Take(choice & 1 ? in.Byte() : Block);
  if (!(choice & 2) && header.size() == Block) {
    // Counters the board would hold: whole numbers.
    header.replace(HighAt, 4, MbfBytes(Word(in)));
    header.replace(LowAt, 4, MbfBytes(Word(in)));
    header.replace(ActiveAt, 4, MbfBytes(Word(in)));
  }
  if ((choice & 4) && header.size() == Block) header.replace(LockAt, 6, "LOCKED");
  std::string messages = header + in.Piece() + in.Piece();
  // The base header is the file's first block, whatever made it up.
  header = messages.substr(0, Block);
  std::string index = in.Piece();
  std::string body;
  std::string piece = in.Rest();
  for (int i = 0; i <= choice >> 4; ++i) body += piece;

  // Counters far apart put the new index record gigabytes into a sparse file,
  // as the layout says; reading that back would time the target out without
  // testing anything more than a record a megabyte in.
  if (header.size() == Block && (Counter(header, HighAt) + 1 - Counter(header, LowAt)) * 4 > (1 << 20)) return 0;

  StartFuzzDoor();
  WriteFuzzFile("CONF", "\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\nMSGS\r\n");
  WriteFuzzFile("MSGS", messages);
  WriteFuzzFile("MSGS.ndx", index);
  WriteFuzzFile("BODY", body);
  bool posted = true;
  try {
    PostMessage("CONF", 0, "BODY", "SUBJECT", "JOHN DOE", "ALL", "", ' ', ' ');
  } catch (const FuzzRunTimeError&) {
    posted = false;
  }
  std::string messagesAfter = ReadFile("MSGS");
  std::string indexAfter = ReadFile("MSGS.ndx");
  // A board node's mark left past the waiting time counts as stale.
  std::string lockAfter = header.size() < Block ? "" : header.substr(LockAt, 6);
  if (lockAfter == "LOCKED") lockAfter = "      ";

  if (!posted) {
    FUZZ_CHECK(indexAfter == index);
    if (messagesAfter != messages) {
      FUZZ_CHECK(messagesAfter.size() == messages.size() && header.size() == Block);
      FUZZ_CHECK(messagesAfter.substr(LockAt, 6) == lockAfter);
      FUZZ_CHECK(messagesAfter.substr(0, LockAt) + messagesAfter.substr(LockAt + 6) ==
                 messages.substr(0, LockAt) + messages.substr(LockAt + 6));
    }
    return 0;
  }

  FUZZ_CHECK(header.size() == Block);
  std::string headerAfter = messagesAfter.substr(0, Block);
  FUZZ_CHECK(headerAfter.substr(LockAt, 6) == lockAfter);
  FUZZ_CHECK(headerAfter.substr(LowAt, 4) == header.substr(LowAt, 4));
  FUZZ_CHECK(headerAfter.substr(12, 4) == header.substr(12, 4));
  FUZZ_CHECK(headerAfter.substr(LockAt + 6) == header.substr(LockAt + 6));
  double high = Mbf(header, HighAt), low = Mbf(header, LowAt), active = Mbf(header, ActiveAt);
  if (!Exact(high) || !Exact(low) || !Exact(active)) return 0;
  double newHigh = Mbf(headerAfter, HighAt);
  FUZZ_CHECK(newHigh == high + 1);
  FUZZ_CHECK(Mbf(headerAfter, ActiveAt) == active + 1);

  size_t blockNumber = messages.size() / Block + 1;
  size_t offset = static_cast<size_t>((newHigh - low) * 4);
  FUZZ_CHECK(indexAfter.size() == std::max(index.size(), offset + 4));
  FUZZ_CHECK(Mbf(indexAfter, offset) == static_cast<double>(blockNumber));
  std::string grown = index.size() > offset ? index : index + std::string(offset - index.size(), '\0');
  FUZZ_CHECK(indexAfter.substr(0, offset) == grown.substr(0, offset));
  FUZZ_CHECK(indexAfter.substr(offset + 4) == (grown.size() > offset + 4 ? grown.substr(offset + 4) : ""));

  size_t at = (blockNumber - 1) * Block;
  FUZZ_CHECK(messagesAfter.substr(Block, at - Block) == messages.substr(Block, at - Block));
  FUZZ_CHECK(messagesAfter.size() >= at + Block);
  std::string message = messagesAfter.substr(at, Block);
  FUZZ_CHECK(Mbf(message, 1) == newHigh);
  uint8_t blocks = static_cast<uint8_t>(message[9]);
  FUZZ_CHECK(blocks >= 1 && blocks <= 1 + MaxTextBlocks);
  FUZZ_CHECK(static_cast<uint8_t>(message[120]) == 0xE1);
  FUZZ_CHECK(messagesAfter.size() == at + (size_t{blocks} + 1) * Block);
  return 0;
}
