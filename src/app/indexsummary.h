// The line "/NDX" ends with: the volumes read, the names indexed and how many
// names more than one volume holds. The index builder hands every record it
// writes to a tally, volume by volume.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct IndexSummary {
  long Volumes = 0;
  long Names = 0;   // records written
  long Shared = 0;  // names (case and trailing blanks aside) on two volumes or more
};

// Each name as its hash with the number of its volume, kept in buckets by
// the hash's top bits so that one bucket at a time is counted in the cache.
struct NameTally {
  std::vector<std::vector<uint64_t>> buckets;
  long volumes = 0;
  long names = 0;
};

// Takes count index records of the volume being read.
void TallyRecords(NameTally& tally, const uint8_t* records, size_t count);
// The records from here on are the next volume's.
void TallyNextVolume(NameTally& tally);
IndexSummary SummariseTally(NameTally& tally);
std::string IndexSummaryText(const IndexSummary& summary);
