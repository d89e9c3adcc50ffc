#include "support/dosfile.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "drivers/console.h"
#include "kit/door_state.h"
#include "platform/doserror.h"
#include "platform/paths.h"
#include "platform/regularfile.h"
#include "support/runtime.h"
#include "support/strings.h"

namespace {

uint32_t lastPosition = 0;
int lastError = 0;

std::string ErrorText(int code) {
  switch (code) {
    case 2: return "file not found";
    case 3: return "dir not found";
    case 4: return "too many open files";
    case 5: return "access denied";
    default: return std::to_string(code);
  }
}

void Report(int code) {
  lastError = code;
  ConsoleWriteLine(" DOS error [" + ErrorText(code) + "] on file [" + door.DosFileName + "] ");
}

// Opens the host path of the current file name; reports and gives -1 on failure.
int OpenHostPath(const std::string& path, int flags) {
  if (IsPrinterName(door.DosFileName) && (flags & O_ACCMODE) != O_RDONLY) {
    flags |= O_CREAT | O_APPEND;
    flags &= ~O_TRUNC;
  }
  int fd;
  do {
    fd = open(path.c_str(), flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) Report(DosErrorForPath(errno, path));
  return fd;
}

// Whether the host path names a device or a file (not a folder).
bool IsFileOrDevice(const std::string& path) {
  if (IsDeviceName(door.DosFileName)) return true;
  struct stat st;
  return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

void SeekTo(int handle, off_t offset, int method) {
  off_t position = lseek(handle, offset, method == 1 ? SEEK_CUR : method == 2 ? SEEK_END : SEEK_SET);
  if (position < 0) {
    Report(DosErrorCode(errno));
    lastPosition = UINT32_MAX;
    return;
  }
  lastPosition = static_cast<uint32_t>(position);
}

}  // namespace

void RefuseLongName(const std::string& name) {
  if (name.size() <= HostNameLimit) return;
  door.DosFileName = name;
  RunTimeError(DosErrorCode(ENAMETOOLONG));
}

void SetFileName(const std::string& name) {
  RefuseLongName(name);
  std::string trimmed = name;
  TrimRight(trimmed);
  door.DosFileName = trimmed.empty() ? "Nul" : trimmed;
}

bool DosFileExists(const std::string& name) {
  SetFileName(name);
  return IsFileOrDevice(HostPath(door.DosFileName));
}

int DosOpen(const std::string& name, int mode) {
  // The path is resolved once: each resolution looks at the disk.
  SetFileName(name);
  std::string path = HostPath(door.DosFileName);
  if (!IsFileOrDevice(path)) {
    lastError = 2;
    return -1;
  }
  // Opening a FIFO (or a socket's name) to read would hold the door until a
  // writer came. A device is opened: the readers of endless input stop on a
  // hang-up as at any prompt.
  if (mode == 0 && !IsDeviceName(door.DosFileName)) {
    std::string kind = NonRegularKind(path);
    if (kind == "a FIFO" || kind == "a socket") {
      lastError = 5;
      ConsoleWriteLine(" DOS error [" + kind + ", not a file] on file [" + door.DosFileName + "] ");
      return -1;
    }
  }
  int flags = mode == 1 ? O_WRONLY : mode == 2 ? O_RDWR : O_RDONLY;
  for (int attempt = 0; attempt < 5; ++attempt) {
    int handle = OpenHostPath(path, flags);
    if (handle >= 0) return handle;
  }
  return -1;
}

int DosCreate(const std::string& name) {
  SetFileName(name);
  return OpenHostPath(HostPath(door.DosFileName), O_RDWR | O_CREAT | O_TRUNC);
}

int DosRead(int handle, void* buffer, int count) {
  if (count <= 0) return 0;
  ssize_t n;
  do {
    n = read(handle, buffer, static_cast<size_t>(count));
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    Report(DosErrorCode(errno));
    return -1;
  }
  return static_cast<int>(n);
}

// A full disk gives a short count without a report, as DOS did.
int DosWrite(int handle, const void* buffer, int count) {
  const char* bytes = static_cast<const char*>(buffer);
  int written = 0;
  while (written < count) {
    ssize_t n = write(handle, bytes + written, static_cast<size_t>(count - written));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == ENOSPC || errno == EDQUOT || errno == EFBIG)) break;
    if (n < 0) {
      Report(DosErrorCode(errno));
      return -1;
    }
    if (n == 0) break;
    written += static_cast<int>(n);
  }
  return written;
}

void DosSeek(int handle, int32_t offset, int method) { SeekTo(handle, offset, method); }

void DosSeekRecord(int handle, uint16_t record, uint16_t size, int method) {
  uint32_t offset = uint32_t{record} * size;
  SeekTo(handle, method == 0 ? off_t{offset} : off_t{static_cast<int32_t>(offset)}, method);
}

uint32_t DosPosition() { return lastPosition; }

void DosTruncate(int handle, uint32_t size) {
  int result;
  do {
    result = ftruncate(handle, off_t{size});
  } while (result < 0 && errno == EINTR);
  if (result < 0) Report(DosErrorCode(errno));
  SeekTo(handle, off_t{size}, 0);
}

// Full positions are used, so the end mark is found in files of any size.
void SeekBeforeEofMark(int handle) {
  off_t size = lseek(handle, 0, SEEK_END);
  if (size < 0) {
    Report(DosErrorCode(errno));
    return;
  }
  lastPosition = static_cast<uint32_t>(size);
  if (size == 0) return;
  off_t block = (size - 1) / 128 * 128;
  SeekTo(handle, block, 0);
  char bytes[128];
  int n = DosRead(handle, bytes, sizeof bytes);
  off_t position = block;
  for (int i = 0; i < n && bytes[i] != 26; ++i) ++position;
  SeekTo(handle, position, 0);
}

void DosClose(int handle) {
  if (handle >= 0) close(handle);
}

// Devices are never removed (a host path of /dev/null must survive a delete).
void DosDelete(const std::string& name) {
  SetFileName(name);
  if (IsDeviceName(door.DosFileName)) return;
  std::string path = HostPath(door.DosFileName);
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return;
  unlink(path.c_str());
}

int DosLastError() { return lastError; }
