#include "app/volindex.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "app/indexsummary.h"
#include "kit/door_state.h"
#include "platform/signals.h"
#include "support/dosfile.h"
#include "support/runtime.h"
#include "support/strings.h"
#include "support/textfile.h"
#include "support/textscan.h"

namespace {

constexpr size_t NameSize = 12, VolumeSize = 3, DirSize = 80;
constexpr size_t NameAt = 0, VolumeAt = 13, DirAt = 17;
constexpr size_t ReadBuffer = 64 * 1024;
// About 256 KB of records per write: the kernel fills fewer, larger
// page-cache pages than for small writes, and the block still stays in the cache.
constexpr size_t WriteBlockBytes = 2675 * IndexRecordSize;
// About 64 KB of records per read of a look-up, which reads a few blocks at
// most for a name near the front.
constexpr size_t ReadBlockBytes = 668 * IndexRecordSize;
// A listing up to this size is read in one call; a longer one (or a device)
// in reads of this size.
constexpr size_t ListingReadMax = 4 * 1024 * 1024;
constexpr uint8_t CtrlZ = 26;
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
  // Uninitialised: each record is written whole before the block goes out.
  std::unique_ptr<uint8_t[]> pending = std::make_unique_for_overwrite<uint8_t[]>(WriteBlockBytes);
  size_t used = 0;    // bytes of pending records
  uint32_t size = 0;  // bytes of the index written so far, whole records only
  NameTally tally;    // for the summary line
  size_t taken = 0;   // bytes of pending records the tally has
};

// The tally takes the pending records it has not had yet.
void TallyPending(IndexWriter& w) {
  TallyRecords(w.tally, w.pending.get() + w.taken, (w.used - w.taken) / IndexRecordSize);
  w.taken = w.used;
}

void FlushIndex(IndexWriter& w) {
  if (w.used == 0) return;
  TallyPending(w);
  int size = static_cast<int>(w.used);
  int written = DosWrite(w.file.Handle, w.pending.get(), size);
  w.used = 0;
  w.taken = 0;
  if (written != size) {
    // A full disk took part of the block: the index keeps whole records only.
    if (written > 0)
      DosTruncate(w.file.Handle, w.size + written / IndexRecordSize * IndexRecordSize);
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

void OpenListing(IndexWriter& w, DosText& f, const std::string& name, size_t textBuffer) {
  // A volume line without a listing line after it names no listing at all.
  if (name.empty()) FailBuild(w, 2);
  AssignDosText(f, name);
  SetTextBuffer(f, textBuffer);
  int code = OpenRead(f);
  if (code != 0) FailBuild(w, code);
}

bool IsLineEnd(uint8_t c) {
  return c == '\r' || c == '\n';
}

// A record for every entry line of a listing: a line that is not empty and
// does not start with a blank gives its first 12 characters as the file name.
// Lines end at CR, LF or CR LF; Ctrl-Z ends the listing.
struct ListingRecords {
  IndexWriter& writer;
  const uint8_t* volumePart;   // the record with its volume fields and no name
  std::vector<uint8_t>& data;  // kept from listing to listing
  size_t end = 0;              // bytes held: a carried line start, then the bytes read
};

// Bytes of a name of each length (0 to 12) taken from 16 read.
struct NameMasks {
  uint8_t mask[NameSize + 1][16] = {};
  constexpr NameMasks() {
    for (size_t n = 0; n <= NameSize; n++)
      for (size_t i = 0; i < n; i++) mask[n][i] = 0xFF;
  }
};
constexpr NameMasks Names;

// The record of the line p[at..stop) (its line end not included), if it is
// an entry line. Every line's record is written and only an entry line's
// kept: whether a line is one follows no pattern a branch could predict.
// Reads 16 bytes at the line's start (the buffer has room behind).
void AddLine(ListingRecords& r, const uint8_t* p, size_t at, size_t stop) {
  IndexWriter& w = r.writer;
  size_t length = std::min(stop - at, NameSize);
  uint8_t* record = w.pending.get() + w.used;
  std::memcpy(record, r.volumePart, IndexRecordSize);
  record[NameAt] = static_cast<uint8_t>(length);
  uint8_t name[16];
  std::memcpy(name, p + at, 16);
  for (size_t i = 0; i < 16; i++) name[i] &= Names.mask[length][i];
  std::memcpy(record + NameAt + 1, name, NameSize);
  size_t entry = (length > 0) & (p[at] != ' ');
  w.used += IndexRecordSize * entry;
  if (w.used + IndexRecordSize > WriteBlockBytes) FlushIndex(w);
}

// Records for the whole lines of p[0..end) as long as every line ends with LF
// or CR LF, which nearly every listing does: the line ends are found 64 bytes
// at a time. Returns where it stopped: the start of the first line whose end
// is not in a whole 64 bytes, or of a line with a CR standing alone.
size_t AddRecordsOfLfLines(ListingRecords& r, const uint8_t* p, size_t end) {
  size_t at = 0;
  for (size_t chunk = 0; chunk + 64 <= end; chunk += 64) {
    uint64_t lf = ByteBits64(p + chunk, '\n'), cr = ByteBits64(p + chunk, '\r');
    // The byte after the chunk, for its last CR; the last byte read may
    // still get its LF from the next read.
    uint64_t lfAfter = chunk + 64 == end || p[chunk + 64] == '\n' ? 1 : 0;
    if (cr & ~((lf >> 1) | (lfAfter << 63))) return at;
    for (; lf != 0; lf &= lf - 1) {
      size_t stop = chunk + static_cast<size_t>(__builtin_ctzll(lf));
      AddLine(r, p, at, stop > at && p[stop - 1] == '\r' ? stop - 1 : stop);
      at = stop + 1;
    }
  }
  return at;
}

// Records for the whole lines in data[0..end) (and the last, unended one
// when the listing has ended); returns where the unended line starts.
size_t AddRecordsOfLines(ListingRecords& r, bool ended) {
  const uint8_t* p = r.data.data();
  size_t at = AddRecordsOfLfLines(r, p, r.end);
  // The rest, and any listing with CRs standing alone, a line at a time.
  while (at < r.end) {
    size_t length = RunUntilControl(p + at, r.end - at, IsLineEnd);
    size_t stop = at + length;
    if (stop == r.end && !ended) break;
    // A CR at the end of what was read may have its LF in the next read.
    if (stop + 1 == r.end && p[stop] == '\r' && !ended) break;
    AddLine(r, p, at, stop);
    at = stop;
    if (at < r.end) {
      at++;
      if (p[at - 1] == '\r' && at < r.end && p[at] == '\n') at++;
    }
  }
  return at;
}

void AddListingRecords(IndexWriter& w, DosText& listing, const uint8_t* volumePart,
                       std::vector<uint8_t>& buffer) {
  ListingRecords r{w, volumePart, buffer};
  struct stat info;
  size_t size = fstat(listing.Handle, &info) == 0 && !listing.MayNotEnd
                    ? static_cast<size_t>(info.st_size)
                    : 0;
  // One read takes the whole listing; the second finds its end.
  size_t readSize = std::clamp<size_t>(size + 1, ReadBuffer, ListingReadMax);
  // Room for a carried line start before the read, and for a name read
  // whole (16 bytes) behind the last line.
  if (r.data.size() < NameSize + 1 + readSize + 16) r.data.resize(NameSize + 1 + readSize + 16);
  bool ended = false;
  while (!ended) {
    // A hang-up ends the read of a device named as a listing: it may never end a line.
    int n = listing.MayNotEnd && HangUpRequested()
                ? 0
                : DosRead(listing.Handle, r.data.data() + r.end, static_cast<int>(readSize));
    if (n <= 0) {
      ended = true;
    } else {
      uint8_t* fresh = r.data.data() + r.end;
      uint8_t* stop = static_cast<uint8_t*>(std::memchr(fresh, CtrlZ, static_cast<size_t>(n)));
      r.end = stop ? static_cast<size_t>(stop - r.data.data()) : r.end + static_cast<size_t>(n);
      ended = stop != nullptr;
    }
    size_t unended = AddRecordsOfLines(r, ended);
    // Of the line the read cut off only its first 12 bytes (and a CR) matter.
    size_t tail = r.end - unended;
    bool pendingCr = tail > 0 && r.data[r.end - 1] == '\r';
    size_t kept = std::min(tail - (pendingCr ? 1 : 0), NameSize);
    std::memmove(r.data.data(), r.data.data() + unended, kept);
    if (pendingCr) r.data[kept++] = '\r';
    r.end = kept;
  }
}

}  // namespace

bool BuildIndex(IndexSummary* summary) {
  IndexWriter w;
  // A new file rather than the old one cut to nothing: the old one's pending
  // writes then need not be waited for.
  DosDelete(Parameter(2));
  AssignDosText(w.file, Parameter(2));
  IoCheck(OpenWrite(w.file));

  DosText list;
  OpenListing(w, list, Parameter(3), ReadBuffer);
  uint8_t volumePart[IndexRecordSize];
  std::vector<uint8_t> buffer;
  while (!TextEof(list) && !HangUpRequested()) {
    std::string volume = ReadTextChars(list, VolumeSize);
    std::string volumeDir = ReadTextChars(list, DirSize);
    SkipTextLine(list);
    std::string listingName = ReadTextLine(list, PathLineLimit);

    DosText listing;
    OpenListing(w, listing, listingName, 1);
    std::memset(volumePart, 0, sizeof volumePart);
    PutField(volumePart, VolumeAt, volume, VolumeSize);
    PutField(volumePart, DirAt, volumeDir, DirSize);
    AddListingRecords(w, listing, volumePart, buffer);
    CloseText(listing);
    TallyPending(w);
    TallyNextVolume(w.tally);
  }
  CloseText(list);
  FlushIndex(w);
  CloseText(w.file);
  if (summary != nullptr) *summary = SummariseTally(w.tally);
  // A hang-up signal ends the reads early; the index then holds the records
  // read before it.
  return !HangUpRequested();
}

std::vector<IndexRecord> FindIndexEntries(const std::string& indexFile, const std::string& name) {
  DosText f;
  AssignDosText(f, indexFile);
  IoCheck(OpenRead(f));

  uint8_t wanted[NameSize];
  for (size_t i = 0; i < NameSize; i++) {
    uint8_t c = i < name.size() ? static_cast<uint8_t>(name[i]) : ' ';
    wanted[i] = (c >= 'a' && c <= 'z') ? c - 32 : c;
  }

  std::vector<IndexRecord> found;
  std::unique_ptr<uint8_t[]> block = std::make_unique_for_overwrite<uint8_t[]>(ReadBlockBytes);
  size_t held = 0;  // bytes of an incomplete record carried to the next read
  while (!name.empty()) {
    int n = DosRead(f.Handle, block.get() + held, static_cast<int>(ReadBlockBytes - held));
    if (n <= 0) break;  // a partial record at the end is ignored
    size_t total = held + static_cast<size_t>(n);
    size_t whole = total / IndexRecordSize * IndexRecordSize;
    for (size_t at = 0; at < whole; at += IndexRecordSize) {
      const uint8_t* r = block.get() + at;
      size_t length = r[NameAt] < NameSize ? r[NameAt] : NameSize;
      size_t i = 0;
      for (; i < NameSize; i++) {
        uint8_t c = i < length ? r[NameAt + 1 + i] : ' ';
        if (c >= 'a' && c <= 'z') c -= 32;
        if (c != wanted[i]) break;
      }
      if (i == NameSize)
        found.push_back({GetField(r, NameAt, NameSize), GetField(r, VolumeAt, VolumeSize),
                         GetField(r, DirAt, DirSize)});
    }
    held = total - whole;
    std::memmove(block.get(), block.get() + whole, held);
  }
  CloseText(f);
  return found;
}

bool FindIndexEntry(const std::string& indexFile, const std::string& name, IndexRecord& record) {
  std::vector<IndexRecord> found = FindIndexEntries(indexFile, name);
  if (found.empty()) return false;
  record = found.front();
  return true;
}

bool SameVolume(const std::string& a, const std::string& b) {
  auto number = [](const std::string& text) {
    std::string t = text;
    while (!t.empty() && t.back() == ' ') t.pop_back();
    while (!t.empty() && t.front() == ' ') t.erase(0, 1);
    if (t.empty() || t.size() > 9 || t.find_first_not_of("0123456789") != std::string::npos)
      return -1L;
    return std::stol(t);
  };
  long x = number(a), y = number(b);
  if (x >= 0 && y >= 0) return x == y;
  return !a.empty() && UpperCased(a) == UpperCased(b);
}

std::vector<ListedVolume> ReadVolumeList(const std::string& listFile) {
  DosText f;
  AssignDosText(f, listFile);
  IoCheck(OpenRead(f));
  std::vector<ListedVolume> volumes;
  while (!TextEof(f)) {
    std::string volumeLine = ReadTextLine(f, PathLineLimit);
    std::string listing = ReadTextLine(f, PathLineLimit);
    // Blank lines at the end of the list end it.
    if (volumeLine.empty() && listing.empty()) break;
    std::string number = volumeLine.substr(0, VolumeSize);
    TrimRight(number);
    volumes.push_back({number, listing});
  }
  CloseText(f);
  return volumes;
}

std::string ListingTitle(const std::string& listing) {
  if (listing.empty()) return "";
  DosText f;
  AssignDosText(f, listing);
  if (OpenRead(f) != 0) return "";
  std::string first = TextEof(f) ? std::string() : ReadTextLine(f, 80);
  CloseText(f);
  if (first.empty() || first[0] != ' ') return "";
  TrimLeft(first);
  TrimRight(first);
  // A description continued from an entry above is no title.
  if (!first.empty() && first[0] == '|') return "";
  return first;
}

std::string VolumeHeading(const std::string& number, const std::string& title) {
  bool namesVolume = UpperCased(title.substr(0, 6)) == "VOLUME" && !number.empty() &&
                     title.find(number) != std::string::npos;
  if (namesVolume) return title;
  return "Volume " + number + (title.empty() ? "" : ": " + title);
}
