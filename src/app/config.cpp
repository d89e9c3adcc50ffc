#include "app/config.h"

#include <filesystem>

#include "kit/door_state.h"
#include "kit/startup.h"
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

void HandOverHostFiles() {
  const DoorConfig& c = door.Config;
  door.WorkingCopies = {DirPlusName(c.DoorDir, "sales.sys"), DirPlusName(c.DoorDir, "sales.dat")};
  FileCopy(DirPlusName(c.BoardDir, "pcboard.sys"), door.WorkingCopies[0]);
  FileCopy(DirPlusName(c.BoardDir, "pcboard.dat"), door.WorkingCopies[1]);
}
