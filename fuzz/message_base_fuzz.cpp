// The message base writer on a fuzzed base: one built as the board builds it
// (messages, index, counters) with a fuzzed kind of damage, or fuzzed raw
// bytes; in some inputs another process holds the base's lock for a while.
// What is checked is what keeps messages safe, read with the board's layout
// as written here, not how the writer goes about it:
// - a post that did not go in left the base and the index byte for byte;
// - every message reachable through the index before is reachable after,
//   with the same bytes, and no non-empty index record was written over;
// - the base grows by no more than the new message's blocks, the index by no
//   more than one record, and nothing else in the header changes but the
//   high and active counters (and a stale "LOCKED" mark, taken off);
// - after a post the counters name the new message: its index record lies
//   within the index and points at a whole message holding that number;
// - nothing is written while the other process holds the lock;
// - a sound base that nobody holds takes the post.
#include <errno.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <map>

#include "fuzz_target.h"
#include "msgbase/msgbase.h"

namespace {

constexpr size_t Block = 128;
constexpr size_t HighAt = 0, LowAt = 4, ActiveAt = 8, LockAt = 16;

// The board's four-byte floating-point numbers: three bytes of mantissa with
// the sign in the top bit, then the exponent (0 for zero).
double Mbf(const std::string& bytes, size_t at) {
  if (at + 4 > bytes.size()) return 0;
  auto b = [&](size_t i) { return static_cast<uint8_t>(bytes[at + i]); };
  if (b(3) == 0) return 0;
  double mantissa = ((b(2) | 0x80) << 16) | (b(1) << 8) | b(0);
  double value = std::ldexp(mantissa, b(3) - 152);
  return (b(2) & 0x80) ? -value : value;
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

std::string ReadFile(const char* name) {
  std::string bytes;
  if (FILE* f = std::fopen(name, "rb")) {
    char buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.append(buffer, n);
    std::fclose(f);
  }
  return bytes;
}

bool Empty(const std::string& record) {
  return record.find_first_not_of('\0') == std::string::npos;
}

// The messages a reader finds through the index: for each record that names
// a block, a header there holding the number the record stands for, and all
// its blocks in the file. Position -> the message's blocks.
std::map<size_t, std::string> Reachable(const std::string& base, const std::string& index) {
  std::map<size_t, std::string> found;
  double low = Mbf(base, LowAt);
  for (size_t position = 0; position + 4 <= index.size(); position += 4) {
    double block = Mbf(index, position);
    if (block < 2 || block != std::floor(block) || block > 1e9) continue;
    size_t at = (static_cast<size_t>(block) - 1) * Block;
    if (at + Block > base.size()) continue;
    size_t blocks = 1 + static_cast<uint8_t>(base[at + 9]);
    if (at + blocks * Block > base.size() || Mbf(base, at + 1) != low + position / 4) continue;
    found[position] = base.substr(at, blocks * Block);
  }
  return found;
}

// A base as the board writes one: messages low.. with their index, counters
// that fit, a header of blanks otherwise.
struct BuiltBase {
  std::string base, index;
};

BuiltBase BuildBase(FuzzInput& in) {
  int low = 1 + in.Byte() % 3;
  int messages = in.Byte() % 6;
  BuiltBase b;
  b.base = std::string(Block, ' ');
  for (int i = 0; i < messages; ++i) {
    int textBlocks = in.Byte() % 3;
    std::string header(Block, ' ');
    header.replace(1, 4, MbfBytes(low + i));
    header[9] = static_cast<char>(textBlocks + 1);
    b.index += MbfBytes(static_cast<int32_t>(b.base.size() / Block + 1));
    b.base += header + std::string((textBlocks + 1) * Block, static_cast<char>('a' + i));
  }
  b.base.replace(HighAt, 4, MbfBytes(low + messages - 1));
  b.base.replace(LowAt, 4, MbfBytes(low));
  b.base.replace(ActiveAt, 4, MbfBytes(messages));
  return b;
}

// Damage to a built base; false when it leaves the base sound.
bool Damage(BuiltBase& b, uint8_t kind, FuzzInput& in) {
  switch (kind % 8) {
    case 1:  // counters reset with messages in the base
      b.base.replace(0, 12, std::string(12, '\0'));
      return true;
    case 2:  // a header of 0xFF bytes
      b.base.replace(0, Block, std::string(Block, '\xFF'));
      return true;
    case 3: {  // a high counter from the input, up to 2^31
      int32_t high = 0;
      for (int i = 0; i < 4; ++i) high = (high << 8) | in.Byte();
      b.base.replace(HighAt, 4, MbfBytes(high & 0x7FFFFFFF));
      return true;
    }
    case 4:  // low above high
      b.base.replace(LowAt, 4,
                     MbfBytes(static_cast<int32_t>(Mbf(b.base, HighAt)) + 2 + in.Byte() % 4));
      return true;
    case 5:  // an index cut short, anywhere
      b.index.resize(in.Byte() % (b.index.size() + 1));
      return true;
    case 6: {  // a record where the next message's goes
      std::string record = in.Take(4);
      b.index += record;
      return !Empty(record);
    }
    case 7:  // a board node's mark, left behind
      b.base.replace(LockAt, 6, "LOCKED");
      return false;
    default:
      return false;
  }
}

// A file's bytes for the other process, read with plain system calls into a
// buffer of its own: after a fork only the forking thread runs, and a lock
// another thread held (the allocator's) would never come free.
struct Snapshot {
  char bytes[1 << 16];
  ssize_t size = -1;
};

void Snap(const char* name, Snapshot& snapshot) {
  int fd = open(name, O_RDONLY | O_CLOEXEC);
  snapshot.size = fd < 0 ? -1 : pread(fd, snapshot.bytes, sizeof snapshot.bytes, 0);
  if (fd >= 0) close(fd);
}

bool Same(const Snapshot& a, const Snapshot& b) {
  return a.size == b.size && a.size >= 0 && std::memcmp(a.bytes, b.bytes, a.size) == 0;
}

Snapshot baseHeld, indexHeld, baseLater, indexLater;

// Another process holds the base's header block: it takes the lock, lets the
// post begin, keeps it holdMs of real time and exits with 1 when the base or
// the index changed meanwhile.
pid_t StartHolder(int holdMs) {
  int ready[2];
  if (pipe(ready) != 0) FuzzFail("no pipe", __FILE__, __LINE__);
  pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    int fd = open("MSGS", O_RDWR);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_len = Block;
    int locked;
    do {
      locked = fd < 0 ? -1 : fcntl(fd, F_OFD_SETLKW, &lock);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) _exit(2);
    Snap("MSGS", baseHeld);
    Snap("MSGS.ndx", indexHeld);
    if (write(ready[1], "h", 1) != 1) _exit(2);
    usleep(static_cast<useconds_t>(holdMs) * 1000);
    Snap("MSGS", baseLater);
    Snap("MSGS.ndx", indexLater);
    _exit(Same(baseHeld, baseLater) && Same(indexHeld, indexLater) ? 0 : 1);
  }
  close(ready[1]);
  // libFuzzer's timer signal may cut the waits here short.
  char c;
  ssize_t got;
  do {
    got = pid < 0 ? -1 : read(ready[0], &c, 1);
  } while (got < 0 && errno == EINTR);
  if (got != 1) FuzzFail("no holder", __FILE__, __LINE__);
  close(ready[0]);
  return pid;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in{data, size};
  uint8_t choice = in.Byte();
  bool built = !(choice & 1);
  bool damaged = true;
  std::string messages, index;
  if (built) {
    BuiltBase b = BuildBase(in);
    damaged = Damage(b, choice >> 1, in);
    // What a killed post or a partial write left at the end.
    messages = b.base + in.Piece();
    index = b.index;
  } else {
    // One piece after another: the operands of + have no order of their own.
    messages = in.Take(in.Byte() % 2 ? in.Byte() : Block);
    messages += in.Piece();
    messages += in.Piece();
    index = in.Piece();
  }
  uint8_t contention = in.Byte();
  bool held = contention & 1;
  std::string body;
  std::string piece = in.Rest();
  for (int i = 0; i <= (choice >> 4) % 4; ++i) body += piece;

  StartFuzzDoor();
  WriteFuzzFile("CONF", "\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\nMSGS\r\n");
  WriteFuzzFile("MSGS", messages);
  WriteFuzzFile("MSGS.ndx", index);
  WriteFuzzFile("BODY", body);
  pid_t holder = held ? StartHolder((contention >> 1) % 16) : 0;
  PostResult result;
  try {
    result = PostMessage("CONF", 0, "BODY", "SUBJECT", "JOHN DOE", "ALL", "", ' ', ' ');
  } catch (const FuzzRunTimeError&) {
    // Only a missing conference file or body ends the door, and both are there.
    FuzzFail("a post ended the door", __FILE__, __LINE__);
  }
  if (held) {
    int status = 0;
    pid_t ended;
    do {
      ended = waitpid(holder, &status, 0);
    } while (ended < 0 && errno == EINTR);
    FUZZ_CHECK(ended == holder);
    FUZZ_CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::string messagesAfter = ReadFile("MSGS");
  std::string indexAfter = ReadFile("MSGS.ndx");

  FUZZ_CHECK(result.posted == result.cause.empty());
  FUZZ_CHECK(result.posted || damaged || held);
  if (!result.posted) {
    FUZZ_CHECK(messagesAfter == messages);
    FUZZ_CHECK(indexAfter == index);
    return 0;
  }

  // What was there before is there after.
  FUZZ_CHECK(messages.size() >= Block);
  std::map<size_t, std::string> after = Reachable(messagesAfter, indexAfter);
  for (const auto& [position, bytes] : Reachable(messages, index))
    FUZZ_CHECK(after.count(position) == 1 && after[position] == bytes);
  size_t whole = messages.size() / Block * Block;
  FUZZ_CHECK(messagesAfter.size() >= whole);
  FUZZ_CHECK(messagesAfter.substr(Block, whole - Block) == messages.substr(Block, whole - Block));
  std::string header = messages.substr(0, Block), headerAfter = messagesAfter.substr(0, Block);
  for (size_t i = 0; i < Block; ++i) {
    bool counter = i < 4 || (i >= ActiveAt && i < ActiveAt + 4);
    bool mark = i >= LockAt && i < LockAt + 6;
    FUZZ_CHECK(counter || mark || headerAfter[i] == header[i]);
  }
  std::string markAfter = headerAfter.substr(LockAt, 6);
  FUZZ_CHECK(markAfter == header.substr(LockAt, 6) ||
             (header.substr(LockAt, 6) == "LOCKED" && markAfter == "      "));
  FUZZ_CHECK(indexAfter.size() >= index.size() && indexAfter.size() <= index.size() + 4);
  for (size_t at = 0; at < index.size(); at += 4) {
    std::string record = index.substr(at, 4);
    FUZZ_CHECK(Empty(record) || indexAfter.substr(at, record.size()) == record);
  }

  // The counters name the new message, which is whole and no bigger than it needs.
  double high = Mbf(header, HighAt), highAfter = Mbf(headerAfter, HighAt);
  double lowAfter = Mbf(headerAfter, LowAt);
  FUZZ_CHECK(highAfter > high && highAfter >= lowAfter && lowAfter >= 0);
  size_t position = static_cast<size_t>(highAfter - lowAfter) * 4;
  FUZZ_CHECK(position + 4 <= indexAfter.size());
  FUZZ_CHECK(after.count(position) == 1);
  size_t blocks = after[position].size() / Block;
  FUZZ_CHECK(blocks >= 2 && blocks <= 2 + MaxTextBlocks);
  FUZZ_CHECK(messagesAfter.size() <= messages.size() + blocks * Block);
  FUZZ_CHECK(after[position].substr(after[position].size() - Block) == std::string(Block, ' '));
  return 0;
}
