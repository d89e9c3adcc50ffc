/*
 * Turns DSZ's "port N sz|sb|sx ..." command line into arguments for sz and resolves the names it
 * carries into host files. SzArguments takes the protocol from the third word and sends each bare
 * name to one NameLookup and each "@name" to the other. FilesOfName maps a name through HostPath
 * and expands a wildcard in its last part. FilesOfList sends each kept line of a list through
 * FilesOfName inside the list's folder. Only paths that lstat reports as regular files ever reach
 * a result.
 */
#include "app/szcommand.h"

#include <dirent.h>
#include <fnmatch.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "platform/paths.h"

namespace {

// lstat reports a symbolic link as a link, so a link is refused even when it points at a regular
// file.
bool IsRegularFile(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Two spellings of one folder match because stat follows links and compares device and inode.
bool SameFolder(const std::string& a, const std::string& b) {
  struct stat first, second;
  return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 && S_ISDIR(first.st_mode) &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// A slash is added only when missing: "/" with "a" gives "/a", and "dl" with "a" gives "dl/a".
std::string JoinedHost(const std::string& folder, const std::string& name) {
  return folder + (folder.ends_with("/") ? "" : "/") + name;
}

// Case-blind equality of whole texts (a NUL inside one does not end it).
bool SameWord(const std::string& text, const char* word) {
  return text.size() == strlen(word) && strncasecmp(text.data(), word, text.size()) == 0;
}

}  // namespace

std::vector<std::string> SzArguments(const std::vector<std::string>& args,
                                     const NameLookup& filesOfName,
                                     const NameLookup& filesOfList, bool escapeControls) {
  if (args.size() < 4 || !SameWord(args[0], "port")) return {};
  const std::string& command = args[2];
  std::vector<std::string> sz = {"sz"};
  if (SameWord(command, "sb")) {
    sz.push_back("--ymodem");
  } else if (SameWord(command, "sx")) {
    sz.push_back("--xmodem");
  } else if (!SameWord(command, "sz")) {
    return {};
  } else if (escapeControls) {
    sz.push_back("-e");
  }
  std::vector<std::string> files;
  for (size_t i = 3; i < args.size(); i++) {
    const std::string& arg = args[i];
    // Any other word beginning with '-', such as -m, is skipped.
    if (arg == "-k" || arg == "-K") {
      sz.push_back("-k");
    } else if (arg.starts_with('@')) {
      for (const std::string& file : filesOfList(arg.substr(1))) files.push_back(file);
    } else if (!arg.starts_with('-')) {
      for (const std::string& file : filesOfName(arg)) files.push_back(file);
    }
  }
  if (files.empty()) return {};
  sz.push_back("--");
  // Files keep command-line order, and a duplicate is not removed.
  sz.insert(sz.end(), files.begin(), files.end());
  return sz;
}

std::vector<std::string> FilesOfName(const std::string& name) {
  // "C:\DL\*.ZIP" splits at its last backslash into the pattern "*.ZIP" and the folder "C:\DL\".
  size_t cut = name.find_last_of("\\/:");
  std::string pattern = cut == std::string::npos ? name : name.substr(cut + 1);
  if (pattern.find_first_of("*?") == std::string::npos) {
    std::string path = HostPath(name);
    if (IsRegularFile(path)) return {path};
    return {};
  }
  std::string dir = cut == std::string::npos ? "." : HostPath(name.substr(0, cut + 1));
  // In fnmatch, "*.*" needs a dot, whereas "*" also matches "README".
  if (pattern == "*.*") pattern = "*";
  std::vector<std::string> files;
  if (DIR* folder = opendir(dir.c_str())) {
    while (struct dirent* entry = readdir(folder)) {
      std::string path = JoinedHost(dir, entry->d_name);
      // FNM_CASEFOLD lets "*.ZIP" match "a.zip". The dot test also drops "." and "..".
      if (entry->d_name[0] != '.' && fnmatch(pattern.c_str(), entry->d_name, FNM_CASEFOLD) == 0 &&
          IsRegularFile(path))
        files.push_back(path);
    }
    closedir(folder);
  }
  // readdir returns entries in no set order. Sorting the full paths gives byte order.
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::string> FilesOfList(const std::string& list) {
  std::string listPath = HostPath(list);
  // Read only from a regular file: never through a link, never a FIFO that
  // would wait for a writer.
  if (!IsRegularFile(listPath)) return {};
  // "/x.lst" gives the folder "/", and "x.lst" gives ".".
  size_t slash = listPath.rfind('/');
  std::string listFolder = slash == std::string::npos ? "."
                           : slash == 0               ? "/"
                                                      : listPath.substr(0, slash);
  std::vector<std::string> files;
  std::ifstream in(listPath);
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    size_t cut = line.find_last_of("\\/:");
    std::string name = cut == std::string::npos ? line : line.substr(cut + 1);
    if (name.empty() || name == "." || name == "..") continue;
    // A line with a folder part passes only when that folder is the list's own. The name is then
    // joined to the list's folder, not the line's.
    if (cut != std::string::npos && !SameFolder(HostPath(line.substr(0, cut + 1)), listFolder))
      continue;
    for (const std::string& file : FilesOfName(JoinedHost(listFolder, name))) files.push_back(file);
  }
  return files;
}
