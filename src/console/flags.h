// The caller's flagged-file list and the check of an external program's result file.
#pragma once

#include <string>

void FlagFiles(int mode);
void CheckResultFile();
// A name the caller typed is safe in a path or command: 1 to 12 characters of
// letters, digits, '_', '-' and '.', not beginning with '-' or '.'.
bool IsPlainFileName(const std::string& name);
