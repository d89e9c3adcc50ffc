// A library made from real backups: korva_catalog lists a folder, a .tar.gz
// and a .zip of ZIPs as volumes, "/NDX" indexes them, and a caller finds a
// file of each by Text Search and downloads one from the .tar.gz with rz.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "e2e/backups.h"
#include "e2e/door_call.h"

namespace {

std::string Beside(const std::string& program) {
  std::string korva = KorvaBinary();
  return korva.substr(0, korva.rfind('/') + 1) + program;
}

std::string Quoted(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& w : words) text += "'" + w + "' ";
  return text;
}

// Every byte value, CR LF pairs and Ctrl-Z among them.
std::string Report() {
  std::string data = "Annual report 1994\r\n";
  for (int i = 0; i < 40000; i++) data += static_cast<char>((i * 13) & 0xFF);
  return data;
}

class CatalogCall : public DoorCall {
 protected:
  std::string backups = root.path + "/backups";
  std::string library = root.path + "/library";
};

TEST_F(CatalogCall, BackupsBecomeVolumesThatCallersSearchAndDownload) {
  ASSERT_TRUE(WriteFolder(backups + "/vol1",
                          {{"TOOLS.ZIP", "tools"},
                           {"Disk Doctor.exe", "MZ doctor"},
                           {"DESCRIPT.ION", "TOOLS.ZIP Sector editor for floppies\r\n"
                                            "\"Disk Doctor.exe\" Mends bad clusters\r\n"}}));
  ASSERT_TRUE(WriteArchive(backups + "/vol2.tar.gz", "ustar", "gzip",
                           {{"./README", "read me"}, {"docs/Annual Report 1994.txt", Report()}}));
  ASSERT_TRUE(WriteArchive(
      backups + "/vol3.zip", "zip", "none",
      {{"GAMES.ZIP", ZipBytes({{"FILE_ID.DIZ", "Maze Runner 2.0\r\nA labyrinth game for EGA\r\n"}, {"MAZE.EXE", "MZ"}})},
       {"utils/hexview.zip", ZipBytes({{"HEXVIEW.COM", "MZ"}, {"FILE_ID.DIZ", "Hex Viewer 1.1\r\n"}})}}));
  std::string command = Quoted({Beside("korva_catalog"), library, backups + "/vol1", backups + "/vol2.tar.gz",
                                backups + "/vol3.zip"}) + "> '" + root.path + "/catalog.out' 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << ReadWholeFile(root.path + "/catalog.out");

  ASSERT_TRUE(BuildBoard(root.path, {"connect=19200", "logon=09:30", "timelimit=60",
                                     "tape=korva_tape /CATALOG=" + library,
                                     "volume_list=" + library + "/VOLUMES.LST"}));
  DoorProcess ndx = RunDoor({{"/NDX", door + "/korva.ndx", library + "/VOLUMES.LST"}, door, {}, "", {}, 20000});
  ASSERT_EQ(ndx.exitCode, 0);
  OpenLine();
  StartOnLine();

  // A text from each volume's listing finds its entry line.
  struct Search {
    const char* text;
    const char* entry;
  } searches[] = {
      {"clusters\r", "DISKDO-1.EXE"},   // the folder's DESCRIPT.ION
      {"annual\r", "ANNUAL-1.TXT"},     // the tar's long name, under its heading
      {"labyrinth\r", "GAMES.ZIP"},     // the FILE_ID.DIZ inside a ZIP inside the zip
      {"hex viewer\r", "HEXVIEW.ZIP"},
  };
  for (const Search& s : searches) {
    SCOPED_TRACE(s.text);
    Answer("Selection: ", "T");
    Answer("Enter Search Text", s.text);
    size_t from = Caller().Received().size();
    Answer("Filename(s) to flag:", "\r");
    EXPECT_NE(Caller().Received().find(s.entry, from), std::string::npos) << Caller().Received().substr(from);
  }

  std::string received = root.path + "/received";
  ASSERT_EQ(mkdir(received.c_str(), 0755), 0);
  Answer("Selection: ", "D");
  Answer("Filename(s) to Download:", "ANNUAL-1.TXT\r");
  Answer("Press (Enter) to continue:", "\r");
  Answer("Select Your Protocol: ", "1");
  ASSERT_TRUE(Caller().WaitFor("Processing your request.  Please wait ...", 20000));
  EXPECT_EQ(Caller().RunReceiver({"rz"}, received), 0);
  EXPECT_TRUE(ReadWholeFile(received + "/ANNUAL-1.TXT") == Report());
  QuitAtTheMenu();
}

// Links and devices are left out of a listing; a source that is no archive
// stops the catalogue before the volume list is written.
TEST(Catalog, LeavesOutLinksAndStopsOnASourceItCannotRead) {
  TempFolder root;
  std::string backups = root.path + "/backups", library = root.path + "/library";
  ASSERT_TRUE(WriteFolder(backups + "/vol1",
                          {{"A.TXT", "a"}, {"LINK.TXT", "A.TXT", 'l'}, {"PIPE", "", 'p'}, {"SUBLINK", "/etc", 'l'}}));
  ASSERT_TRUE(WriteArchive(backups + "/vol2.tar", "ustar", "none",
                           {{"B.TXT", "b"}, {"L.TXT", "B.TXT", 'l'}, {"H.TXT", "B.TXT", 'h'}, {"../UP.TXT", "up"}}));
  WriteWholeFile(backups + "/notes.txt", "not an archive");
  std::string out = root.path + "/catalog.out";
  std::string command = Quoted({Beside("korva_catalog"), library, backups + "/vol1", backups + "/vol2.tar"}) + ">'" + out + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(ReadWholeFile(library + "/VOL001.NAM"), "SOURCE " + backups + "/vol1\nFILE A.TXT A.TXT\n");
  EXPECT_EQ(ReadWholeFile(library + "/VOL002.NAM"), "SOURCE " + backups + "/vol2.tar\nFILE B.TXT B.TXT\n");
  std::string said = ReadWholeFile(out);
  for (const char* left : {"left out: LINK.TXT (a link)", "left out: PIPE (not a regular file)",
                           "left out: SUBLINK (a link)", "left out: L.TXT (a link)", "left out: H.TXT (a link)",
                           "left out: ../UP.TXT (a name the listing cannot hold)"})
    EXPECT_NE(said.find(left), std::string::npos) << left << "\n" << said;
  EXPECT_EQ(ReadWholeFile(library + "/VOLUMES.LST"),
            "001/\r\n" + library + "/VOL001.LST\r\n002/\r\n" + library + "/VOL002.LST\r\n");

  std::remove((library + "/VOLUMES.LST").c_str());
  command = Quoted({Beside("korva_catalog"), library, backups + "/vol1", backups + "/notes.txt"}) + ">'" + out + "' 2>&1";
  int status = std::system(command.c_str());
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(ReadWholeFile(out).find("volume 002: " + backups + "/notes.txt: "), std::string::npos);
  EXPECT_FALSE(PathExists(library + "/VOLUMES.LST"));
}

}  // namespace
