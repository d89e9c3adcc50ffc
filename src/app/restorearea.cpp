#include "app/restorearea.h"

#include <strings.h>

#include <cctype>

#include "kit/door_state.h"
#include "platform/process.h"
#include "support/fileutil.h"
#include "support/strings.h"

namespace {

// Made in this run: only then is the area the door's to remove.
bool made = false;

// The node's part of an area's name: the node number's letters and digits.
std::string NodeName() {
  std::string node;
  for (char c : door.Board.NodeNumber)
    if (std::isalnum(static_cast<unsigned char>(c))) node += c;
  return "node" + (node.empty() ? std::string("0") : node) + "-";
}

// The process id in an area's name of this node; 0 for any other name.
int AreaProcessId(const std::string& entry) {
  std::string prefix = NodeName();
  if (entry.size() <= prefix.size() ||
      strncasecmp(entry.c_str(), prefix.c_str(), prefix.size()) != 0)
    return 0;
  std::string digits = entry.substr(prefix.size());
  if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) return 0;
  return std::stoi(digits);
}

}  // namespace

std::string RestoreArea() {
  std::string folder = WithSeparator(door.Config.RestoreDir);
  return folder + NodeName() + std::to_string(DoorProcessId()) + SeparatorFor(folder);
}

bool MakeRestoreArea() {
  if (made) return true;
  if (door.Config.RestoreDir.empty()) return false;
  // What is there under this name is this call's, or was left by a killed
  // door whose process id this one has now.
  RemoveTree(RestoreArea());
  made = MakeFolder(RestoreArea());
  return made;
}

void RemoveRestoreArea() {
  if (!made) return;
  RemoveTree(RestoreArea());
  made = false;
}

void ClearStaleRestoreAreas() {
  if (door.Config.RestoreDir.empty()) return;
  std::string folder = WithSeparator(door.Config.RestoreDir);
  for (const std::string& entry : FolderEntries(folder)) {
    int pid = AreaProcessId(entry);
    if (pid > 0 && pid != DoorProcessId() && !ProcessRunning(pid)) RemoveTree(folder + entry);
  }
}
