// The volume index: 98-byte records of file name, volume number and volume
// directory, built from the volume list by "/NDX" and searched by file name.
#pragma once

#include <cstdint>
#include <string>

constexpr int IndexRecordSize = 98;

struct IndexRecord {
  std::string FileName;   // 12
  std::string Volume;     // 3
  std::string VolumeDir;  // 80
};

struct IndexSummary;

// False when a hang-up signal stopped the build (the index then holds the
// whole records read until then). The summary gets the figures of the build.
bool BuildIndex(IndexSummary* summary = nullptr);
bool FindIndexEntry(const std::string& indexFile, const std::string& name, IndexRecord& record);
