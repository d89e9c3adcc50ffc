/*
 * Builds test backups on disk. WriteArchive streams the members through libarchive in the given
 * format and filter, ZipBytes runs it on a temporary file and returns the resulting bytes, and
 * WriteFolder lays the same members out as files, links and FIFOs. Each member's kind picks its
 * entry type, and its modified time is stamped on it.
 */
#include "e2e/backups.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

bool WriteArchive(const std::string& file, const std::string& format, const std::string& filter,
                  const std::vector<BackupMember>& members) {
  archive* a = archive_write_new();
  // The steps run in order: format, then an optional filter ('none' adds none), then open. The
  // first failure stops the chain, and the loop below then writes nothing.
  bool ok = archive_write_set_format_by_name(a, format.c_str()) == ARCHIVE_OK &&
            (filter == "none" || archive_write_add_filter_by_name(a, filter.c_str()) == ARCHIVE_OK) &&
            archive_write_open_filename(a, file.c_str()) == ARCHIVE_OK;
  for (const BackupMember& m : members) {
    if (!ok) break;
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, m.path.c_str());
    archive_entry_set_mtime(e, m.modified, 0);
    archive_entry_set_perm(e, 0644);
    if (m.kind == 'l') {
      archive_entry_set_filetype(e, AE_IFLNK);
      archive_entry_set_symlink(e, m.data.c_str());
    } else if (m.kind == 'h') {
      archive_entry_set_filetype(e, AE_IFREG);
      archive_entry_set_hardlink(e, m.data.c_str());
    } else if (m.kind == 'p') {
      archive_entry_set_filetype(e, AE_IFIFO);
    } else {
      archive_entry_set_filetype(e, AE_IFREG);
      archive_entry_set_size(e, static_cast<la_int64_t>(m.data.size()));
    }
    ok = archive_write_header(a, e) == ARCHIVE_OK;
    // Only plain files carry bytes; links and FIFOs are written as a header alone.
    if (ok && m.kind == 'f' && !m.data.empty())
      ok = archive_write_data(a, m.data.data(), m.data.size()) == static_cast<la_ssize_t>(m.data.size());
    archive_entry_free(e);
  }
  // Close runs even after a failure, so the archive is finished and freed. A failed close also
  // makes the result false.
  ok = archive_write_close(a) == ARCHIVE_OK && ok;
  archive_write_free(a);
  return ok;
}

std::string ZipBytes(const std::vector<BackupMember>& members) {
  char name[] = "/tmp/korva-zip-XXXXXX";
  int fd = mkstemp(name);
  if (fd < 0) return "";
  // Only the unique name is needed, since libarchive opens the file by name. The file is removed
  // whether or not the write worked, and an empty string is returned on failure.
  close(fd);
  std::string bytes;
  if (WriteArchive(name, "zip", "none", members)) {
    std::ifstream in(name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    bytes = text.str();
  }
  unlink(name);
  return bytes;
}

bool WriteFolder(const std::string& folder, const std::vector<BackupMember>& members) {
  std::error_code ec;
  for (const BackupMember& m : members) {
    fs::path path = fs::path(folder) / m.path;
    fs::create_directories(path.parent_path(), ec);
    if (m.kind == 'l') {
      fs::create_symlink(m.data, path, ec);
    } else if (m.kind == 'p') {
      if (mkfifo(path.c_str(), 0644) != 0) return false;
    } else {
      std::ofstream(path, std::ios::binary) << m.data;
    }
    if (ec) return false;
    struct timespec times[2] = {{m.modified, 0}, {m.modified, 0}};
    // With AT_SYMLINK_NOFOLLOW, a link's own times are set rather than its target's.
    utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
  }
  return true;
}
