// A library made from real backups: korva_catalog lists a folder, a .tar.gz
// and a .zip of ZIPs as volumes, "/NDX" indexes them, and a caller finds a
// file of each by Text Search and downloads one from the .tar.gz with rz.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/drop_files.h"
#include "common/text_lines.h"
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
  ASSERT_TRUE(WriteFolder(backups + "/vol1", {{"TOOLS.ZIP", "tools"},
                                              {"Disk Doctor.exe", "MZ doctor"},
                                              {"DESCRIPT.ION",
                                               "TOOLS.ZIP Sector editor for floppies\r\n"
                                               "\"Disk Doctor.exe\" Mends bad clusters\r\n"}}));
  ASSERT_TRUE(WriteArchive(backups + "/vol2.tar.gz", "ustar", "gzip",
                           {{"./README", "read me"}, {"docs/Annual Report 1994.txt", Report()}}));
  ASSERT_TRUE(WriteArchive(
      backups + "/vol3.zip", "zip", "none",
      {{"GAMES.ZIP", ZipBytes({{"FILE_ID.DIZ", "Maze Runner 2.0\r\nA labyrinth game for EGA\r\n"},
                               {"MAZE.EXE", "MZ"}})},
       {"utils/hexview.zip",
        ZipBytes({{"HEXVIEW.COM", "MZ"}, {"FILE_ID.DIZ", "Hex Viewer 1.1\r\n"}})}}));
  std::string command = Quoted({Beside("korva_catalog"), library, backups + "/vol1",
                                backups + "/vol2.tar.gz", backups + "/vol3.zip"}) +
                        "> '" + root.path + "/catalog.out' 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << ReadWholeFile(root.path + "/catalog.out");

  ASSERT_TRUE(BuildBoard(root.path, {"connect=19200", "logon=09:30", "timelimit=60",
                                     "tape=korva_tape /CATALOG=" + library,
                                     "volume_list=" + library + "/VOLUMES.LST"}));
  DoorProcess ndx =
      RunDoor({{"/NDX", door + "/korva.ndx", library + "/VOLUMES.LST"}, door, {}, "", {}, 20000});
  ASSERT_EQ(ndx.exitCode, 0);
  OpenLine();
  StartOnLine();

  // A text from each volume's listing finds its entry line.
  struct Search {
    const char* text;
    const char* entry;
  } searches[] = {
      {"clusters\r", "DISKDO-1.EXE"},  // the folder's DESCRIPT.ION
      {"annual\r", "ANNUAL-1.TXT"},    // the tar's long name, under its heading
      {"labyrinth\r", "GAMES.ZIP"},    // the FILE_ID.DIZ inside a ZIP inside the zip
      {"hex viewer\r", "HEXVIEW.ZIP"},
  };
  for (const Search& s : searches) {
    SCOPED_TRACE(s.text);
    Answer("Selection: ", "T");
    Answer("Enter Search Text", s.text);
    size_t from = Caller().Received().size();
    Answer("Filename(s) to flag:", "\r");
    EXPECT_NE(Caller().Received().find(s.entry, from), std::string::npos)
        << Caller().Received().substr(from);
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

// The name a volume's names file lists a backup's path under.
std::string ListedName(const std::string& namesFile, const std::string& path) {
  std::istringstream in(ReadWholeFile(namesFile));
  for (std::string line; std::getline(in, line);) {
    size_t space = line.find(' ', 5);
    if (line.rfind("FILE ", 0) == 0 && space != std::string::npos && line.substr(space + 1) == path)
      return line.substr(5, space - 5);
  }
  return "";
}

// A sysop's library of a few hundred small volumes made with korva_catalog,
// every volume holding the same names, called through a drop-file start: a
// flag in a high volume's listing and a typed made-up name each bring their
// own volume's bytes, and a UTF-8 FILE_ID.DIZ is shown in code page 437.
TEST_F(CatalogCall, AManyVolumeLibraryServesEachVolumesOwnFiles) {
  const int volumes = 260;
  std::vector<std::string> command = {Beside("korva_catalog"), library};
  for (int n = 1; n <= volumes; n++) {
    std::string tag = "volume " + std::to_string(n);
    std::string source = backups + "/backup " + std::to_string(n);
    ASSERT_TRUE(WriteFolder(
        source,
        {{"README.TXT", tag + " readme\r\n"},
         {"docs/Read me first.txt", tag + " read me first\r\n"},
         {"TOOLS.ZIP", ZipBytes({{"FILE_ID.DIZ", "Z\xC3\xBCrich tools \xE2\x82\xAC 1.0\r\n"},
                                 {"T.EXE", "MZ"}})}}));
    command.push_back(source);
  }
  std::string catalog = Quoted(command) + "> '" + root.path + "/catalog.out' 2>&1";
  ASSERT_EQ(std::system(catalog.c_str()), 0) << ReadWholeFile(root.path + "/catalog.out");
  // Volume 123's long name, listed under a name made up for it.
  std::string madeUp = ListedName(library + "/VOL123.NAM", "docs/Read me first.txt");
  ASSERT_FALSE(madeUp.empty()) << ReadWholeFile(library + "/VOL123.NAM");
  EXPECT_NE(madeUp, ListedName(library + "/VOL122.NAM", "docs/Read me first.txt"));

  ASSERT_TRUE(BuildBoard(root.path, {"tape=korva_tape /CATALOG=" + library,
                                     "volume_list=" + library + "/VOLUMES.LST"}));
  // The Files menu screen is the one korva_catalog wrote.
  std::filesystem::copy_file(library + "/FILES.SCR", door + "/files.scr",
                             std::filesystem::copy_options::overwrite_existing);
  DoorProcess ndx =
      RunDoor({{"/NDX", door + "/korva.ndx", library + "/VOLUMES.LST"}, door, {}, "", {}, 60000});
  ASSERT_EQ(ndx.exitCode, 0);
  std::string dropFolder = root.path + "/node3", received = root.path + "/received";
  ASSERT_TRUE(std::filesystem::create_directories(dropFolder));
  ASSERT_TRUE(std::filesystem::create_directories(received));
  OpenLine();
  WriteWholeFile(dropFolder + "/DOOR32.SYS",
                 Crlf(Door32Lines({{1, "2"}, {2, std::to_string(HandOverFd)}, {11, "3"}})));
  run = StartDoor(KorvaBinary(), {"--dropfile", dropFolder}, door,
                  {"KORVA_CLOCK=2026-03-14 10:00:00"}, line);
  ASSERT_GT(run.pid, 0);

  Answer("Selection: ", "F");
  Answer("More:", "N\r");
  Answer("Selection: ", "247\r");
  // The door waits at the prompt: what arrives from here on is the listing.
  size_t listingFrom = Caller().Received().size();
  ASSERT_TRUE(Caller().WaitFor("Volume 247", 10000)) << Caller().Unmatched();
  Answer("Filename(s) to flag:", "README.TXT\r");
  std::string listing = Caller().Received().substr(listingFrom);
  listing = listing.substr(0, listing.find("Filename(s) to flag:"));
  EXPECT_NE(listing.find("Z\x81rich tools ? 1.0"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("\xC3\xBC"), std::string::npos) << listing;
  Answer("More:", "N\r");
  Answer("Selection: ", "\r");
  Answer("Selection: ", "D");
  Answer("Flagged files: README.TXT/247", "");
  Answer("Filename(s) to Download:", madeUp + "\r");
  Answer("Press (Enter) to continue:", "\r");
  Answer("Select Your Protocol: ", "1");
  ASSERT_TRUE(Caller().WaitFor("Processing your request.  Please wait ...", 20000));
  ASSERT_EQ(Caller().RunReceiver({"rz"}, received), 0);
  EXPECT_EQ(ReadWholeFile(received + "/README.TXT"), "volume 247 readme\r\n");
  EXPECT_EQ(ReadWholeFile(received + "/" + madeUp), "volume 123 read me first\r\n");
  EXPECT_EQ(Caller().Received().find("Which volume"), std::string::npos);
  QuitAtTheMenu();
  std::string log = ReadWholeFile(door + "/korva.log");
  EXPECT_NE(log.find("Restore of README.TXT from volume 247"), std::string::npos) << log;
  EXPECT_NE(log.find("Restore of " + madeUp + " from volume 123"), std::string::npos) << log;
}

// Links and devices are left out of a listing; a source that is no archive
// stops the catalogue before the volume list is written.
TEST(Catalog, LeavesOutLinksAndStopsOnASourceItCannotRead) {
  TempFolder root;
  std::string backups = root.path + "/backups", library = root.path + "/library";
  ASSERT_TRUE(WriteFolder(
      backups + "/vol1",
      {{"A.TXT", "a"}, {"LINK.TXT", "A.TXT", 'l'}, {"PIPE", "", 'p'}, {"SUBLINK", "/etc", 'l'}}));
  ASSERT_TRUE(WriteArchive(
      backups + "/vol2.tar", "ustar", "none",
      {{"B.TXT", "b"}, {"L.TXT", "B.TXT", 'l'}, {"H.TXT", "B.TXT", 'h'}, {"../UP.TXT", "up"}}));
  WriteWholeFile(backups + "/notes.txt", "not an archive");
  std::string out = root.path + "/catalog.out";
  std::string command =
      Quoted({Beside("korva_catalog"), library, backups + "/vol1", backups + "/vol2.tar"}) + ">'" +
      out + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(ReadWholeFile(library + "/VOL001.NAM"),
            "SOURCE " + backups + "/vol1\nFILE A.TXT A.TXT\n");
  EXPECT_EQ(ReadWholeFile(library + "/VOL002.NAM"),
            "SOURCE " + backups + "/vol2.tar\nFILE B.TXT B.TXT\n");
  std::string said = ReadWholeFile(out);
  for (const char* left :
       {"left out: LINK.TXT (a link)", "left out: PIPE (not a regular file)",
        "left out: SUBLINK (a link)", "left out: L.TXT (a link)", "left out: H.TXT (a link)",
        "left out: ../UP.TXT (a name the listing cannot hold)"})
    EXPECT_NE(said.find(left), std::string::npos) << left << "\n" << said;
  EXPECT_EQ(ReadWholeFile(library + "/VOLUMES.LST"),
            "001/\r\n" + library + "/VOL001.LST\r\n002/\r\n" + library + "/VOL002.LST\r\n");

  std::remove((library + "/VOLUMES.LST").c_str());
  command = Quoted({Beside("korva_catalog"), library, backups + "/vol1", backups + "/notes.txt"}) +
            ">'" + out + "' 2>&1";
  int status = std::system(command.c_str());
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(ReadWholeFile(out).find("volume 002: " + backups + "/notes.txt: "), std::string::npos);
  EXPECT_FALSE(PathExists(library + "/VOLUMES.LST"));
}

// Runs a tool beside the door in folder, its output to folder/out.txt; the exit code.
int RunTool(const std::vector<std::string>& words, const std::string& folder) {
  std::vector<std::string> all = words;
  all[0] = Beside(all[0]);
  std::string command = "cd '" + folder + "' && " + Quoted(all) + "> out.txt 2>&1";
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// tar -r appends a newer copy of a member: the listing shows the last copy,
// once, and the tape program restores that copy's bytes.
TEST(Catalog, AMemberAppendedToATarIsListedAndRestoredAsItsLastCopy) {
  TempFolder root;
  std::string files = root.path + "/files", tar = root.path + "/vol1.tar",
              library = root.path + "/library";
  ASSERT_TRUE(WriteFolder(files, {{"docs/README.TXT", "first"},
                                  {"docs/Index Page.html", "<p>old</p>"},
                                  {"OTHER.TXT", "other"}}));
  auto Tar = [&](const std::string& mode, const std::string& member) {
    std::string command = "tar " + mode + " '" + tar + "' -C '" + files + "' '" + member + "'";
    return std::system(command.c_str());
  };
  ASSERT_EQ(Tar("-cf", "docs/README.TXT"), 0);
  ASSERT_EQ(Tar("-rf", "docs/Index Page.html"), 0);
  ASSERT_EQ(Tar("-rf", "OTHER.TXT"), 0);
  WriteWholeFile(files + "/docs/README.TXT", "the second copy, longer");
  ASSERT_EQ(Tar("-rf", "docs/README.TXT"), 0);
  WriteWholeFile(files + "/docs/Index Page.html", "<p>new and longer</p>");
  ASSERT_EQ(Tar("-rf", "docs/Index Page.html"), 0);
  WriteWholeFile(files + "/docs/README.TXT", "the third copy, the one to restore");
  ASSERT_EQ(Tar("-rf", "docs/README.TXT"), 0);

  ASSERT_EQ(RunTool({"korva_catalog", library, tar}, root.path), 0)
      << ReadWholeFile(root.path + "/out.txt");
  EXPECT_EQ(ReadWholeFile(library + "/VOL001.NAM"), "SOURCE " + tar +
                                                        "\nCOPY 3 README.TXT docs/README.TXT\n"
                                                        "COPY 2 INDEXP-1.HTM docs/Index Page.html\n"
                                                        "FILE OTHER.TXT OTHER.TXT\n");
  std::string listing = ReadWholeFile(library + "/VOL001.LST");
  EXPECT_NE(listing.find("  3 files, 60 bytes"), std::string::npos) << listing;
  EXPECT_NE(listing.find("README.TXT         34  "), std::string::npos) << listing;
  EXPECT_NE(listing.find("INDEXP-1.HTM       21  "), std::string::npos) << listing;

  struct Restore {
    const char* name;
    std::string bytes;
  } restores[] = {
      {"README.TXT", "the third copy, the one to restore"},
      {"INDEXP-1.HTM", "<p>new and longer</p>"},
      {"OTHER.TXT", "other"},
  };
  std::string dest = root.path + "/restore/";
  ASSERT_EQ(mkdir(dest.c_str(), 0755), 0);
  for (const Restore& r : restores) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(
        RunTool({"korva_tape", "/CATALOG=" + library, "RESTORE", r.name, dest, "/O", "/V=001"},
                root.path),
        0)
        << ReadWholeFile(root.path + "/out.txt");
    EXPECT_EQ(ReadWholeFile(dest + r.name), r.bytes);
  }
}

// A library of many volumes that hold the same names: plain names stay on
// every volume, made-up names never repeat across the library and come out
// the same when it is catalogued again, each restores its own volume's file,
// and the Files menu lines up.
TEST(Catalog, ALibraryOfManyVolumesWithTheSameNames) {
  TempFolder root;
  std::string backups = root.path + "/backups";
  const int volumes = 24;
  std::vector<std::string> sources;
  for (int n = 1; n <= volumes; n++) {
    std::string tag = "volume " + std::to_string(n);
    std::vector<BackupMember> members = {
        {"README.TXT", tag + " readme"},
        {"docs/README.TXT", tag + " docs readme"},
        {"usr/share/doc/bash/changelog.Debian.gz", tag + " changelog"},
        {"Read me first.txt", tag + " first"},
        {"TOOLS.ZIP",
         ZipBytes({{"FILE_ID.DIZ", "Z\xC3\xBCrich tools \xE2\x82\xAC 1.0\r\n"}, {"T.EXE", "MZ"}})},
    };
    std::string source = backups + "/vol" + std::to_string(n);
    if (n % 3 == 0) {
      source += ".tar.gz";
      ASSERT_TRUE(WriteArchive(source, "ustar", "gzip", members));
    } else {
      ASSERT_TRUE(WriteFolder(source, members));
    }
    sources.push_back(source);
  }
  // One volume of a single file with a long title.
  std::string longTitle =
      backups + "/backup of the old machine before moving it to the new server 2024-03.tar";
  ASSERT_TRUE(WriteArchive(longTitle, "ustar", "none", {{"ONLY.TXT", "only"}}));
  sources.push_back(longTitle);
  std::string wholeTitle = backups + "/the old machine before the move to the new server.tar";
  ASSERT_TRUE(WriteArchive(wholeTitle, "ustar", "none", {{"ONLY.TXT", "only"}}));
  sources.push_back(wholeTitle);

  std::vector<std::string> command = {"korva_catalog", root.path + "/library"};
  command.insert(command.end(), sources.begin(), sources.end());
  ASSERT_EQ(RunTool(command, root.path), 0) << ReadWholeFile(root.path + "/out.txt");
  command[1] = root.path + "/again";
  ASSERT_EQ(RunTool(command, root.path), 0) << ReadWholeFile(root.path + "/out.txt");

  std::set<std::string> plain, madeUp;
  std::map<std::string, std::string> changelogOf;  // volume to its changelog's listed name
  for (int n = 1; n <= volumes + 2; n++) {
    char number[8];
    std::snprintf(number, sizeof number, "%03d", n);
    std::string vol = std::string("/VOL") + number;
    std::string names = ReadWholeFile(root.path + "/library" + vol + ".NAM");
    EXPECT_EQ(names, ReadWholeFile(root.path + "/again" + vol + ".NAM")) << number;
    EXPECT_EQ(ReadWholeFile(root.path + "/library" + vol + ".LST"),
              ReadWholeFile(root.path + "/again" + vol + ".LST"));
    for (const std::string& line : LinesOf(names)) {
      if (line.rfind("FILE ", 0) != 0) continue;
      std::string listed = line.substr(5, line.find(' ', 5) - 5),
                  path = line.substr(line.find(' ', 5) + 1);
      std::string own = path.substr(path.rfind('/') + 1);
      for (char& c : own) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
      if (listed == own && path.find('/') == std::string::npos) {
        plain.insert(listed);
      } else {
        EXPECT_TRUE(madeUp.insert(listed).second) << listed << " listed twice, volume " << number;
      }
      if (own == "CHANGELOG.DEBIAN.GZ") changelogOf[number] = listed;
    }
    if (n > volumes) continue;
    std::string listing = ReadWholeFile(root.path + "/library" + vol + ".LST");
    // A made-up name says where the file came from; a UTF-8 FILE_ID.DIZ is in code page 437.
    EXPECT_NE(listing.find("usr/share/doc/bash/changelog.Debian.gz"), std::string::npos) << listing;
    EXPECT_NE(listing.find("Z\x81rich tools ? 1.0"), std::string::npos) << listing;
  }
  for (const std::string& name : madeUp) EXPECT_EQ(plain.count(name), 0u) << name;
  EXPECT_EQ(plain, (std::set<std::string>{"README.TXT", "TOOLS.ZIP", "ONLY.TXT"}));
  EXPECT_EQ(changelogOf.size(), static_cast<size_t>(volumes));

  // Each volume's made-up name brings that volume's bytes.
  std::string dest = root.path + "/restore/";
  ASSERT_EQ(mkdir(dest.c_str(), 0755), 0);
  for (const char* number : {"002", "017", "021"}) {
    SCOPED_TRACE(number);
    std::string name = changelogOf[number];
    ASSERT_EQ(RunTool({"korva_tape", "/CATALOG=" + root.path + "/library", "RESTORE", name, dest,
                       "/O", std::string("/V=") + number},
                      root.path),
              0)
        << ReadWholeFile(root.path + "/out.txt");
    EXPECT_EQ(ReadWholeFile(dest + name),
              "volume " + std::to_string(std::atoi(number)) + " changelog");
  }

  // The Files menu: numbers right-aligned, "1 file", a long title whole on a line of its own.
  std::vector<std::string> screen = LinesOf(ReadWholeFile(root.path + "/library/FILES.SCR"));
  auto Line = [&](const std::string& start) {
    for (const std::string& l : screen)
      if (l.rfind(start, 0) == 0) return l;
    return std::string();
  };
  EXPECT_EQ(Line("    9)"), "    9) Volume 009  vol9.tar.gz  (5 files)");
  EXPECT_EQ(Line("   10)"), "   10) Volume 010  vol10  (5 files)");
  EXPECT_EQ(Line("   25)"), "   25) Volume 025  (1 file)");
  EXPECT_EQ(Line("   26)"), "   26) Volume 026  (1 file)");
  std::string indent(19, ' ');
  // Longer than the line under the title column too: cut after a word.
  for (const char* part :
       {"backup of the old machine before moving it to the new", "server 2024-03.tar",
        "the old machine before the move to the new server.tar"})
    EXPECT_NE(std::find(screen.begin(), screen.end(), indent + part), screen.end())
        << part << "\n"
        << ReadWholeFile(root.path + "/library/FILES.SCR");
  for (const std::string& l : screen) EXPECT_LE(l.size(), 79u) << l;
}

}  // namespace
