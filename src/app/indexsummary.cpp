#include "app/indexsummary.h"

#include <algorithm>
#include <cstring>

#include "app/volindex.h"

namespace {

constexpr size_t NameAt = 1;
constexpr int BucketBits = 11;
// A bucket holds each name as the 40 hash bits below its top ones.
constexpr int KeyBytes = 5, KeyShift = 64 - BucketBits - 8 * KeyBytes;
constexpr uint8_t LongStep = 255;
// A key of the counting table: the name's 40 bits above, its volume's number
// (modulo 2^23) in the low 23 bits; bit 63 marks a name counted as shared.
constexpr int VolumeBits = 23;
constexpr uint64_t VolumeMask = (uint64_t{1} << VolumeBits) - 1;
constexpr uint64_t Counted = uint64_t{1} << 63, EmptySlot = ~uint64_t{0};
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

// The names of one bucket held by several volumes. A name's entries come in
// the order the volumes were read, so the last volume seen tells.
long SharedInBucket(const NameBucket& bucket, std::vector<uint64_t>& table) {
  const uint8_t* entries = bucket.bytes.get();
  size_t size = 16;
  while (size < bucket.size / (KeyBytes + 1) * 2) size *= 2;
  table.assign(size, EmptySlot);
  long shared = 0;
  uint64_t volume = 0;
  for (size_t at = 0; at < bucket.size;) {
    uint32_t step = entries[at++];
    if (step == LongStep) {
      std::memcpy(&step, entries + at, sizeof step);
      at += sizeof step;
    }
    volume += step;
    uint64_t name = 0;
    std::memcpy(&name, entries + at, KeyBytes);
    at += KeyBytes;
    uint64_t key = name << VolumeBits | (volume & VolumeMask);
    for (size_t slot = name & (size - 1);; slot = (slot + 1) & (size - 1)) {
      uint64_t& held = table[slot];
      if (held == EmptySlot) {
        held = key;
        break;
      }
      if ((held & ~Counted) >> VolumeBits != name) continue;
      if (!(held & Counted) && (held & VolumeMask) != (key & VolumeMask)) {
        ++shared;
        held |= Counted;
      }
      break;
    }
  }
  return shared;
}

// Room for one more entry, and 3 bytes behind it for an 8-byte store.
void MakeRoom(NameBucket& bucket) {
  constexpr size_t Most = 1 + 4 + KeyBytes + 3;
  if (bucket.size + Most <= bucket.capacity) return;
  // Grown by a quarter rather than doubled: little room stands empty.
  size_t capacity = bucket.capacity + bucket.capacity / 4 + 64 * (KeyBytes + 1);
  auto bytes = std::make_unique_for_overwrite<uint8_t[]>(capacity);
  if (bucket.size > 0) std::memcpy(bytes.get(), bucket.bytes.get(), bucket.size);
  bucket.bytes = std::move(bytes);
  bucket.capacity = capacity;
}

}  // namespace

void TallyRecords(NameTally& tally, const uint8_t* records, size_t count) {
  if (tally.buckets.empty()) tally.buckets.resize(size_t{1} << BucketBits);
  uint32_t volume = static_cast<uint32_t>(tally.volumes);
  for (size_t i = 0; i < count; ++i, records += IndexRecordSize) {
    uint64_t hash = NameHash(records + NameAt);
    NameBucket& bucket = tally.buckets[hash >> (64 - BucketBits)];
    MakeRoom(bucket);
    uint8_t* at = bucket.bytes.get() + bucket.size;
    uint32_t step = volume - bucket.lastVolume;
    bucket.lastVolume = volume;
    uint64_t name = hash >> KeyShift & ((uint64_t{1} << 8 * KeyBytes) - 1);
    size_t length = 1;
    at[0] = static_cast<uint8_t>(step < LongStep ? step : LongStep);
    if (step >= LongStep) {
      std::memcpy(at + 1, &step, sizeof step);
      length += sizeof step;
    }
    // The name's 5 bytes, stored as 8: the bucket has room behind.
    std::memcpy(at + length, &name, sizeof name);
    bucket.size += length + KeyBytes;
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
  for (const NameBucket& bucket : tally.buckets) summary.Shared += SharedInBucket(bucket, table);
  return summary;
}

std::string IndexSummaryText(const IndexSummary& s) {
  return std::to_string(s.Volumes) + " volumes read, " + std::to_string(s.Names) +
         " names indexed, " + std::to_string(s.Shared) + " names held by several volumes";
}
