// Backups for the catalogue and tape tests: folders and archives written
// with libarchive, the library the programs under test read them with.
#pragma once

#include <ctime>
#include <string>
#include <vector>

// One member of a backup. kind: 'f' a file (data its bytes), 'l' a symbolic
// link and 'h' a hard link (data the target), 'p' a FIFO.
struct BackupMember {
  std::string path;
  std::string data;
  char kind = 'f';
  time_t modified = 763747200;  // 1994-03-15
};

// Writes an archive of the members: format "ustar" or "zip", filter "none",
// "gzip" or "xz". False when libarchive refuses.
bool WriteArchive(const std::string& file, const std::string& format, const std::string& filter,
                  const std::vector<BackupMember>& members);
// The bytes of a ZIP archive of the members.
std::string ZipBytes(const std::vector<BackupMember>& members);
// Writes the members below folder (folders are made as needed).
bool WriteFolder(const std::string& folder, const std::vector<BackupMember>& members);
