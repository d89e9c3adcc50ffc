// korva_tape: a tape program for backups kept as folders or archives, and for
// the demo board and the tests. It restores one file of a volume into a
// folder, with the screen output of a tape program: the door reads its first
// 17 lines for "ERROR" and shows lines 17 to 25 to the caller.
//
//   korva_tape [/TAPES=WHERE] [/CATALOG=DIR] RESTORE SOURCE DEST /O /V=NNN /B="LIST"
//
// Volume NNN is found
//   - with /TAPES= naming a folder: its entry NNN, either a folder tree that
//     holds the volume's files under their directories, or an archive named
//     NNN.something (.tar, .tar.gz, .tar.xz, .zip: whatever libarchive reads);
//   - with /TAPES= naming anything else (a tape device such as /dev/nst0, or a
//     file standing for one): the volume in the drive, read in order as an
//     archive from where the tape stands;
//   - with /CATALOG= alone: the folder or archive the volume was catalogued
//     from by korva_catalog.
// The file is, with /CATALOG=, the one korva_catalog listed under SOURCE's
// name (its names file DIR/VOLNNN.NAM); otherwise SOURCE's path on the
// volume, any case. DEST is the folder to restore into (DOS-style or host
// path), /O lets the file replace one of its name there, /B= names a file
// that is given the restored file's name.
//
// Only a regular file is restored: a link, device or folder on the volume is
// refused. The data goes to a new temporary name in DEST (created with
// O_EXCL | O_NOFOLLOW) that is then renamed to the file's name, so nothing
// standing under that name is followed or written through, and no reader
// sees a half-written file. Exit 0 restored, 1 not restored, 2 wrong command
// line, 3 volume not mounted.
#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/catalog.h"
#include "platform/paths.h"

namespace {

constexpr int Restored = 0, NotRestored = 1, UsageError = 2, NotMounted = 3;
constexpr size_t CopyBlock = 64 * 1024;
// A tape is read in blocks at least as large as the ones it was written in.
constexpr size_t TapeReadBlock = 1024 * 1024;

struct Request {
  std::string tapes, catalog, source, dest, volume, list;
  bool restore = false;
  bool overwrite = false;
};

enum class Medium { Tree, Archive };

struct Volume {
  Medium medium = Medium::Tree;
  std::string path;
};

// The temporary file being written, removed when a signal ends the run.
int tempFolder = -1;
char tempName[256];

void RemoveTempAndExit(int sig) {
  if (tempFolder >= 0 && tempName[0] != '\0') unlinkat(tempFolder, tempName, 0);
  _exit(128 + sig);
}

std::string AfterEquals(const std::string& arg) { return arg.substr(arg.find('=') + 1); }

std::string Unquoted(std::string text) {
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
  return text;
}

Request ReadArguments(int argc, char** argv) {
  Request r;
  std::vector<std::string> plain;
  for (int i = 1; i < argc; i++) {
    std::string arg = argv[i];
    if (strncasecmp(arg.c_str(), "/TAPES=", 7) == 0) r.tapes = AfterEquals(arg);
    else if (strncasecmp(arg.c_str(), "/CATALOG=", 9) == 0) r.catalog = AfterEquals(arg);
    else if (strncasecmp(arg.c_str(), "/V=", 3) == 0) r.volume = AfterEquals(arg);
    else if (strncasecmp(arg.c_str(), "/B=", 3) == 0) r.list = Unquoted(AfterEquals(arg));
    else if (strcasecmp(arg.c_str(), "/O") == 0) r.overwrite = true;
    else if (strcasecmp(arg.c_str(), "RESTORE") == 0) r.restore = true;
    else if (arg.size() != 2 || arg[0] != '/') plain.push_back(arg);
  }
  if (plain.size() > 0) r.source = plain[0];
  if (plain.size() > 1) r.dest = plain[1];
  // The volume list may write the number with blanks after it.
  r.volume.erase(r.volume.find_last_not_of(' ') + 1);
  return r;
}

// The source's path on the volume: no drive, "/" between parts.
std::string OnVolume(std::string source) {
  if (source.size() >= 2 && source[1] == ':') source = source.substr(2);
  std::replace(source.begin(), source.end(), '\\', '/');
  return source;
}

void Line(const std::string& text = "") { std::printf("%s\r\n", text.c_str()); }

void Step(const std::string& what, const std::string& result) {
  std::string dots = what + " ";
  while (dots.size() < 40) dots += '.';
  Line(dots + " " + result);
}

// The entry of the open folder dir named name in any case ("" when none),
// the exact name first.
std::string EntryIn(int dir, const std::string& name) {
  struct stat st;
  if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return name;
  int copy = dup(dir);
  DIR* d = copy >= 0 ? fdopendir(copy) : nullptr;
  std::string found;
  while (struct dirent* e = d ? readdir(d) : nullptr)
    if (strcasecmp(e->d_name, name.c_str()) == 0) found = e->d_name;
  if (d) closedir(d);
  return found;
}

// Where volume NNN is; false (with the reason) when it is not mounted.
bool FindVolume(const Request& r, const VolumeNames& names, Volume& v, std::string& why) {
  struct stat st;
  if (r.tapes.empty()) {
    v.path = names.source;
    if (stat(v.path.c_str(), &st) != 0) {
      why = "volume " + r.volume + " is not mounted (" + v.path + " is not there)";
      return false;
    }
    v.medium = S_ISDIR(st.st_mode) ? Medium::Tree : Medium::Archive;
    return true;
  }
  std::string where = HostPath(r.tapes);
  if (stat(where.c_str(), &st) != 0) {
    why = "the drive " + r.tapes + " is not there";
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    v.medium = Medium::Archive;
    v.path = where;
    return true;
  }
  // A folder of volumes: NNN is a folder tree, NNN.something an archive.
  std::vector<std::string> archives;
  DIR* d = opendir(where.c_str());
  while (struct dirent* e = d ? readdir(d) : nullptr) {
    std::string name = e->d_name;
    std::string full = where + "/" + name;
    if (strcasecmp(name.c_str(), r.volume.c_str()) == 0 && stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      closedir(d);
      v.medium = Medium::Tree;
      v.path = full;
      return true;
    }
    if (name.size() > r.volume.size() + 1 && name[r.volume.size()] == '.' &&
        strncasecmp(name.c_str(), r.volume.c_str(), r.volume.size()) == 0 && stat(full.c_str(), &st) == 0 &&
        S_ISREG(st.st_mode))
      archives.push_back(full);
  }
  if (d) closedir(d);
  if (archives.empty() || r.volume.empty()) {
    why = "volume " + r.volume + " is not mounted";
    return false;
  }
  std::sort(archives.begin(), archives.end());
  v.medium = Medium::Archive;
  v.path = archives[0];
  return true;
}

// Opens the file at path (relative, "/" between parts) under the folder
// tree root, each part in any case, following no link on the way. The
// descriptor of a regular file, or -1 with the reason.
int OpenInTree(const std::string& root, const std::string& path, std::string& why) {
  int dir = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  size_t start = 0;
  while (dir >= 0) {
    size_t slash = path.find('/', start);
    std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    std::string name = EntryIn(dir, part);
    if (name.empty()) break;
    if (slash != std::string::npos) {
      int next = openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      close(dir);
      dir = next;
      start = slash + 1;
      continue;
    }
    struct stat st;
    int fd = -1;
    if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) break;
    if (S_ISLNK(st.st_mode))
      why = "is a link, not a file";
    else if (!S_ISREG(st.st_mode))
      why = "is not a regular file";
    else
      fd = openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    close(dir);
    // The name may have been changed between the look and the open.
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
      close(fd);
      fd = -1;
      why = "is not a regular file";
    }
    if (fd < 0 && why.empty()) why = "cannot be read";
    return fd;
  }
  if (dir >= 0) close(dir);
  why = "is not on the volume";
  return -1;
}

// The file being restored: a new temporary name in the destination folder,
// renamed to the file's name at the end.
struct Output {
  int folder = -1;
  int fd = -1;
  std::string name;
};

bool OpenOutput(const std::string& dest, const std::string& name, Output& out, std::string& why) {
  out.name = name;
  out.folder = open(HostPath(dest).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (out.folder < 0) {
    why = "cannot open the folder " + dest + ": " + strerror(errno);
    return false;
  }
  std::snprintf(tempName, sizeof tempName, ".korva_tape.%d.tmp", static_cast<int>(getpid()));
  tempFolder = out.folder;
  out.fd = openat(out.folder, tempName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (out.fd < 0) {
    why = "cannot write in " + dest + ": " + strerror(errno);
    tempName[0] = '\0';
    return false;
  }
  return true;
}

bool WriteAll(Output& out, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(out.fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Puts the written file under its name; without /O a file already there stays.
bool FinishOutput(Output& out, bool overwrite, std::string& why) {
  bool ok = close(out.fd) == 0;
  out.fd = -1;
  if (!ok) {
    why = std::string("cannot write the file: ") + strerror(errno);
  } else if (renameat2(out.folder, tempName, out.folder, out.name.c_str(), overwrite ? 0 : RENAME_NOREPLACE) != 0) {
    why = errno == EEXIST ? "is already in the destination folder" : std::string("cannot rename: ") + strerror(errno);
    ok = false;
  }
  if (!ok) unlinkat(out.folder, tempName, 0);
  tempName[0] = '\0';
  return ok;
}

void AbandonOutput(Output& out) {
  if (out.fd >= 0) close(out.fd);
  if (out.folder >= 0 && tempName[0] != '\0') unlinkat(out.folder, tempName, 0);
  tempName[0] = '\0';
}

// Copies the open file; the bytes copied, or -1.
long long CopyFromFile(int from, Output& out) {
  std::vector<char> block(CopyBlock);
  long long total = 0;
  for (;;) {
    ssize_t n = read(from, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) return total;
    if (!WriteAll(out, block.data(), static_cast<size_t>(n))) return -1;
    total += n;
  }
}

// Reads the archive in order to the member at path (any case unless exact)
// and copies it; with copy above 1, that copy of the path (an archive
// appended to holds a path again). The bytes copied, or -1 with the reason.
long long CopyFromArchive(const std::string& archivePath, const std::string& path, bool exact,
                          unsigned copy, const std::string& dest, const std::string& name,
                          Output& out, std::string& why) {
  struct stat st;
  bool device = stat(archivePath.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
  archive* a = archive_read_new();
  archive_read_support_filter_all(a);
  archive_read_support_format_all(a);
  long long total = -1;
  if (archive_read_open_filename(a, archivePath.c_str(), device ? TapeReadBlock : CopyBlock) != ARCHIVE_OK) {
    why = std::string("cannot be read: ") + (archive_error_string(a) ? archive_error_string(a) : "unknown");
    archive_read_free(a);
    return -1;
  }
  why = "is not on the volume";
  archive_entry* entry;
  int r;
  while ((r = archive_read_next_header(a, &entry)) != ARCHIVE_EOF) {
    if (r == ARCHIVE_RETRY) continue;
    if (r == ARCHIVE_FATAL) {
      why = std::string("cannot be read: ") + (archive_error_string(a) ? archive_error_string(a) : "damaged");
      break;
    }
    const char* raw = archive_entry_pathname(entry);
    std::string member;
    if (!raw || !VolumePath(raw, member)) continue;
    if (exact ? member != path : strcasecmp(member.c_str(), path.c_str()) != 0) continue;
    if (archive_entry_filetype(entry) == AE_IFDIR) continue;
    if (--copy > 0) continue;
    if (archive_entry_filetype(entry) == AE_IFLNK || archive_entry_hardlink(entry) != nullptr) {
      why = "is a link, not a file";
      break;
    }
    if (archive_entry_filetype(entry) != AE_IFREG) {
      why = "is not a regular file";
      break;
    }
    if (!OpenOutput(dest, name, out, why)) break;
    std::vector<char> block(CopyBlock);
    total = 0;
    la_ssize_t n;
    while ((n = archive_read_data(a, block.data(), block.size())) > 0) {
      if (!WriteAll(out, block.data(), static_cast<size_t>(n))) {
        n = -1;
        why = std::string("cannot write the file: ") + strerror(errno);
        break;
      }
      total += n;
    }
    if (n < 0) {
      if (why == "is not on the volume")
        why = std::string("cannot be read: ") + (archive_error_string(a) ? archive_error_string(a) : "damaged");
      total = -1;
    }
    break;
  }
  archive_read_free(a);
  return total;
}

void WriteBatchList(const std::string& list, const std::string& text) {
  int fd = open(HostPath(list).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return;
  ssize_t written = write(fd, text.data(), text.size());
  (void)written;
  close(fd);
}

int Fail(int code, const std::string& text) {
  Line("ERROR: " + text);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  Request r = ReadArguments(argc, argv);
  std::string name = LastPart(OnVolume(r.source));
  Line("Korva tape program 2.0 - restores from folders and archives of volumes");
  Line("Drive: " + (r.tapes.empty() ? "the volumes of the catalogue " + r.catalog : r.tapes));
  Line();
  if (!r.restore || (r.tapes.empty() && r.catalog.empty()) || name.empty() || name == "." || name == ".." ||
      r.dest.empty() || r.volume.empty())
    return Fail(UsageError,
                "usage: korva_tape [/TAPES=WHERE] [/CATALOG=DIR] RESTORE SOURCE DEST /O /V=NNN /B=\"LIST\"");

  for (int sig : {SIGTERM, SIGHUP, SIGINT}) signal(sig, RemoveTempAndExit);

  Line("Volume:        " + r.volume + "  (label VOL" + r.volume + ")");
  // The file on the volume: as the catalogue lists it, or as SOURCE names it.
  VolumeNames names;
  std::string path;
  unsigned copy = 1;
  if (!r.catalog.empty()) {
    std::ifstream in(HostPath(r.catalog + "/VOL" + r.volume + ".NAM"), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    if (!in) return Fail(NotMounted, "volume " + r.volume + " is not in the catalogue " + r.catalog);
    names = ReadNamesFile(text.str());
    if (!PathOnVolume(names, name, path, copy)) path.clear();
  } else if (!VolumePath(OnVolume(r.source), path)) {
    path.clear();
  }
  Volume v;
  std::string why;
  if (!FindVolume(r, names, v, why)) return Fail(NotMounted, why);

  Line(std::string("Operation:     RESTORE, ") + (r.overwrite ? "overwrite existing files" : "keep existing files"));
  Line("Source:        " + r.source);
  Line("Destination:   " + r.dest);
  Line("Batch list:    " + r.list);
  Line(std::string("Medium:        ") + (v.medium == Medium::Tree ? "folder tree" : "archive, read in order"));
  Line(std::string("Names:         ") + (r.catalog.empty() ? "as on the volume" : "as the catalogue lists them"));
  Line();
  Step("Mounting volume " + r.volume, "done");
  Step("Reading volume directory", "done");
  Step("Searching for " + name, "");
  if (path.empty()) return Fail(NotRestored, name + " is not on volume " + r.volume);

  Output out;
  long long size = -1;
  if (v.medium == Medium::Tree) {
    int from = OpenInTree(v.path, path, why);
    if (from >= 0) {
      if (OpenOutput(r.dest, name, out, why)) {
        size = CopyFromFile(from, out);
        if (size < 0) why = std::string("cannot copy the file: ") + strerror(errno);
      }
      close(from);
    }
  } else {
    size = CopyFromArchive(v.path, path, !r.catalog.empty(), copy, r.dest, name, out, why);
  }
  if (size >= 0 && !FinishOutput(out, r.overwrite, why)) size = -1;
  if (size < 0) {
    AbandonOutput(out);
    return Fail(NotRestored, name + " on volume " + r.volume + " " + why);
  }
  Step("Positioning to " + name, "found");
  Line();
  Line("Restoring files:");
  Line("  " + name + "  " + std::to_string(size) + " bytes  OK" +
       (!r.catalog.empty() && path != name ? "  (" + path + ")" : ""));
  Line();
  Line("Files restored:   1");
  Line("Bytes restored:   " + std::to_string(size));
  Line("Failed:           0");
  Line();
  Line("Restore complete.");
  Step("Closing volume " + r.volume, "done");
  if (!r.list.empty()) WriteBatchList(r.list, r.dest + name + "\r\n");
  Line();
  Line("Korva tape program: end of run.");
  return Restored;
}
