#include "app/indexsummary.h"

#include <algorithm>
#include <cstring>

#include "app/volindex.h"

namespace {

constexpr size_t NameAt = 1;
constexpr int BucketBits = 11;
// A key: the name's hash above, its volume's number (modulo 2^15) in the
// low 16 bits; the top bit of those marks a name already counted as shared.
constexpr uint64_t VolumeBits = 0x7FFF, Counted = 0x8000, EmptySlot = ~uint64_t{0};
constexpr uint64_t Ones = 0x0101010101010101ULL, Highs = 0x8080808080808080ULL;

// Eight name bytes as compared: ASCII letters upper-cased, blanks (the
// padding of a name read from a wide column) zero, as a short name's are.
uint64_t FoldBytes(uint64_t x) {
  uint64_t low7 = x & ~Highs;
  uint64_t fromA = low7 + Ones * (0x80 - 'a');
  uint64_t pastZ = low7 + Ones * (0x80 - 'z' - 1);
  uint64_t lower = fromA & ~pastZ & ~x & Highs;
  x ^= lower >> 2;
  uint64_t t = x ^ (Ones * ' ');
  uint64_t blank = ~(((t & ~Highs) + ~Highs) | t) & Highs;
  return x & ~((blank >> 7) * 0xFF);
}

uint64_t Mix(uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  x ^= x >> 33;
  return x;
}

uint64_t NameHash(const uint8_t* name) {
  uint64_t low = 0, high = 0;
  std::memcpy(&low, name, 8);
  std::memcpy(&high, name + 8, 4);
  return Mix(FoldBytes(low) ^ Mix(FoldBytes(high) + 0x9e3779b97f4a7c15ULL));
}

// The names of one bucket held by several volumes. A name's keys come in
// the order the volumes were read, so the last volume seen tells.
long SharedInBucket(const std::vector<uint64_t>& keys, std::vector<uint64_t>& table) {
  size_t size = 16;
  while (size < keys.size() * 2) size *= 2;
  table.assign(size, EmptySlot);
  long shared = 0;
  for (uint64_t key : keys) {
    uint64_t name = key >> 16;
    for (size_t slot = name & (size - 1);; slot = (slot + 1) & (size - 1)) {
      uint64_t& held = table[slot];
      if (held == EmptySlot) {
        held = key;
        break;
      }
      if (held >> 16 != name) continue;
      if (!(held & Counted) && (held & VolumeBits) != (key & VolumeBits)) {
        ++shared;
        held |= Counted;
      }
      break;
    }
  }
  return shared;
}

}  // namespace

void TallyRecords(NameTally& tally, const uint8_t* records, size_t count) {
  if (tally.buckets.empty()) tally.buckets.resize(size_t{1} << BucketBits);
  uint64_t volume = static_cast<uint64_t>(tally.volumes) & VolumeBits;
  for (size_t i = 0; i < count; ++i, records += IndexRecordSize) {
    uint64_t hash = NameHash(records + NameAt);
    tally.buckets[hash >> (64 - BucketBits)].push_back((hash & ~uint64_t{0xFFFF}) | volume);
  }
  tally.names += static_cast<long>(count);
}

void TallyNextVolume(NameTally& tally) {
  ++tally.volumes;
}

IndexSummary SummariseTally(NameTally& tally) {
  IndexSummary summary;
  summary.Volumes = tally.volumes;
  summary.Names = tally.names;
  std::vector<uint64_t> table;
  for (const std::vector<uint64_t>& bucket : tally.buckets)
    summary.Shared += SharedInBucket(bucket, table);
  return summary;
}

std::string IndexSummaryText(const IndexSummary& s) {
  return std::to_string(s.Volumes) + " volumes read, " + std::to_string(s.Names) +
         " names indexed, " + std::to_string(s.Shared) + " names held by several volumes";
}
