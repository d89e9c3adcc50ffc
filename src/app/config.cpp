#include "app/config.h"

#include <filesystem>

#include "drivers/console.h"
#include "kit/closing.h"
#include "kit/door_state.h"
#include "kit/startup.h"
#include "platform/paths.h"
#include "support/dosfile.h"
#include "support/fileutil.h"
#include "support/runtime.h"
#include "support/strings.h"
#include "support/textfile.h"

std::string ConfigLine(int line) { return "korva.cfg line " + std::to_string(line); }

std::string InDoorFolder(const std::string& name) {
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::current_path(ec);
  return ec ? name : (folder / name).string();
}

void ReadDoorConfig() {
  FileTask task("door configuration", "korva.cfg");
  DosText config;
  AssignDosText(config, "korva.cfg");
  IoCheck(OpenRead(config));
  SkipTextLine(config);
  DoorConfig& c = door.Config;
  std::string* fields[] = {&c.MenuScreen,  &c.BoardDir,      &c.DoorDir,        &c.RestoreDir,
                           &c.IndexFile,   &c.RequestScreen, &c.TapeCommand,    &c.FilesScreen,
                           &c.VolumeListFile, &c.DownloadScreen};
  for (std::string* field : fields) *field = ReadTextLine(config, PathLineLimit);
  c.RequestConference = DigitsValue(ReadTextLine(config, 255));
  CloseText(config);
}

namespace {

// A working copy is made whole or the start ends here: a cut PCBOARD.SYS
// would otherwise be read as a board that cleared its file.
void CopyWhole(const std::string& source, const std::string& copy) {
  // 1 and 2 are the board's file itself (the same file, or none): reading it
  // reports that.
  int result = FileCopy(source, copy);
  if (result != 3 && result != 4) return;
  std::string text = "cannot write the working copy " + HostPath(copy) + " whole (" +
                     FreeSpaceText(HostPath(copy)) + ")";
  ConsoleWriteLine(text);
  TellStandardError(text);
  for (const std::string& made : door.WorkingCopies) FileDelete(made);
  ExitProgram(1);
}

}  // namespace

void HandOverHostFiles() {
  const DoorConfig& c = door.Config;
  door.WorkingCopies = {DirPlusName(c.DoorDir, "sales.sys"), DirPlusName(c.DoorDir, "sales.dat")};
  CopyWhole(DirPlusName(c.BoardDir, "pcboard.sys"), door.WorkingCopies[0]);
  CopyWhole(DirPlusName(c.BoardDir, "pcboard.dat"), door.WorkingCopies[1]);
}
