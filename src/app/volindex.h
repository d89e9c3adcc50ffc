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

void BuildIndex();
bool FindIndexEntry(const std::string& indexFile, const std::string& name, IndexRecord& record);
