// Host paths for the door's DOS-style names: "\" and "/" both separate, a drive
// letter X: is the folder in KORVA_DRIVE_X (C: is "/" unless mapped), a leading
// "\" is the root of drive C:, and every component that is missing with its exact
// case is looked up case-blind in its folder. NUL is the null device, LPT1..LPT3
// the file in KORVA_LPTn (appended to) or the null device.
#pragma once

#include <string>

// The host path for name at this moment. An empty name is the null device. An
// unmapped drive gives a path below /dev/null, so every operation on it fails
// with ENOTDIR (DOS error 3, a missing directory).
std::string HostPath(const std::string& name);
// NUL or LPT1..LPT3, also with an extension, a folder or a trailing colon.
bool IsDeviceName(const std::string& name);
// LPT1..LPT3: written text is appended, never truncated.
bool IsPrinterName(const std::string& name);
// Both names lead to one existing host file (same device and inode).
bool SameHostFile(const std::string& a, const std::string& b);
