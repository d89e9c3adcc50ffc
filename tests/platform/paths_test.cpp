/*
 * Checks how DOS-style names become host paths: drive letters map to folders named by KORVA_DRIVE_
 * variables, existing folders and files are found case-blind, device names go to the null device
 * or a printer file, and host errno values become DOS codes. ScopedEnv sets a variable for the
 * length of one test and restores it afterwards, so no test sees another's drive or printer
 * mapping.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <optional>

#include "common/door_test.h"
#include "platform/doserror.h"
#include "platform/paths.h"

namespace {

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  // A null value unsets the variable.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied before setenv or unsetenv can replace it; a variable that was unset
    // leaves old_ empty, which the destructor turns back into unsetenv.
    if (const char* old = getenv(name)) old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  // setenv copies the text, so the string only has to live through this constructor.
  ScopedEnv(const char* name, const std::string& value) : ScopedEnv(name, value.c_str()) {}
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; every use here passes a
  // literal.
  const char* name_;
  std::optional<std::string> old_;
};

class PathsTest : public DoorTest {};

TEST_F(PathsTest, MapsDrivesRootsAndCaseBlindNames) {
  WriteFile("d/PCB/Users", "u");
  WriteFile("c/Door/korvastr.xxx", "k");
  ScopedEnv driveD("KORVA_DRIVE_D", dir + "/d");
  ScopedEnv driveC("KORVA_DRIVE_C", dir + "/c");
  struct Case {
    std::string name, expected;
  } cases[] = {
      {"D:\\PCB\\USERS", dir + "/d/PCB/Users"},
      {"d:\\pcb\\users", dir + "/d/PCB/Users"},
      {"D:/PCB/Users", dir + "/d/PCB/Users"},
      {"C:\\DOOR\\KORVASTR.XXX", dir + "/c/Door/korvastr.xxx"},
      {"\\DOOR\\KORVASTR.XXX", dir + "/c/Door/korvastr.xxx"},
      {"D:\\PCB\\\\USERS\\", dir + "/d/PCB/Users"},
      // A new file keeps its case in a folder found case-blind.
      {"D:\\PCB\\NEW.TXT", dir + "/d/PCB/NEW.TXT"},
      // Behind a missing folder the names stay as given.
      {"D:\\NODIR\\Users", dir + "/d/NODIR/Users"},
      {"C\\DOOR\\KORVASTR.XXX", "c/Door/korvastr.xxx"},
      {"c/door/KORVASTR.XXX", "c/Door/korvastr.xxx"},
      {dir + "/D/pcb/USERS", dir + "/d/PCB/Users"},
      // The folder as given, only the last name differing in case or new.
      {dir + "/d/PCB/USERS", dir + "/d/PCB/Users"},
      {dir + "/d/PCB/new.txt", dir + "/d/PCB/new.txt"},
      {"d/PCB/users", "d/PCB/Users"},
  };
  for (const Case& c : cases) EXPECT_EQ(HostPath(c.name), c.expected) << c.name;
}

TEST_F(PathsTest, DriveCIsTheHostRootUnlessMapped) {
  ScopedEnv driveC("KORVA_DRIVE_C", nullptr);
  // With drive C unmapped, C: and a name without a drive both start at the host root, and TMP is
  // matched case-blind to the existing /tmp.
  EXPECT_EQ(HostPath("C:\\TMP"), "/tmp");
  EXPECT_EQ(HostPath("\\TMP"), "/tmp");
  EXPECT_EQ(HostPath("C:\\"), "/");
}

TEST_F(PathsTest, UnmappedDriveFailsLikeAMissingDirectory) {
  ScopedEnv driveQ("KORVA_DRIVE_Q", nullptr);
  for (int flags : {O_RDONLY, O_WRONLY | O_CREAT | O_TRUNC}) {
    std::string path = HostPath("Q:\\DATA\\FILE.TXT");
    // Cleared first so a value left by an earlier call cannot satisfy the check.
    errno = 0;
    EXPECT_LT(open(path.c_str(), flags, 0666), 0) << path;
    // An unmapped drive gives 3, the code ENOTDIR gets in the table below, whether the open reads
    // or creates.
    EXPECT_EQ(DosErrorForPath(errno, path), 3) << path;
  }
}

TEST_F(PathsTest, DevicesAndEmptyNames) {
  ScopedEnv printer("KORVA_LPT2", dir + "/printer.txt");
  ScopedEnv lpt1("KORVA_LPT1", nullptr);
  struct Case {
    std::string name, expected;
  } cases[] = {
      {"", "/dev/null"},           {"NUL", "/dev/null"},
      {"nul.txt", "/dev/null"},    {"C:\\DOOR\\NUL", "/dev/null"},
      {"NUL:", "/dev/null"},       {"LPT1", "/dev/null"},
      {"LPT2", dir + "/printer.txt"}, {"lpt2:", dir + "/printer.txt"},
      {"LPT4", "LPT4"},            {"NULL", "NULL"},
  };
  // LPT4 and NULL are not device names and come back unchanged, while LPT1 with its variable unset
  // goes to /dev/null.
  for (const Case& c : cases) EXPECT_EQ(HostPath(c.name), c.expected) << c.name;
  EXPECT_TRUE(IsPrinterName("LPT3"));
  EXPECT_FALSE(IsPrinterName("NUL"));
  EXPECT_TRUE(IsDeviceName("nul.log"));
  EXPECT_FALSE(IsDeviceName("NULLS.TXT"));
}

TEST_F(PathsTest, SameHostFileComparesTheFileNotTheText) {
  WriteFile("sub/file.txt", "a");
  WriteFile("sub/other.txt", "a");
  EXPECT_TRUE(SameHostFile("SUB\\FILE.TXT", dir + "/sub/file.txt"));
  EXPECT_FALSE(SameHostFile("sub/file.txt", "sub/other.txt"));
  EXPECT_FALSE(SameHostFile("sub/file.txt", "sub/missing.txt"));
}

TEST_F(PathsTest, HostErrorsBecomeDosCodes) {
  struct Case {
    int error, code;
  } cases[] = {{ENOENT, 2}, {ENOTDIR, 3}, {EMFILE, 4}, {ENFILE, 4}, {EACCES, 5},
               {EPERM, 5},  {EISDIR, 5},  {EROFS, 5},  {EBUSY, EBUSY}, {ETXTBSY, ETXTBSY}};
  // EBUSY and ETXTBSY come back as their own errno values, not as a DOS code.
  for (const Case& c : cases) EXPECT_EQ(DosErrorCode(c.error), c.code) << c.error;

  WriteFile("sub/file.txt", "a");
  EXPECT_EQ(DosErrorForPath(ENOENT, dir + "/sub/missing.txt"), 2);
  // ENOENT becomes 3 when the parent folder is missing and 2 when only the file is; EACCES stays 5
  // either way.
  EXPECT_EQ(DosErrorForPath(ENOENT, dir + "/nodir/missing.txt"), 3);
  EXPECT_EQ(DosErrorForPath(EACCES, dir + "/nodir/missing.txt"), 5);
}

}  // namespace
