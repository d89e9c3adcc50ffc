#include "support/fileutil.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cctype>
#include <cstring>

#include "kit/door_state.h"
#include "platform/doserror.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "support/dosfile.h"
#include "support/runtime.h"
#include "support/strings.h"

namespace {

bool HasWildcard(const std::string& name) { return name.find_first_of("*?") != std::string::npos; }

bool SameLetter(char a, char b) {
  return toupper(static_cast<unsigned char>(a)) == toupper(static_cast<unsigned char>(b));
}

// Case-blind match of * and ?; "NAME.*" also matches NAME without an extension.
bool WildMatch(const char* pattern, const char* name) {
  if (*pattern == '\0') return *name == '\0';
  if (*pattern == '*') {
    for (const char* rest = name;; ++rest) {
      if (WildMatch(pattern + 1, rest)) return true;
      if (*rest == '\0') return false;
    }
  }
  if (*name == '\0') return strcmp(pattern, ".*") == 0;
  if (*pattern == '?' || SameLetter(*pattern, *name)) return WildMatch(pattern + 1, name + 1);
  return false;
}

bool AnyEntryMatches(const std::string& name) {
  size_t cut = name.find_last_of("\\/:");
  std::string dir = cut == std::string::npos ? "" : name.substr(0, cut + 1);
  std::string pattern = cut == std::string::npos ? name : name.substr(cut + 1);
  DIR* folder = opendir(dir.empty() ? "." : HostPath(dir).c_str());
  if (!folder) return false;
  bool found = false;
  while (struct dirent* entry = readdir(folder)) {
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
    if (WildMatch(pattern.c_str(), entry->d_name)) {
      found = true;
      break;
    }
  }
  closedir(folder);
  return found;
}

// Writes all of count bytes; a full disk gives a short count.
ssize_t WriteAll(int fd, const char* bytes, ssize_t count) {
  ssize_t written = 0;
  while (written < count) {
    ssize_t n = write(fd, bytes + written, static_cast<size_t>(count - written));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == ENOSPC || errno == EDQUOT || errno == EFBIG)) break;
    if (n < 0) return -1;
    if (n == 0) break;
    written += n;
  }
  return written;
}

// Characters a POSIX shell reads as part of a plain word anywhere in it.
bool PlainWordCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::strchr("_./+:@%,=-", c) != nullptr;
}

// The text as one word for a POSIX shell: as it is when it is a plain word,
// otherwise in single quotes (a quote inside written as '\'').
std::string ShellWord(const std::string& text) {
  bool plain = true;
  for (char c : text) plain = plain && PlainWordCharacter(c);
  if (plain) return text;
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

bool IsDosStylePath(const std::string& path) {
  return path.find('\\') != std::string::npos ||
         (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0])));
}

// The host path of a DOS-style path as a command line names it: a folder
// keeps its closing separator, and a wildcard in the last part is kept as
// it is for the program to expand.
std::string CommandHostPath(const std::string& path) {
  size_t cut = path.find_last_of("\\/:");
  if (cut == std::string::npos) return path;
  std::string last = path.substr(cut + 1);
  if (!last.empty() && !HasWildcard(last)) return HostPath(path);
  std::string folder = HostPath(path.substr(0, cut + 1));
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder + last;
}

}  // namespace

std::string CommandInterpreter() { return door.ComSpec.empty() ? "/bin/sh" : door.ComSpec; }

std::string CommandPath(const std::string& path) {
  if (!IsPosixShell(CommandInterpreter())) return path;
  return ShellWord(IsDosStylePath(path) ? CommandHostPath(path) : path);
}

int StartCommand(const std::string& commandLine, pid_t& child) {
  ChildStreams streams;
  streams.ownGroup = true;
  return StartHostProgram(CommandInterpreter(), "/C " + commandLine, streams, child);
}

bool MakeFolder(const std::string& name) {
  RefuseLongName(name);
  std::string path = HostPath(name);
  if (mkdir(path.c_str(), 0777) == 0) return true;
  struct stat st;
  return errno == EEXIST && lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  remove(path);
  return 0;
}

}  // namespace

void RemoveTree(const std::string& name) {
  RefuseLongName(name);
  std::string path = HostPath(name);
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    unlink(path.c_str());
    return;
  }
  // Depth first, each entry as it is (FTW_PHYS): links are not followed.
  nftw(path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

std::vector<std::string> FolderEntries(const std::string& name) {
  RefuseLongName(name);
  std::vector<std::string> entries;
  DIR* folder = opendir(HostPath(name).c_str());
  if (!folder) return entries;
  while (struct dirent* entry = readdir(folder)) {
    if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) entries.push_back(entry->d_name);
  }
  closedir(folder);
  return entries;
}

std::string FreeSpaceText(const std::string& path) {
  size_t cut = path.find_last_of('/');
  std::string folder = cut == std::string::npos ? "." : cut == 0 ? "/" : path.substr(0, cut);
  struct statvfs disk;
  if (statvfs(folder.c_str(), &disk) != 0) return "free space in " + folder + " unknown";
  return std::to_string(static_cast<unsigned long long>(disk.f_bavail) * disk.f_frsize) +
         " bytes free in " + folder;
}

bool IsRegularFileEntry(const std::string& name) {
  RefuseLongName(name);
  struct stat st;
  return lstat(HostPath(name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool EntryExists(const std::string& name) {
  RefuseLongName(name);
  const std::string& searched = name;
  if (searched.empty()) return false;
  if (HasWildcard(searched)) return AnyEntryMatches(searched);
  if (IsDeviceName(searched)) return true;
  struct stat st;
  return lstat(HostPath(searched).c_str(), &st) == 0;
}

int FileCopy(const std::string& source, const std::string& destination) {
  RefuseLongName(source);
  RefuseLongName(destination);
  const std::string &from = source, &to = destination;
  if (from == to) return 1;
  int in = open(HostPath(from).c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return 2;
  struct stat st;
  if (fstat(in, &st) != 0 || S_ISDIR(st.st_mode)) {
    close(in);
    return 2;
  }
  // Another spelling of the same file must not be truncated before it is read.
  if (SameHostFile(from, to)) {
    close(in);
    return 1;
  }
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (IsPrinterName(to) ? O_APPEND : O_TRUNC);
  int out = open(HostPath(to).c_str(), flags, 0666);
  if (out < 0) {
    close(in);
    return 3;
  }
  char buffer[2048];
  ssize_t read = 0, written = 0;
  for (;;) {
    read = ::read(in, buffer, sizeof buffer);
    if (read < 0 && errno == EINTR) continue;
    written = read < 0 ? -1 : WriteAll(out, buffer, read);
    if (written < 0) {
      int error = DosErrorCode(errno);
      close(in);
      close(out);
      RunTimeError(error);
    }
    if (read == 0 || written != read) break;
  }
  close(in);
  close(out);
  return written == read ? 0 : 4;
}

int FileDelete(const std::string& name) {
  if (!EntryExists(name)) return -1;
  const std::string& searched = name;
  if (IsDeviceName(searched)) return 1;
  std::string path = HostPath(searched);
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode) || S_ISCHR(st.st_mode) ||
      S_ISBLK(st.st_mode))
    return 1;
  return unlink(path.c_str()) == 0 ? 0 : 1;
}

int FileRenameNew(const std::string& from, const std::string& to) {
  std::string target = HostPath(to);
  // The new name is claimed first, so a file that holds it is never replaced;
  // the rename then only replaces the empty file made here.
  int claim = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (claim < 0) return errno == EEXIST ? 1 : -1;
  close(claim);
  if (rename(HostPath(from).c_str(), target.c_str()) == 0) return 0;
  unlink(target.c_str());
  return -1;
}

// Like a DOS child, the program shares the door's standard input and output.
int RunProgram(const std::string& programPath, const std::string& commandTail) {
  return RunHostProgram(programPath, commandTail, 0, 1);
}

int RunCommand(const std::string& commandLine) {
  return RunHostProgram(CommandInterpreter(), "/C " + commandLine, -1, -1);
}

LineProgramRun RunCommandOnCallerLine(const std::string& commandLine, LineDevice& line) {
  return RunProgramOnLine(CommandInterpreter(), "/C " + commandLine, line);
}
