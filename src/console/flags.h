// The caller's flagged-file list and the check of an external program's result file.
#pragma once

#include <functional>
#include <string>
#include <vector>

// A flagged name and the volume it was flagged on, as the volume list writes
// its number ("007"); empty when no volume is known (a name typed at the
// download prompt, or one a search showed on several volumes).
struct FlaggedFile {
  std::string name;
  std::string volume;
};

// The volume a name flagged at a flag prompt comes from, given the name in
// upper case; empty when none is known.
using VolumeOfName = std::function<std::string(const std::string& upperName)>;

// While one lives, names flagged at any flag prompt (the More prompt's F as
// well) take their volume from volumeOf: the Files menu's listing, a search's hits.
class FlagOrigin {
 public:
  explicit FlagOrigin(VolumeOfName volumeOf);
  ~FlagOrigin();
  FlagOrigin(const FlagOrigin&) = delete;
  FlagOrigin& operator=(const FlagOrigin&) = delete;

 private:
  VolumeOfName previous;
};

// The flag prompt. A name written with its volume after a slash
// ("README.TXT/7") is flagged on that volume.
void FlagFiles(int mode);
// The flag list's names (door.FlagList) with the volume each was flagged on.
std::vector<FlaggedFile> FlaggedFiles();
void ClearFlags();
// The flag list as the caller sees it: each name with "/volume" when one is known.
std::string FlagListShown();
// A word of a flag answer: "README.TXT/7" gives the name and volume "007"; a
// word without a volume number after its last slash is all name.
FlaggedFile SplitVolumeSuffix(const std::string& word);
// The names of a flag list: every blank ends a name (two blanks in a row give
// an empty one); each name is cut to 12 characters.
std::vector<std::string> FlagListNames(const std::string& list);
void CheckResultFile();
// A name the caller typed is safe in a path or command: 1 to 12 characters of
// letters, digits, '_', '-' and '.', not beginning with '-' or '.'.
bool IsPlainFileName(const std::string& name);
