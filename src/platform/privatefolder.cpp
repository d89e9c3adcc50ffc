#include "platform/privatefolder.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

std::string folder;
int folderLock = -1;

// A folder's lock: the folder itself, opened and locked with flock. The lock
// goes with the last descriptor, so a killed run leaves it free.
int LockFolder(const std::string& path, bool wait) {
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return -1;
  if (flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

bool MakePrivateFolder(const std::string& parent, const std::string& name, std::string& error) {
  std::error_code ec;
  fs::create_directories(parent, ec);
  // Made under a name no other run looks at, locked, then given its own name,
  // so a run clearing left folders never sees it unlocked.
  std::string making = parent + "/.making-" + std::to_string(getpid());
  std::string path = parent + "/" + name;
  fs::remove_all(making, ec);
  if (mkdir(making.c_str(), 0700) != 0) {
    error = "cannot make " + making + ": " + std::strerror(errno);
    return false;
  }
  int lock = LockFolder(making, true);
  if (lock < 0 || rename(making.c_str(), path.c_str()) != 0) {
    error = "cannot make " + path + ": " + std::strerror(errno);
    if (lock >= 0) close(lock);
    fs::remove_all(making, ec);
    return false;
  }
  folder = path;
  folderLock = lock;
  return true;
}

const std::string& PrivateFolder() {
  return folder;
}

void RemovePrivateFolder() {
  if (folder.empty()) return;
  std::error_code ec;
  fs::remove_all(folder, ec);
  if (folderLock >= 0) close(folderLock);
  folderLock = -1;
  folder.clear();
}

int ClearLeftFolders(const std::string& parent) {
  std::error_code ec;
  int cleared = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(parent, ec)) {
    std::string path = entry.path().string();
    if (path == folder || !entry.is_directory(ec) || entry.is_symlink(ec)) continue;
    if (entry.path().filename().string().starts_with(".making-")) continue;
    int lock = LockFolder(path, false);
    if (lock < 0) continue;
    fs::remove_all(path, ec);
    close(lock);
    cleared++;
  }
  return cleared;
}
