#include "platform/privatefolder.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <vector>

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

// A call folder's name as this door makes it: "node<N>-<pid>".
bool IsCallFolderName(const std::string& name) {
  if (!name.starts_with("node")) return false;
  size_t dash = name.find('-', 4);
  auto digits = [&](size_t from, size_t to) {
    return to > from && name.find_first_not_of("0123456789", from) >= to;
  };
  return dash != std::string::npos && digits(4, dash) && digits(dash + 1, name.size());
}

// Removes everything inside the open folder, relative to it: a link is
// removed itself and nothing is reached through one.
void RemoveContentsAt(int folderFd) {
  int listFd = dup(folderFd);
  if (listFd < 0) return;
  DIR* list = fdopendir(listFd);
  if (list == nullptr) {
    close(listFd);
    return;
  }
  while (dirent* entry = readdir(list)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat info;
    if (fstatat(folderFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      int inner = openat(folderFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (inner < 0) continue;
      RemoveContentsAt(inner);
      close(inner);
      unlinkat(folderFd, name.c_str(), AT_REMOVEDIR);
    } else {
      unlinkat(folderFd, name.c_str(), 0);
    }
  }
  closedir(list);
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
  // Only a real folder is cleared: a parent that is a link (to a folder the
  // sysop keeps elsewhere) is left alone, as is everything not named as a
  // call folder.
  int parentFd = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (parentFd < 0) return 0;
  std::string own = folder.empty() ? "" : fs::path(folder).filename().string();
  std::vector<std::string> names;
  if (int listFd = dup(parentFd); listFd >= 0) {
    if (DIR* list = fdopendir(listFd)) {
      while (dirent* entry = readdir(list))
        if (IsCallFolderName(entry->d_name) && entry->d_name != own) names.push_back(entry->d_name);
      closedir(list);
    } else {
      close(listFd);
    }
  }
  int cleared = 0;
  for (const std::string& name : names) {
    int fd = openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      close(fd);
      continue;
    }
    RemoveContentsAt(fd);
    if (unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) == 0) cleared++;
    close(fd);
  }
  close(parentFd);
  return cleared;
}
