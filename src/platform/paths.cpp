#include "platform/paths.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <vector>

namespace {

// 0: no device; -1: NUL; 1..3: LPTn.
int DeviceNumber(const std::string& name) {
  std::string last = name;
  if (!last.empty() && last.back() == ':') last.pop_back();
  size_t cut = last.find_last_of("\\/:");
  if (cut != std::string::npos) last = last.substr(cut + 1);
  last = last.substr(0, last.find('.'));
  if (strcasecmp(last.c_str(), "NUL") == 0) return -1;
  if (last.size() == 4 && strncasecmp(last.c_str(), "LPT", 3) == 0 && last[3] >= '1' &&
      last[3] <= '3')
    return last[3] - '0';
  return 0;
}

std::string EnvValue(const std::string& variable) {
  const char* value = getenv(variable.c_str());
  return value ? value : "";
}

// The host folder of a drive letter; "" for an unmapped drive other than C:.
std::string DriveFolder(char drive) {
  std::string folder = EnvValue(std::string("KORVA_DRIVE_") + drive);
  if (folder.empty() && drive == 'C') folder.push_back('/');
  return folder;
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

std::string Joined(const std::string& dir, const std::string& component) {
  if (dir.empty()) return component;
  if (dir.back() == '/') return dir + component;
  return dir + "/" + component;
}

// Looks in dir for the entry whose name equals component apart from case:
// found is its name, or "" when there is none. False when dir cannot be read.
bool FindCaseBlind(const std::string& dir, const std::string& component, std::string& found) {
  found.clear();
  DIR* folder = opendir(dir.empty() ? "." : dir.c_str());
  if (!folder) return false;
  while (struct dirent* entry = readdir(folder)) {
    if (strcasecmp(entry->d_name, component.c_str()) == 0) {
      found = entry->d_name;
      break;
    }
  }
  closedir(folder);
  return true;
}

// The entry of dir whose name equals component apart from case, or "".
std::string CaseBlindEntry(const std::string& dir, const std::string& component) {
  std::string found;
  FindCaseBlind(dir, component, found);
  return found;
}

}  // namespace

bool IsDeviceName(const std::string& name) { return DeviceNumber(name) != 0; }

bool IsPrinterName(const std::string& name) { return DeviceNumber(name) > 0; }

std::string HostPath(const std::string& name) {
  if (name.empty()) return "/dev/null";
  int device = DeviceNumber(name);
  if (device == -1) return "/dev/null";
  if (device > 0) {
    std::string file = EnvValue("KORVA_LPT" + std::to_string(device));
    return file.empty() ? "/dev/null" : file;
  }

  std::string base;  // "" means the current directory
  std::string rest = name;
  if (rest.size() >= 2 && isalpha(static_cast<unsigned char>(rest[0])) && rest[1] == ':') {
    char drive = static_cast<char>(toupper(static_cast<unsigned char>(rest[0])));
    base = DriveFolder(drive);
    if (base.empty()) return "/dev/null/" + std::string(1, drive) + ":";
    rest = rest.substr(2);
  } else if (rest[0] == '\\') {
    base = DriveFolder('C');
  } else if (rest[0] == '/') {
    base = std::string(1, '/');
  }

  std::vector<std::string> components;
  std::string part;
  for (char c : rest) {
    if (c == '\\' || c == '/') {
      if (!part.empty()) components.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) components.push_back(part);

  std::string path = base;
  for (const std::string& component : components) path = Joined(path, component);
  if (path.empty()) return ".";
  if (Exists(path)) return path;

  // Most often the folder is there as given and only the last name differs
  // in case or names a new file: one look in that folder settles it.
  std::string folder = base;
  for (size_t i = 0; i + 1 < components.size(); ++i) folder = Joined(folder, components[i]);
  std::string last;
  if (!components.empty() && FindCaseBlind(folder, components.back(), last))
    return Joined(folder, last.empty() ? components.back() : last);

  // Walk the components, matching each missing one case-blind in its folder;
  // from the first that matches nothing on, the names stay as given.
  path = base;
  bool matching = true;
  for (const std::string& component : components) {
    std::string exact = Joined(path, component);
    if (matching && !Exists(exact)) {
      std::string entry = CaseBlindEntry(path, component);
      if (!entry.empty()) {
        path = Joined(path, entry);
        continue;
      }
      matching = false;
    }
    path = exact;
  }
  return path;
}

bool SameHostFile(const std::string& a, const std::string& b) {
  struct stat first, second;
  if (stat(HostPath(a).c_str(), &first) != 0 || stat(HostPath(b).c_str(), &second) != 0)
    return false;
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}
