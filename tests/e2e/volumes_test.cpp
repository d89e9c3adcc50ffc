// A library of hundreds of volumes that all hold README.TXT, each with bytes
// of its own, called through a drop-file start: a flag keeps its volume, a
// typed name waits for the caller's choice of volume, the search names the
// volumes of its hits, and the Files menu reaches a high volume by number.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "common/drop_files.h"
#include "e2e/door_call.h"

namespace fs = std::filesystem;

namespace {

constexpr int Volumes = 300;

class ManyVolumes : public DoorCall {
 protected:
  void SetUp() override {
    // Small tape files: 300 volumes of three files each.
    ASSERT_TRUE(BuildBoard(root.path, {"volumes=" + std::to_string(Volumes), "tape_bytes=3000"}));
    DoorOptions index;
    index.args = {"/NDX", door + "/korva.ndx", door + "/volumes.lst"};
    index.folder = door;
    ASSERT_EQ(RunDoor(index).exitCode, 0);
    Prepare();
    ASSERT_TRUE(fs::create_directories(dropFolder));
    ASSERT_TRUE(fs::create_directories(received));
    OpenLine(LineKind::Fd);
    WriteWholeFile(dropFolder + "/DOOR32.SYS",
                   Crlf(Door32Lines({{1, "2"}, {2, std::to_string(HandOverFd)}, {11, "3"}})));
    run = StartDoor(KorvaBinary(), {"--dropfile", dropFolder}, door,
                    {"KORVA_CLOCK=2026-03-14 10:00:00"}, line);
    ASSERT_GT(run.pid, 0);
    AtMenu();
  }
  void TearDown() override {
    DoorCall::TearDown();
    if (HasFailure()) std::cerr << "korva.log:\n" << Log();
  }
  // Changes to the board before the door starts.
  virtual void Prepare() {}
  void AtMenu() { ASSERT_TRUE(Caller().WaitFor("Selection: ", 20000)) << Caller().Unmatched(); }
  std::string Tape(int volume, const std::string& name) {
    return root.path + "/tapes/" + Three(volume) + "/tapes/vol" + std::to_string(volume) + "/" +
           name;
  }
  static std::string Three(int volume) {
    char text[8];
    std::snprintf(text, sizeof text, "%03d", volume);
    return text;
  }
  std::string Log() { return ReadWholeFile(door + "/korva.log"); }
  void Quit() {
    ASSERT_TRUE(Caller().Send("Q"));
    WaitDoor(run, 20000, line.caller.get());
    EXPECT_EQ(run.exitCode, 0);
  }
  // From "Press (Enter)" after the restore: ZMODEM with rz, and the file
  // must be the one of the volume given.
  void ReceiveFrom(int volume, const std::string& name) {
    Answer("Press (Enter) to continue:", "\r");
    Answer("Select Your Protocol: ", "1");
    ASSERT_TRUE(Caller().WaitFor("Processing your request.  Please wait ...", 20000));
    ASSERT_EQ(Caller().RunReceiver({"rz"}, received), 0);
    std::string got = ReadWholeFile(received + "/" + name);
    EXPECT_EQ(got.size(), 3000u);
    EXPECT_TRUE(got == ReadWholeFile(Tape(volume, name)))
        << name << " is not volume " << volume << "'s";
    // Volume 1's copy differs from this one's: the comparison can tell.
    EXPECT_FALSE(volume != 1 && got == ReadWholeFile(Tape(1, name)));
    fs::remove(received + "/" + name);
    AtMenu();
  }

  std::string dropFolder = root.path + "/node3";
  std::string received = root.path + "/received";
};

TEST_F(ManyVolumes, FilesMenuReachesAHighVolumeAndItsFlagKeepsTheVolume) {
  size_t menuFrom = Caller().Received().size();
  ASSERT_TRUE(Caller().Send("F"));
  // The menu screen is longer than a page: the caller stops it at once
  // and types the number.
  Answer("More:", "N\r");
  Answer("Selection: ", "250\r");
  // The prompt follows the list on a row of its own: no move to row 21,
  // where it would be drawn over the list.
  std::string menu = Caller().Received().substr(menuFrom);
  EXPECT_EQ(menu.substr(0, menu.find("Selection: ")).find("\x1b[21;3f"), std::string::npos);
  ASSERT_TRUE(Caller().WaitFor("Volume 250", 10000));
  ASSERT_TRUE(Caller().WaitFor("Files of volume 250", 10000));
  Answer("Filename(s) to flag:", "README.TXT\r");
  Answer("More:", "N\r");
  Answer("Selection: ", "\r");
  AtMenu();
  ASSERT_TRUE(Caller().Send("D"));
  Answer("Flagged files: README.TXT/250", "");
  Answer("Filename(s) to Download:", "\r");
  ReceiveFrom(250, "README.TXT");
  EXPECT_EQ(Caller().Received().find("Which volume"), std::string::npos);
  EXPECT_NE(Log().find("Restore of README.TXT from volume 250: 3000 bytes"), std::string::npos);
  EXPECT_NE(Log().find("ZModem transfer of README.TXT: completed"), std::string::npos);
  Quit();
  EXPECT_NE(ReadWholeFile(door + "/CALLER3").find("Download README.TXT (ZModem): completed"),
            std::string::npos);
}

TEST_F(ManyVolumes, ATypedNameOnSeveralVolumesWaitsForTheCallersChoice) {
  ASSERT_TRUE(Caller().Send("D"));
  Answer("README.TXT/7", "");
  Answer("Filename(s) to Download:", "README.TXT\r");
  ASSERT_TRUE(Caller().WaitFor("README.TXT is on these volumes:", 20000));
  ASSERT_TRUE(Caller().WaitFor("Volume 001: Files of volume 1", 5000));
  // The list pages; the caller stops it and names a volume it did not see,
  // first a wrong one.
  Answer("More:", "N\r");
  Answer("Which volume for README.TXT?", "301\r");
  ASSERT_TRUE(Caller().WaitFor("README.TXT is not on volume 301.", 5000));
  EXPECT_EQ(Log().find("Restore of README.TXT"), std::string::npos) << "restored before the choice";
  Answer("Which volume for README.TXT?", "123\r");
  ASSERT_TRUE(Caller().WaitFor("Retrieving README.TXT", 10000));
  ReceiveFrom(123, "README.TXT");
  EXPECT_NE(Log().find("Restore of README.TXT from volume 123: 3000 bytes"), std::string::npos);

  // Written with its volume, the name is restored at once from that volume;
  // a name on one volume only needs no volume.
  size_t before = Caller().Received().size();
  ASSERT_TRUE(Caller().Send("D"));
  Answer("Filename(s) to Download:", "README.TXT/77 TOOLS9.ZIP\r");
  ASSERT_TRUE(Caller().WaitFor("Retrieving TOOLS9.ZIP", 20000));
  Answer("Press (Enter) to continue:", "\r");
  Answer("Select Your Protocol: ", "1");
  ASSERT_TRUE(Caller().WaitFor("Processing your request.  Please wait ...", 20000));
  ASSERT_EQ(Caller().RunReceiver({"rz"}, received), 0);
  EXPECT_TRUE(ReadWholeFile(received + "/README.TXT") == ReadWholeFile(Tape(77, "README.TXT")));
  EXPECT_TRUE(ReadWholeFile(received + "/TOOLS9.ZIP") == ReadWholeFile(Tape(9, "TOOLS9.ZIP")));
  EXPECT_EQ(Caller().Received().substr(before).find("Which volume"), std::string::npos);

  // Skipping the question restores nothing.
  AtMenu();
  ASSERT_TRUE(Caller().Send("D"));
  Answer("Filename(s) to Download:", "README.TXT\r");
  Answer("More:", "N\r");
  Answer("Which volume for README.TXT?", "\r");
  AtMenu();
  EXPECT_NE(Log().find("Restore of README.TXT skipped: the caller chose no volume."),
            std::string::npos);
  Quit();
}

TEST_F(ManyVolumes, SearchNamesTheVolumesOfItsHits) {
  ASSERT_TRUE(Caller().Send("T"));
  Answer("Enter Search Text", "tools25 ns\r");
  ASSERT_TRUE(Caller().WaitFor("Filename(s) to flag:", 20000));
  const std::string& got = Caller().Received();
  // Volume 25 and volumes 250 to 259 hold TOOLS25..., each under its heading.
  std::vector<size_t> at;
  for (int v : {25, 250, 251, 259}) {
    SCOPED_TRACE(v);
    size_t heading = got.find("Volume " + Three(v) + ": Files of volume " + std::to_string(v));
    ASSERT_NE(heading, std::string::npos);
    size_t hit = got.find("TOOLS" + std::to_string(v) + ".ZIP", heading);
    ASSERT_NE(hit, std::string::npos);
    at.push_back(heading);
  }
  EXPECT_TRUE(std::is_sorted(at.begin(), at.end()));
  EXPECT_EQ(got.find("Volume 026"), std::string::npos);
  // A name flagged from the hits is flagged on the volume that showed it.
  ASSERT_TRUE(Caller().Send("tools251.zip\r"));
  AtMenu();
  ASSERT_TRUE(Caller().Send("T"));
  Answer("Enter Search Text", "nosuchthing\r");
  ASSERT_TRUE(Caller().WaitFor("No files found for NOSUCHTHING.", 10000));
  Answer("Flagged files: TOOLS251.ZIP/251", "");
  Answer("Filename(s) to flag:", "\r");
  AtMenu();
  EXPECT_NE(Log().find("Search for TOOLS25: 11 hits on 11 volumes."), std::string::npos);
  EXPECT_NE(Log().find("Search for NOSUCHTHING: 0 hits on 0 volumes."), std::string::npos);
  Quit();
}

// A korva.cfg without volume-menu lines (line 16 on): "/Vn" at the request
// prompt shows volume n's listing from the volume list.
class NoVolumeMenus : public ManyVolumes {
 protected:
  void Prepare() override {
    std::string config = ReadWholeFile(door + "/korva.cfg");
    size_t at = 0;
    for (int n = 0; n < 15; n++) at = config.find('\n', at) + 1;
    ASSERT_NE(at, 0u);
    WriteWholeFile(door + "/korva.cfg", config.substr(0, at));
  }
};

TEST_F(NoVolumeMenus, ViewShowsTheVolumesListingFromTheVolumeList) {
  ASSERT_TRUE(Caller().Send("R"));
  Answer("Enter Volume(s)", "/V275\r");
  ASSERT_TRUE(Caller().WaitFor("Volume 275", 10000));
  ASSERT_TRUE(Caller().WaitFor("TOOLS275.ZIP", 10000));
  Answer("Filename(s) to flag:", "README.TXT\r");
  Answer("Enter Volume(s)", "/V301\r");
  ASSERT_TRUE(Caller().WaitFor("There is no such volume.", 10000));
  Answer("Enter Volume(s)", "\r");
  AtMenu();
  ASSERT_TRUE(Caller().Send("D"));
  Answer("Flagged files: README.TXT/275", "");
  Answer("Filename(s) to Download:", "\r");
  ReceiveFrom(275, "README.TXT");
  Quit();
}

}  // namespace
