#include "app/volindex.h"

#include <cstring>
#include <vector>

#include "kit/door_state.h"
#include "platform/signals.h"
#include "support/dosfile.h"
#include "support/runtime.h"
#include "support/textfile.h"

namespace {

constexpr size_t NameSize = 12, VolumeSize = 3, DirSize = 80;
constexpr size_t NameAt = 0, VolumeAt = 13, DirAt = 17;
constexpr size_t ReadBuffer = 64 * 1024;
constexpr size_t RecordsPerBlock = 668;  // about 64 KB of records per read or write
constexpr size_t BlockBytes = RecordsPerBlock * IndexRecordSize;
// Disk write error, as the run-time check reports a failed record write.
constexpr int WriteFailed = 101;

std::string Parameter(size_t number) {
  return number <= door.Args.size() ? door.Args[number - 1] : std::string();
}

void PutField(uint8_t* record, size_t at, const std::string& text, size_t capacity) {
  size_t n = text.size() < capacity ? text.size() : capacity;
  record[at] = static_cast<uint8_t>(n);
  std::memcpy(record + at + 1, text.data(), n);
}

std::string GetField(const uint8_t* record, size_t at, size_t capacity) {
  size_t n = record[at] < capacity ? record[at] : capacity;
  return std::string(reinterpret_cast<const char*>(record + at + 1), n);
}

// The index being written: whole records collected and written in large blocks.
struct IndexWriter {
  DosText file;
  std::vector<uint8_t> pending;
  uint32_t size = 0;  // bytes of the index written so far, whole records only
};

void FlushIndex(IndexWriter& w) {
  if (w.pending.empty()) return;
  int size = static_cast<int>(w.pending.size());
  int written = DosWrite(w.file.Handle, w.pending.data(), size);
  w.pending.clear();
  if (written != size) {
    // A full disk took part of the block: the index keeps whole records only.
    if (written > 0) DosTruncate(w.file.Handle, w.size + written / IndexRecordSize * IndexRecordSize);
    CloseText(w.file);
    RunTimeError(WriteFailed);
  }
  w.size += static_cast<uint32_t>(written);
}

// Records written so far stay in the index when the build cannot go on.
[[noreturn]] void FailBuild(IndexWriter& w, int code) {
  FlushIndex(w);
  CloseText(w.file);
  RunTimeError(code);
}

void OpenListing(IndexWriter& w, DosText& f, const std::string& name) {
  // A volume line without a listing line after it names no listing at all.
  if (name.empty()) FailBuild(w, 2);
  AssignDosText(f, name);
  SetTextBuffer(f, ReadBuffer);
  int code = OpenRead(f);
  if (code != 0) FailBuild(w, code);
}

}  // namespace

bool BuildIndex() {
  IndexWriter w;
  AssignDosText(w.file, Parameter(2));
  IoCheck(OpenWrite(w.file));
  w.pending.reserve(BlockBytes);

  DosText list;
  OpenListing(w, list, Parameter(3));
  uint8_t record[IndexRecordSize];
  while (!TextEof(list) && !HangUpRequested()) {
    std::string volume = ReadTextChars(list, VolumeSize);
    std::string volumeDir = ReadTextChars(list, DirSize);
    SkipTextLine(list);
    std::string listingName = ReadTextLine(list, 255);

    DosText listing;
    OpenListing(w, listing, listingName);
    std::memset(record, 0, sizeof record);
    PutField(record, VolumeAt, volume, VolumeSize);
    PutField(record, DirAt, volumeDir, DirSize);
    while (!TextEof(listing)) {
      std::string name = ReadTextChars(listing, NameSize);
      SkipTextLine(listing);
      if (name.empty() || name[0] == ' ') continue;
      std::memset(record + NameAt, 0, NameSize + 1);
      PutField(record, NameAt, name, NameSize);
      w.pending.insert(w.pending.end(), record, record + IndexRecordSize);
      if (w.pending.size() >= BlockBytes) FlushIndex(w);
    }
    CloseText(listing);
  }
  CloseText(list);
  FlushIndex(w);
  CloseText(w.file);
  // A hang-up signal ends the reads early; the index then holds the records
  // read before it.
  return !HangUpRequested();
}

bool FindIndexEntry(const std::string& indexFile, const std::string& name, IndexRecord& record) {
  DosText f;
  AssignDosText(f, indexFile);
  IoCheck(OpenRead(f));

  uint8_t wanted[NameSize];
  for (size_t i = 0; i < NameSize; i++) {
    uint8_t c = i < name.size() ? static_cast<uint8_t>(name[i]) : ' ';
    wanted[i] = (c >= 'a' && c <= 'z') ? c - 32 : c;
  }

  bool found = false;
  std::vector<uint8_t> block(BlockBytes);
  size_t held = 0;  // bytes of an incomplete record carried to the next read
  while (!found && !name.empty()) {
    int n = DosRead(f.Handle, block.data() + held, static_cast<int>(BlockBytes - held));
    if (n <= 0) break;  // a partial record at the end is ignored
    size_t total = held + static_cast<size_t>(n);
    size_t whole = total / IndexRecordSize * IndexRecordSize;
    for (size_t at = 0; at < whole && !found; at += IndexRecordSize) {
      const uint8_t* r = block.data() + at;
      size_t length = r[NameAt] < NameSize ? r[NameAt] : NameSize;
      size_t i = 0;
      for (; i < NameSize; i++) {
        uint8_t c = i < length ? r[NameAt + 1 + i] : ' ';
        if (c >= 'a' && c <= 'z') c -= 32;
        if (c != wanted[i]) break;
      }
      if (i == NameSize) {
        record.FileName = GetField(r, NameAt, NameSize);
        record.Volume = GetField(r, VolumeAt, VolumeSize);
        record.VolumeDir = GetField(r, DirAt, DirSize);
        found = true;
      }
    }
    held = total - whole;
    std::memmove(block.data(), block.data() + whole, held);
  }
  CloseText(f);
  return found;
}
