// The volume index: 98-byte records of file name, volume number and volume
// directory, built from the volume list by "/NDX" and searched by file name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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
// Every record of name (in any case), in index order; the whole index is read.
std::vector<IndexRecord> FindIndexEntries(const std::string& indexFile, const std::string& name);
// The first record of name.
bool FindIndexEntry(const std::string& indexFile, const std::string& name, IndexRecord& record);
// Whether two volume numbers name the same volume: "7" and "007" do; a
// volume that is not a number matches only itself (in any case).
bool SameVolume(const std::string& a, const std::string& b);
// A volume of the volume list: its number (columns 1 to 3 of its volume
// line, blanks cut) and its listing file.
struct ListedVolume {
  std::string Number;
  std::string Listing;
};
std::vector<ListedVolume> ReadVolumeList(const std::string& listFile);
// A volume's title: the first line of its listing when that is a heading (it
// begins with a blank and is no "|" continuation), blanks cut; empty when it
// is not or cannot be read.
std::string ListingTitle(const std::string& listing);
// "Volume 007: title", or the title alone when it names the volume itself
// (it begins with "Volume" and holds the number: "Volume 007: docs");
// "Volume 007" without a title.
std::string VolumeHeading(const std::string& number, const std::string& title);
