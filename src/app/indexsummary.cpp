#include "app/indexsummary.h"

#include <cstring>

#include "app/volindex.h"

namespace {

constexpr size_t NameAt = 1, NameSize = 12;

// Name bytes as compared: letters upper-cased, blanks (the padding of a name
// read from a wide column) as the zero bytes of a short name.
struct NameBytes {
  uint8_t map[256];
  constexpr NameBytes() : map() {
    for (int c = 0; c < 256; ++c)
      map[c] = static_cast<uint8_t>(c >= 'a' && c <= 'z' ? c - 32 : c == ' ' ? 0 : c);
  }
};
constexpr NameBytes Fold;

uint64_t Mix(uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  x ^= x >> 33;
  return x;
}

uint64_t NameHash(const uint8_t* name) {
  uint8_t folded[16] = {};
  for (size_t i = 0; i < NameSize; ++i) folded[i] = Fold.map[name[i]];
  uint64_t low, high;
  std::memcpy(&low, folded, 8);
  std::memcpy(&high, folded + 8, 8);
  return Mix(low ^ Mix(high + 0x9e3779b97f4a7c15ULL));
}

// Sorts the keys a byte at a time from the lowest (passes where every key has
// the same byte are left out); far cheaper than comparisons for millions.
void RadixSort(std::vector<uint64_t>& keys) {
  std::vector<uint64_t> other(keys.size());
  for (int shift = 0; shift < 64; shift += 8) {
    size_t counts[257] = {};
    for (uint64_t key : keys) ++counts[((key >> shift) & 0xFF) + 1];
    bool oneByte = false;
    for (int b = 1; b <= 256; ++b) oneByte = oneByte || counts[b] == keys.size();
    if (oneByte) continue;
    for (int b = 1; b <= 256; ++b) counts[b] += counts[b - 1];
    for (uint64_t key : keys) other[counts[(key >> shift) & 0xFF]++] = key;
    keys.swap(other);
  }
}

}  // namespace

void TallyRecords(NameTally& tally, const uint8_t* records, size_t count) {
  uint64_t volume = static_cast<uint64_t>(tally.volumes) & 0xFFFF;
  for (size_t i = 0; i < count; ++i, records += IndexRecordSize)
    tally.keys.push_back((NameHash(records + NameAt) & ~uint64_t{0xFFFF}) | volume);
}

void TallyNextVolume(NameTally& tally) {
  ++tally.volumes;
}

IndexSummary SummariseTally(NameTally& tally) {
  IndexSummary summary;
  summary.Volumes = tally.volumes;
  summary.Names = static_cast<long>(tally.keys.size());
  RadixSort(tally.keys);
  // Equal names stand together, their volumes in order.
  const std::vector<uint64_t>& keys = tally.keys;
  for (size_t i = 0; i < keys.size();) {
    size_t j = i + 1;
    bool several = false;
    for (; j < keys.size() && keys[j] >> 16 == keys[i] >> 16; ++j)
      several = several || keys[j] != keys[i];
    if (several) ++summary.Shared;
    i = j;
  }
  return summary;
}

std::string IndexSummaryText(const IndexSummary& s) {
  return std::to_string(s.Volumes) + " volumes read, " + std::to_string(s.Names) +
         " names indexed, " + std::to_string(s.Shared) + " names held by several volumes";
}
