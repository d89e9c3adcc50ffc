// korva_catalog: makes the tape library's volume listings from real backups.
//
//   korva_catalog OUTDIR SOURCE...
//
// Each SOURCE is one backup volume, numbered in order from 1: a folder, or an
// archive that stands for a volume (.tar, .tar.gz, .tar.xz, .zip: whatever
// libarchive reads, by content rather than by name; a tape device is read as
// the archive on it). For volume NNN it
// writes into OUTDIR:
//   VOLNNN.LST   the listing in the board's file-directory layout: every
//                regular file of the volume with its size, date and
//                description (from the DESCRIPT.ION of its folder, else from
//                the FILE_ID.DIZ inside it when it is a ZIP archive)
//   VOLNNN.NAM   the names file: where the volume came from, and the path of
//                each listed file on it (a file whose own name is not a plain
//                8.3 name, or is one the volume already lists, is listed
//                under one made from it, unique across the whole library)
//                and, for a path an archive holds more than once, which copy
//                is listed (the last)
// and then VOLUMES.LST, the volume list naming them all, and FILES.SCR, a
// Files menu screen numbering them. Every volume is read before any is
// written, since the names depend on all of them. Links, devices and names holding control
// characters or ".." are left out and reported. Nothing is followed out of a
// folder. Exit 0; 1 when a source cannot be read (VOLUMES.LST is then not
// written); 2 for a wrong command line.
#include <archive.h>
#include <archive_entry.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/catalog.h"
#include "support/strings.h"

namespace {

namespace fs = std::filesystem;

constexpr int MostVolumes = 999;
constexpr size_t ReadBlock = 64 * 1024;
// A tape is read in blocks at least as large as the ones it was written in.
constexpr size_t TapeReadBlock = 1024 * 1024;
constexpr size_t DescriptIonLimit = 1024 * 1024;
constexpr size_t DizLimit = 64 * 1024;

struct Volume {
  std::string number;  // "001"
  std::string source;  // absolute
  std::vector<CatalogEntry> entries;
  // Each folder's DESCRIPT.ION: folder ("" or "a/b/") to upper-cased names and descriptions.
  std::map<std::string, std::map<std::string, std::string>> descriptions;
  std::vector<std::string> skipped;
  bool folder = false;
};

bool NameIs(const std::string& path, const char* name) {
  return strcasecmp(LastPart(path).c_str(), name) == 0;
}

bool IsZipName(const std::string& path) {
  std::string name = LastPart(path);
  return name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".zip") == 0;
}

// The current member's data, at most limit bytes.
std::string ReadData(archive* a, size_t limit) {
  std::string data;
  char block[8192];
  la_ssize_t n;
  while (data.size() < limit && (n = archive_read_data(a, block, sizeof block)) > 0)
    data.append(block, static_cast<size_t>(n));
  return data.substr(0, limit);
}

// The lines of the first FILE_ID.DIZ in an opened ZIP archive.
std::vector<std::string> DizOf(archive* zip) {
  archive_entry* entry;
  int r;
  while ((r = archive_read_next_header(zip, &entry)) == ARCHIVE_OK || r == ARCHIVE_WARN) {
    const char* name = archive_entry_pathname(entry);
    if (name && NameIs(name, "FILE_ID.DIZ") && archive_entry_filetype(entry) == AE_IFREG)
      return DizLines(ReadData(zip, DizLimit));
  }
  return {};
}

std::vector<std::string> DizInZipFile(const std::string& path) {
  archive* zip = archive_read_new();
  archive_read_support_format_zip(zip);
  std::vector<std::string> lines;
  if (archive_read_open_filename(zip, path.c_str(), ReadBlock) == ARCHIVE_OK) lines = DizOf(zip);
  archive_read_free(zip);
  return lines;
}

// A ZIP archive that is a member of another archive is read as it streams
// past, through the outer archive's data.
struct NestedRead {
  archive* outer;
  char block[ReadBlock];
};

la_ssize_t ReadNested(archive*, void* data, const void** buffer) {
  NestedRead* nested = static_cast<NestedRead*>(data);
  *buffer = nested->block;
  return archive_read_data(nested->outer, nested->block, sizeof nested->block);
}

std::vector<std::string> DizInZipMember(archive* outer) {
  auto nested = std::make_unique<NestedRead>();
  nested->outer = outer;
  archive* zip = archive_read_new();
  archive_read_support_format_zip(zip);
  std::vector<std::string> lines;
  if (archive_read_open(zip, nested.get(), nullptr, ReadNested, nullptr) == ARCHIVE_OK)
    lines = DizOf(zip);
  archive_read_free(zip);
  return lines;
}

std::string ReadWholeFile(const std::string& path, size_t limit) {
  std::ifstream in(path, std::ios::binary);
  std::string data(limit, '\0');
  in.read(data.data(), static_cast<std::streamsize>(limit));
  data.resize(static_cast<size_t>(in.gcount()));
  return data;
}

void ReadFolder(Volume& v) {
  std::error_code ec;
  fs::recursive_directory_iterator it(v.source, fs::directory_options::skip_permission_denied, ec),
      end;
  for (; !ec && it != end; it.increment(ec)) {
    std::string full = it->path().string();
    std::string raw = full.substr(v.source.size() + 1), path;
    fs::file_status status = it->symlink_status(ec);
    if (ec) break;
    if (fs::is_directory(status)) continue;
    if (!VolumePath(raw, path)) {
      v.skipped.push_back(raw + " (a name the listing cannot hold)");
    } else if (fs::is_symlink(status)) {
      v.skipped.push_back(path + " (a link)");
    } else if (!fs::is_regular_file(status)) {
      v.skipped.push_back(path + " (not a regular file)");
    } else if (NameIs(path, "DESCRIPT.ION")) {
      v.descriptions[FolderOf(path)] = ReadDescriptIon(ReadWholeFile(full, DescriptIonLimit));
    } else {
      struct stat st;
      if (lstat(full.c_str(), &st) != 0) continue;
      CatalogEntry e;
      e.path = path;
      e.size = static_cast<uint64_t>(st.st_size);
      e.modified = st.st_mtime;
      if (IsZipName(path)) e.description = DizInZipFile(full);
      v.entries.push_back(e);
    }
  }
  if (ec) v.skipped.push_back("(the rest of the folder: " + ec.message() + ")");
  // A folder has no order of its own: each folder's files together, by name.
  std::sort(v.entries.begin(), v.entries.end(), [](const CatalogEntry& a, const CatalogEntry& b) {
    std::string fa = FolderOf(a.path), fb = FolderOf(b.path);
    return fa != fb ? fa < fb : a.path < b.path;
  });
}

// An archive's members in the archive's own order, as a tape holds them.
bool ReadArchive(Volume& v, std::string& error) {
  struct stat st;
  bool device = stat(v.source.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
  archive* a = archive_read_new();
  archive_read_support_filter_all(a);
  archive_read_support_format_all(a);
  if (archive_read_open_filename(a, v.source.c_str(), device ? TapeReadBlock : ReadBlock) !=
      ARCHIVE_OK) {
    error = archive_error_string(a) ? archive_error_string(a) : "cannot be read";
    archive_read_free(a);
    return false;
  }
  // An archive appended to (tar -r, tar -u) holds a path again. The last
  // copy is what extracting it leaves, so that copy is listed, in the place
  // of the path's first copy, with its number among the path's members.
  std::map<std::string, unsigned> copies;
  std::map<std::string, size_t> placeOf;
  std::vector<bool> replaced;  // by a later copy that is not a regular file
  archive_entry* entry;
  int r;
  while ((r = archive_read_next_header(a, &entry)) != ARCHIVE_EOF) {
    if (r == ARCHIVE_RETRY) continue;
    if (r == ARCHIVE_FATAL) {
      error = archive_error_string(a) ? archive_error_string(a) : "damaged";
      archive_read_free(a);
      return false;
    }
    const char* name = archive_entry_pathname(entry);
    std::string raw = name ? name : "", path;
    mode_t type = archive_entry_filetype(entry);
    if (type == AE_IFDIR) continue;
    bool valid = VolumePath(raw, path);
    unsigned copy = valid ? ++copies[path] : 0;
    auto place = valid ? placeOf.find(path) : placeOf.end();
    if (place != placeOf.end()) replaced[place->second] = true;
    if (!valid) {
      v.skipped.push_back(raw + " (a name the listing cannot hold)");
    } else if (type == AE_IFLNK || archive_entry_hardlink(entry) != nullptr) {
      v.skipped.push_back(path + " (a link)");
    } else if (type != AE_IFREG) {
      v.skipped.push_back(path + " (not a regular file)");
    } else if (NameIs(path, "DESCRIPT.ION")) {
      v.descriptions[FolderOf(path)] = ReadDescriptIon(ReadData(a, DescriptIonLimit));
    } else {
      CatalogEntry e;
      e.path = path;
      e.modified = archive_entry_mtime(entry);
      if (archive_entry_size_is_set(entry)) {
        e.size = static_cast<uint64_t>(archive_entry_size(entry));
        if (IsZipName(path)) e.description = DizInZipMember(a);
      } else {
        // Some archives give the size only after the data.
        char block[8192];
        la_ssize_t n;
        while ((n = archive_read_data(a, block, sizeof block)) > 0)
          e.size += static_cast<uint64_t>(n);
      }
      e.copy = copy;
      if (place != placeOf.end()) {
        v.entries[place->second] = e;
        replaced[place->second] = false;
      } else {
        placeOf[path] = v.entries.size();
        v.entries.push_back(e);
        replaced.push_back(false);
      }
    }
  }
  archive_read_free(a);
  std::vector<CatalogEntry> kept;
  for (size_t i = 0; i < v.entries.size(); i++)
    if (!replaced[i]) kept.push_back(std::move(v.entries[i]));
  v.entries = std::move(kept);
  return true;
}

// Descriptions from DESCRIPT.ION win over FILE_ID.DIZ: the sysop wrote them
// for this folder.
void Describe(Volume& v) {
  for (CatalogEntry& e : v.entries) {
    auto folder = v.descriptions.find(FolderOf(e.path));
    if (folder == v.descriptions.end()) continue;
    auto found = folder->second.find(UpperCased(LastPart(e.path)));
    if (found != folder->second.end()) e.description = {found->second};
  }
}

bool WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) std::fprintf(stderr, "korva_catalog: cannot write %s\n", path.c_str());
  return static_cast<bool>(out);
}

std::string Crlf(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// The Files menu's lines for a volume: "   12) Volume 012  TITLE  (N files)",
// numbers aligned up to four digits. A title too long for the line goes
// whole on the next line under the title column, cut at a word only when it
// is longer than that line too.
std::vector<std::string> MenuLines(int number, const std::string& volume, const std::string& title,
                                   size_t files) {
  constexpr size_t ScreenWidth = 79;
  char head[64];
  std::snprintf(head, sizeof head, " %4d) Volume %s  ", number, volume.c_str());
  std::string count = "(" + std::to_string(files) + (files == 1 ? " file)" : " files)");
  std::string shown = DescriptionInCp437(title);
  for (char& c : shown)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  std::string line = head;
  if (line.size() + shown.size() + 2 + count.size() <= ScreenWidth)
    return {line + shown + "  " + count};
  std::vector<std::string> lines = {line + count};
  std::string indent(line.size(), ' ');
  size_t width = ScreenWidth - indent.size();
  while (shown.size() > width) {
    // After the last blank that fits, else after a "-", "_" or ".".
    size_t cut = shown.rfind(' ', width - 1);
    if (cut == std::string::npos || cut == 0) cut = shown.find_last_of("-_.", width - 1);
    cut = cut == std::string::npos || cut == 0 ? width : cut + 1;
    lines.push_back(indent + shown.substr(0, cut));
    shown = shown.substr(cut);
  }
  if (!shown.empty()) lines.push_back(indent + shown);
  for (std::string& l : lines) TrimRight(l);
  return lines;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: korva_catalog OUTDIR SOURCE...\n"
                 "  each SOURCE (a folder or an archive) is one volume, numbered from 1\n");
    return 2;
  }
  if (argc - 2 > MostVolumes) {
    std::fprintf(stderr, "korva_catalog: at most %d volumes\n", MostVolumes);
    return 2;
  }
  std::error_code ec;
  std::string out = fs::absolute(argv[1], ec).lexically_normal().string();
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  fs::create_directories(out, ec);
  if (!fs::is_directory(out)) {
    std::fprintf(stderr, "korva_catalog: cannot make the folder %s\n", out.c_str());
    return 1;
  }

  // Every volume is read before any is named: made-up names are unique
  // across the whole library.
  std::vector<Volume> volumes(static_cast<size_t>(argc - 2));
  std::vector<std::vector<CatalogEntry>*> entries;
  for (int i = 2; i < argc; i++) {
    Volume& v = volumes[static_cast<size_t>(i - 2)];
    char number[8];
    std::snprintf(number, sizeof number, "%03d", i - 1);
    v.number = number;
    v.source = fs::absolute(argv[i], ec).lexically_normal().string();
    if (v.source.size() > 1 && v.source.back() == '/') v.source.pop_back();
    std::string error;
    v.folder = fs::is_directory(v.source, ec);
    if (!fs::exists(v.source, ec))
      error = "does not exist";
    else if (v.folder)
      ReadFolder(v);
    else
      ReadArchive(v, error);
    if (!error.empty()) {
      std::fprintf(stderr, "korva_catalog: volume %s: %s: %s\n", number, v.source.c_str(),
                   error.c_str());
      return 1;
    }
    Describe(v);
    entries.push_back(&v.entries);
  }
  GiveListedNames(entries);

  std::vector<std::string> volumeList, screen = {"  Volumes of the library", ""};
  for (size_t i = 0; i < volumes.size(); i++) {
    const Volume& v = volumes[i];
    std::string title = LastPart(v.source);
    std::string listing = out + "/VOL" + v.number + ".LST";
    if (!WriteFile(listing, ListingText(v.number, title, v.entries)) ||
        !WriteFile(out + "/VOL" + v.number + ".NAM", NamesFileText(v.source, v.entries)))
      return 1;
    // The volume's directory is its root: the names file gives each file's path.
    volumeList.push_back(v.number + "/");
    volumeList.push_back(listing);
    for (const std::string& line :
         MenuLines(static_cast<int>(i + 1), v.number, title, v.entries.size()))
      screen.push_back(line);
    size_t renamed = 0;
    for (const CatalogEntry& e : v.entries) renamed += e.listed != UpperCased(LastPart(e.path));
    std::printf(
        "volume %s: %s (%s): %zu %s listed (%zu under a name made from their own), %zu left out\n",
        v.number.c_str(), v.source.c_str(), v.folder ? "folder" : "archive", v.entries.size(),
        v.entries.size() == 1 ? "file" : "files", renamed, v.skipped.size());
    for (const std::string& s : v.skipped) std::printf("  left out: %s\n", s.c_str());
  }
  if (!WriteFile(out + "/VOLUMES.LST", Crlf(volumeList)) ||
      !WriteFile(out + "/FILES.SCR", Crlf(screen)))
    return 1;
  std::printf("\nkorva_catalog: %d volumes in %s\n", argc - 2, out.c_str());
  std::printf("  korva.cfg line 8:  korva_tape /CATALOG=%s\n", out.c_str());
  std::printf("  korva.cfg line 9:  %s/FILES.SCR\n", out.c_str());
  std::printf("  korva.cfg line 10: %s/VOLUMES.LST\n", out.c_str());
  std::printf("then build the index:  korva /NDX INDEXFILE %s/VOLUMES.LST\n", out.c_str());
  return 0;
}
