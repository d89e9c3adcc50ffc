// Screen form helpers and the Files menu.
#pragma once

#include <string>

#include "app/volindex.h"

std::string RepeatChar(char ch, int n);
std::string CenterText(const std::string& text, int width);
void PutText(int col, int row, int fg, int bg, const std::string& text, bool clearFirst);
void PromptKey(int col, int row, int fg, int bg, const std::string& prompt, char& key,
               const std::string& allowed);
// listSource: where the list's name came from ("korva.cfg line 10").
void FilesMenu(const std::string& screenFile, const std::string& listFile,
               const std::string& listSource);
// Shows a volume's listing under its number and offers the flag prompt;
// the names flagged there are flagged on that volume.
void ShowVolumeListing(const ListedVolume& volume);
// Shows the listing of the volume numbered number in the volume list (korva.cfg
// line 10), as the Files menu does; false when the list holds no such volume.
bool ShowListedVolume(long number);
