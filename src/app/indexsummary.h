// The line "/NDX" ends with: the volumes read, the names indexed and how many
// names more than one volume holds. The index builder hands every record it
// writes to a tally, volume by volume.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct IndexSummary {
  long Volumes = 0;
  long Names = 0;   // records written
  long Shared = 0;  // names (case and trailing blanks aside) on two volumes or more
};

// Each name as 5 bytes of its hash, in a bucket chosen by the hash's top
// bits so that one bucket at a time is counted in the cache. Before each a
// byte of how many volumes were read since the bucket's entry before (255:
// 4 bytes of it follow): mostly 6 bytes a name.
struct NameBucket {
  std::unique_ptr<uint8_t[]> bytes;
  size_t size = 0, capacity = 0;
  uint32_t lastVolume = 0;  // of its last entry
};
struct NameTally {
  std::vector<NameBucket> buckets;
  long volumes = 0;
  long names = 0;
};

// Takes count index records of the volume being read.
void TallyRecords(NameTally& tally, const uint8_t* records, size_t count);
// The records from here on are the next volume's.
void TallyNextVolume(NameTally& tally);
IndexSummary SummariseTally(NameTally& tally);
std::string IndexSummaryText(const IndexSummary& summary);
