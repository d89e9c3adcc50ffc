// korva --check on a whole board and on boards with one setting made wrong
// in turn: the line that names the fault, exit 1, and nothing written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/backups.h"
#include "e2e/local_door.h"
#include "support/mbf.h"

namespace {

namespace fs = std::filesystem;

// Every file and folder below root with its size and time of change; the
// door's captured output (door.out) is the test's own.
std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(root)) {
    // The check writes its output to door.out, so that file is left out or it would differ before
    // and after every run.
    if (e.path().filename() == "door.out") continue;
    struct stat st;
    lstat(e.path().c_str(), &st);
    // Mode, size and nanosecond time of change together show whether anything was made, removed,
    // replaced or touched; the tests compare a snapshot from before the check with one from after
    // it to prove the check wrote nothing.
    files[e.path().string()] = std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
                               std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
  }
  return files;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // getline splits on LF only, so the lines of a CR LF file keep their trailing CR, which SetLine
  // relies on.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The check's lines less its notes, which fail nothing and are no checks.
std::vector<std::string> CheckLines(const std::string& text) {
  std::vector<std::string> lines = Lines(text);
  // rfind from position 0 is a starts-with test; dropping the note lines lets the count of ok
  // lines match the count in the summary.
  lines.erase(std::remove_if(lines.begin(), lines.end(),
                             [](const std::string& l) { return l.rfind("note  ", 0) == 0; }),
              lines.end());
  return lines;
}

// Sets line n (from 1) of a CR LF text file.
void SetLine(const std::string& file, size_t n, const std::string& value) {
  std::vector<std::string> lines = Lines(ReadWholeFile(file));
  if (lines.size() < n) lines.resize(n, "\r");
  // The value gets its CR by hand, as the lines kept from the file already end in one; each line
  // is then closed with LF, giving CR LF throughout.
  lines[n - 1] = value + "\r";
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  WriteWholeFile(file, text);
}

// A board as mkboard writes it, with its index built.
struct Board {
  TempFolder root;
  // These paths are built from root, which is declared first and so is made before them.
  std::string door = root.path + "/door", pcb = root.path + "/pcb";

  bool Make() {
    // BuildBoard lays out the board, then the door builds its index from volumes.lst with /NDX; a
    // nonzero exit of either step makes Make fail.
    if (!BuildBoard(root.path, {})) return false;
    return RunDoor({{"/NDX", door + "/korva.ndx", door + "/volumes.lst"}, door, {}, "", {}, 20000}).exitCode == 0;
  }
  // A copy of another board, its files naming this one's folder and its
  // index again the newest file.
  void CopyOf(const Board& other) {
    // overwrite_existing lets the copy land in this board's root, which already exists.
    fs::copy(other.root.path, root.path, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    for (const std::string& text : {door + "/korva.cfg", door + "/volumes.lst", door + "/views/VOL001.LST",
                                    door + "/views/VOL002.LST", pcb + "/PCBOARD.DAT", pcb + "/CNAMES"}) {
      std::string bytes = ReadWholeFile(text);
      // Every occurrence of the other board's path is replaced, so the copied settings name this
      // board's own folders.
      for (size_t at; (at = bytes.find(other.root.path)) != std::string::npos;)
        bytes.replace(at, other.root.path.size(), root.path);
      WriteWholeFile(text, bytes);
    }
    // The index's time is set one second past the present, so it is newer than every listing just
    // copied; otherwise an unbroken copy could fail the index-age check.
    fs::last_write_time(door + "/korva.ndx", fs::file_time_type::clock::now() + std::chrono::seconds(1));
  }
  // A door folder for starts from drop files only: no PCBoard board in
  // korva.cfg lines 3 and 4, and the settings in board.cfg.
  void DropFilesOnly(const std::string& settings) {
    SetLine(door + "/korva.cfg", 3, "");
    SetLine(door + "/korva.cfg", 4, "");
    WriteWholeFile(door + "/board.cfg", settings);
  }
  // The check runs in the door folder; its output lands in door.out, which Said reads.
  DoorProcess Check() { return RunDoor({{"--check"}, door, {}, "", {}, 20000}); }
  std::string Said() { return ReadWholeFile(door + "/door.out"); }
};

// The board the demo runs on, and a copy of it as the table below uses.
TEST(SetupCheck, TheDemoBoardIsAllOk) {
  Board made, copied;
  ASSERT_TRUE(made.Make());
  // The copy is checked too, since every case of the table further down runs on a copy made by
  // CopyOf.
  copied.CopyOf(made);
  for (Board* b : {&made, &copied}) {
    std::map<std::string, std::string> before = Snapshot(b->root.path);
    DoorProcess run = b->Check();
    EXPECT_EQ(run.exitCode, 0) << b->Said();
    std::vector<std::string> lines = CheckLines(b->Said());
    ASSERT_GT(lines.size(), 20u);
    // Every line but the last must begin with ok and four spaces, the mark of a passed check.
    for (size_t i = 0; i + 1 < lines.size(); i++) EXPECT_EQ(lines[i].substr(0, 6), "ok    ") << lines[i];
    // The summary counts the lines above it: e.g. 25 lines without notes make "24 checks, all ok".
    EXPECT_EQ(lines.back(), "korva --check: " + std::to_string(lines.size() - 1) + " checks, all ok");
    // The snapshot after the check must equal the one before it: the check wrote nothing.
    EXPECT_TRUE(Snapshot(b->root.path) == before);
  }
}

// A library korva_catalog made: every backup its names files point to is
// looked at, and the names several volumes hold are a note that fails nothing.
TEST(SetupCheck, TheBackupsOfACatalogueAndTheNamesVolumesShare) {
  Board b;
  ASSERT_TRUE(b.Make());
  std::string backups = b.root.path + "/backups", library = b.root.path + "/library";
  // vol1 and vol2.tar share README.TXT and FILE_ID.DIZ, vol3 holds readme.txt in lower case, and
  // ONLY1.TXT is on one volume; the expected note lists README.TXT on all three volumes and leaves
  // ONLY1.TXT out.
  ASSERT_TRUE(WriteFolder(backups + "/vol1",
                          {{"README.TXT", "1"}, {"FILE_ID.DIZ", "1"}, {"ONLY1.TXT", "1"}}));
  ASSERT_TRUE(WriteArchive(backups + "/vol2.tar", "ustar", "none",
                           {{"README.TXT", "2"}, {"FILE_ID.DIZ", "2"}}));
  ASSERT_TRUE(WriteFolder(backups + "/vol3", {{"readme.txt", "3"}}));
  std::string korva = KorvaBinary();
  // korva_catalog is taken from the folder of the korva binary, and each path is put in single
  // quotes for the shell.
  std::string command = "'" + korva.substr(0, korva.rfind('/') + 1) + "korva_catalog' '" + library +
                        "' '" + backups + "/vol1' '" + backups + "/vol2.tar' '" + backups +
                        "/vol3' >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  SetLine(b.door + "/korva.cfg", 8, "korva_tape /CATALOG=" + library);
  SetLine(b.door + "/korva.cfg", 10, library + "/VOLUMES.LST");
  ASSERT_EQ(
      RunDoor(
          {{"/NDX", b.door + "/korva.ndx", library + "/VOLUMES.LST"}, b.door, {}, "", {}, 20000})
          .exitCode,
      0);

  DoorProcess run = b.Check();
  EXPECT_EQ(run.exitCode, 0) << b.Said();
  std::vector<std::string> lines = Lines(b.Said());
  for (const std::string& said :
       {"ok    korva.cfg line 8: the backups of the 3 volumes of " + library + " are there",
        std::string("note  2 names are on several volumes (a caller is asked which): "
                    "FILE_ID.DIZ (volumes 001 002), README.TXT (volumes 001 002 003)")})
    EXPECT_NE(std::find(lines.begin(), lines.end(), said), lines.end()) << said << "\n" << b.Said();

  // With two backups removed, the check names each missing backup together with its volume's .NAM
  // file, and the summary counts both failures.
  fs::remove(backups + "/vol2.tar");
  fs::remove_all(backups + "/vol3");
  run = b.Check();
  EXPECT_EQ(run.exitCode, 1);
  lines = Lines(b.Said());
  for (const std::string& said :
       {"FAIL  korva.cfg line 8: volume 002 (" + library + "/VOL002.NAM): backup " + backups +
            "/vol2.tar does not exist",
        "FAIL  korva.cfg line 8: volume 003 (" + library + "/VOL003.NAM): backup " + backups +
            "/vol3 does not exist"})
    EXPECT_NE(std::find(lines.begin(), lines.end(), said), lines.end()) << said << "\n" << b.Said();
  EXPECT_NE(lines.back().find("2 failed"), std::string::npos) << lines.back();
}

TEST(SetupCheck, EachBrokenSettingIsNamedWithItsLine) {
  struct Case {
    const char* what;
    void (*breakIt)(Board&);
    // Each case breaks one thing in a fresh copy of the board; said is the fault line expected
    // after the FAIL prefix.
    std::string said;  // the line that names the fault, {root} for the board's folder
  } cases[] = {
      {"board folder",
       [](Board& b) { SetLine(b.door + "/korva.cfg", 3, b.root.path + "/nowhere"); },
       "korva.cfg line 3: board folder {root}/nowhere does not exist"},
      {"door folder", [](Board& b) { SetLine(b.door + "/korva.cfg", 4, b.pcb); },
       "korva.cfg line 4: door folder {root}/pcb is not the folder korva runs in ({root}/door)"},
      {"restore folder", [](Board& b) { fs::remove_all(b.root.path + "/restore"); },
       "korva.cfg line 5: restore folder {root}/restore does not exist"},
      {"PCBOARD.SYS", [](Board& b) { fs::remove(b.pcb + "/PCBOARD.SYS"); },
       "korva.cfg line 3: {root}/pcb/pcboard.sys does not exist"},
      {"PCBOARD.DAT", [](Board& b) { fs::remove(b.pcb + "/PCBOARD.DAT"); },
       "korva.cfg line 3: {root}/pcb/pcboard.dat does not exist"},
      {"USERS", [](Board& b) { fs::remove(b.pcb + "/USERS"); },
       "korva.cfg line 3: {root}/pcb/pcboard.dat line 29: users file {root}/pcb/USERS does not "
       "exist"},
      {"caller log",
       [](Board& b) { SetLine(b.pcb + "/PCBOARD.DAT", 30, b.root.path + "/logs/CALLER"); },
       "korva.cfg line 3: {root}/pcb/pcboard.dat line 30: caller log {root}/logs/CALLER cannot be "
       "made: its "
       "folder {root}/logs does not exist"},
      {"conference file", [](Board& b) { fs::remove(b.pcb + "/CNAMES"); },
       "korva.cfg line 3: {root}/pcb/pcboard.dat line 31: conference file {root}/pcb/CNAMES does "
       "not exist"},
      {"node status file", [](Board& b) { fs::remove(b.pcb + "/NODES"); },
       "korva.cfg line 3: {root}/pcb/pcboard.dat line 41: node status file {root}/pcb/NODES does "
       "not exist"},
      {"menu screen", [](Board& b) { fs::remove(b.door + "/menu.scr"); },
       "korva.cfg line 2: menu screen {root}/door/menu.scr does not exist"},
      {"download screen", [](Board& b) { SetLine(b.door + "/korva.cfg", 11, b.door); },
       "korva.cfg line 11: download screen {root}/door is a folder, not a file"},
      {"tape program on the PATH",
       [](Board& b) { SetLine(b.door + "/korva.cfg", 8, "no_such_tape /X"); },
       "korva.cfg line 8: tape program no_such_tape is not on the PATH or beside korva"},
      {"tape program not executable",
       [](Board& b) {
         // The script is written without being made executable, so the check reports it as a
         // program that cannot be run.
         WriteWholeFile(b.root.path + "/tape.sh", "echo\n");
         SetLine(b.door + "/korva.cfg", 8, b.root.path + "/tape.sh /O");
       },
       "korva.cfg line 8: tape program {root}/tape.sh does not exist or cannot be run"},
      {"tape folder", [](Board& b) { fs::remove_all(b.root.path + "/tapes"); },
       "korva.cfg line 8: tape program's /TAPES={root}/tapes does not exist"},
      {"volume list", [](Board& b) { fs::remove(b.door + "/volumes.lst"); },
       "korva.cfg line 10: volume list {root}/door/volumes.lst does not exist"},
      {"volume list's last line",
       [](Board& b) {
         WriteWholeFile(b.door + "/volumes.lst", ReadWholeFile(b.door + "/volumes.lst") + "\r\n");
       },
       "korva.cfg line 10: volume list {root}/door/volumes.lst line 5: volume \"\" has no listing "
       "line after it"},
      {"a listing", [](Board& b) { fs::remove(b.door + "/lists/VOL002.LST"); },
       "korva.cfg line 10: volume list {root}/door/volumes.lst: listing "
       "{root}/door/lists/VOL002.LST does not "
       "exist"},
      {"index", [](Board& b) { fs::remove(b.door + "/korva.ndx"); },
       "korva.cfg line 6: index {root}/door/korva.ndx does not exist: build it with korva /NDX "
       "{root}/door/korva.ndx {root}/door/volumes.lst"},
      {"index older than a listing",
       [](Board& b) {
         // The listing's time is set ten seconds past the index's, so the index is older.
         fs::last_write_time(b.door + "/lists/VOL002.LST",
                             fs::last_write_time(b.door + "/korva.ndx") + std::chrono::seconds(10));
       },
       "korva.cfg line 6: index {root}/door/korva.ndx is older than {root}/door/lists/VOL002.LST: "
       "build it again "
       "with korva /NDX {root}/door/korva.ndx {root}/door/volumes.lst"},
      {"index not of records",
       [](Board& b) { WriteWholeFile(b.door + "/korva.ndx", std::string(99, 'x')); },
       "korva.cfg line 6: index {root}/door/korva.ndx is not a volume index (99 bytes, not whole "
       "98-byte records)"},
      {"conference", [](Board& b) { SetLine(b.door + "/korva.cfg", 12, "Conference 9"); },
       "korva.cfg line 12: conference 9 names no message file in {root}/pcb/CNAMES (line 307)"},
      {"message base", [](Board& b) { fs::remove(b.pcb + "/MSGS/CONF1"); },
       "korva.cfg line 12: conference 1: message base {root}/pcb/MSGS/CONF1 does not exist"},
      {"message index", [](Board& b) { fs::remove(b.pcb + "/MSGS/CONF1.ndx"); },
       "korva.cfg line 12: conference 1: message index {root}/pcb/MSGS/CONF1.ndx does not exist"},
      {"message counters",
       [](Board& b) {
         // The first four bytes of the base become 5 in MBF form, so the counters claim a high
         // message of 5 while the index has no records, as the expected line reports.
         std::string base = ReadWholeFile(b.pcb + "/MSGS/CONF1");
         uint8_t high[4];
         LongToMbf(5, high);
         base.replace(0, 4, reinterpret_cast<const char*>(high), 4);
         WriteWholeFile(b.pcb + "/MSGS/CONF1", base);
       },
       "korva.cfg line 12: conference 1: message base {root}/pcb/MSGS/CONF1 and its index would "
       "keep a volume "
       "request out: index shorter than the counters say (high 5, low 1, active 0, 0 index "
       "records)"},
      {"message index leading nowhere",
       [](Board& b) {
         // Message 1 in block 2, its index record naming block 3.
         uint8_t mbf[4];
         // Three 128-byte blocks of spaces.
         std::string base(3 * 128, ' ');
         // Offsets 0, 4 and 8 of the first block get 1 in MBF form; the expected line reports them
         // as high, low and active.
         for (int at : {0, 4, 8}) {
           LongToMbf(1, mbf);
           base.replace(at, 4, reinterpret_cast<const char*>(mbf), 4);
         }
         // mbf still holds 1 here, so message number 1 goes at offset 1 of the second block.
         base.replace(128 + 1, 4, reinterpret_cast<const char*>(mbf), 4);
         // Only now is mbf set to 3, the block that the single four-byte index record names.
         LongToMbf(3, mbf);
         WriteWholeFile(b.pcb + "/MSGS/CONF1", base);
         WriteWholeFile(b.pcb + "/MSGS/CONF1.ndx", std::string(reinterpret_cast<const char*>(mbf), 4));
       },
       "korva.cfg line 12: conference 1: message base {root}/pcb/MSGS/CONF1 and its index is "
       "damaged: its index "
       "does not lead to message 1 (high 1, low 1, active 1, 1 index records)"},
      {"a volume's own screen", [](Board& b) { fs::remove(b.door + "/views/VOL002.SCR"); },
       "korva.cfg line 18: volume 2's screen {root}/door/views/VOL002.SCR does not exist"},
      {"a volume's own list", [](Board& b) { fs::remove(b.door + "/views/VOL002.LST"); },
       "korva.cfg line 19: volume 2's volume list {root}/door/views/VOL002.LST does not exist"},
      // board.cfg, the settings of starts from drop files.
      {"board.cfg beside a PCBoard board that is gone",
       [](Board& b) {
         // An empty board.cfg beside a korva.cfg that still names the PCBoard folder removed on
         // the next line: the missing board folder is what gets reported.
         WriteWholeFile(b.door + "/board.cfg", "");
         fs::remove_all(b.pcb);
       },
       "korva.cfg line 3: board folder {root}/pcb does not exist"},
      {"board.cfg setting it does not know",
       [](Board& b) { b.DropFilesOnly("board_name = Vault\ncolour = blue\n"); },
       "board.cfg line 2: unknown setting \"colour\""},
      {"board.cfg choice it does not know",
       [](Board& b) { b.DropFilesOnly("# the line\ntelnet = sometimes\n"); },
       "board.cfg line 2: telnet is \"sometimes\"; it takes auto, on or off"},
      {"board.cfg is a folder", [](Board& b) { fs::create_directory(b.door + "/board.cfg"); },
       "board.cfg is a folder, not a file"},
      // What the check reads must be a regular file: a FIFO would block it,
      // a device feed it without end.
      {"board.cfg is a FIFO", [](Board& b) { mkfifo((b.door + "/board.cfg").c_str(), 0600); },
       "board.cfg is a FIFO, not a file"},
      {"board.cfg is the zero device",
       [](Board& b) { fs::create_symlink("/dev/zero", b.door + "/board.cfg"); },
       "board.cfg is a device, not a file"},
      {"korva.cfg is a FIFO",
       [](Board& b) {
         // The regular file is removed first, as mkfifo does not replace an existing file.
         fs::remove(b.door + "/korva.cfg");
         mkfifo((b.door + "/korva.cfg").c_str(), 0600);
       },
       "korva.cfg in {root}/door is a FIFO, not a file"},
      {"PCBOARD.DAT is a FIFO",
       [](Board& b) {
         fs::remove(b.pcb + "/PCBOARD.DAT");
         mkfifo((b.pcb + "/PCBOARD.DAT").c_str(), 0600);
       },
       "korva.cfg line 3: {root}/pcb/pcboard.dat is a FIFO, not a file"},
      {"volume list is a FIFO",
       [](Board& b) {
         mkfifo((b.door + "/fifo.lst").c_str(), 0600);
         SetLine(b.door + "/korva.cfg", 10, b.door + "/fifo.lst");
       },
       "korva.cfg line 10: volume list {root}/door/fifo.lst is a FIFO, not a file"},
      {"caller log's folder",
       [](Board& b) { b.DropFilesOnly("caller_log = " + b.root.path + "/logs/CALLER\n"); },
       "board.cfg line 1: caller log {root}/logs/CALLER<node> cannot be made: its folder "
       "{root}/logs does not exist"},
      {"message base's folder",
       [](Board& b) {
         b.DropFilesOnly("sysop_name = Ada\nmessage_base = " + b.root.path + "/msgs/REQUESTS\n");
       },
       "board.cfg line 2: message base {root}/msgs/REQUESTS (not there yet: the first drop-file "
       "start makes it) cannot be made: its folder {root}/msgs does not exist"},
      {"message base gone, its index holding records",
       [](Board& b) {
         // An empty board.cfg leaves the message base at its default REQUESTS, which is not there
         // while REQUESTS.ndx holds four bytes, so the base is reported as missing.
         b.DropFilesOnly("");
         WriteWholeFile(b.door + "/REQUESTS.ndx", std::string(4, '\0'));
       },
       "board.cfg (default): message base REQUESTS does not exist"},
      {"message base's counters",
       [](Board& b) {
         b.DropFilesOnly("");
         // The conference's base and index are copied in as the default REQUESTS pair, and then
         // the base's first counter is raised as in the message counters case.
         fs::copy_file(b.pcb + "/MSGS/CONF1", b.door + "/REQUESTS");
         fs::copy_file(b.pcb + "/MSGS/CONF1.ndx", b.door + "/REQUESTS.ndx");
         std::string base = ReadWholeFile(b.door + "/REQUESTS");
         uint8_t high[4];
         LongToMbf(5, high);
         base.replace(0, 4, reinterpret_cast<const char*>(high), 4);
         WriteWholeFile(b.door + "/REQUESTS", base);
       },
       "board.cfg (default): message base REQUESTS and its index would keep a volume request out: "
       "index shorter than the counters say (high 5, low 1, active 0, 0 index records)"},
      {"request command that is not there",
       [](Board& b) { b.DropFilesOnly("request_command = " + b.root.path + "/deliver.sh -v\n"); },
       "board.cfg line 1: request command {root}/deliver.sh does not exist or cannot be run"},
      {"request command that cannot be run",
       [](Board& b) {
         WriteWholeFile(b.door + "/deliver.sh", "#!/bin/sh\n");
         b.DropFilesOnly("\nrequest_command = ./deliver.sh\n");
       },
       "board.cfg line 2: request command ./deliver.sh does not exist or cannot be run"},
      {"request command not on the PATH",
       [](Board& b) { b.DropFilesOnly("request_command = no-such-mailer -s x sysop\n"); },
       "board.cfg line 1: request command no-such-mailer is not on the PATH or beside korva"},
      {"log-off screen",
       [](Board& b) { b.DropFilesOnly("logoff_screen = " + b.door + "/bye.scr\n"); },
       "board.cfg line 1: log-off screen {root}/door/bye.scr does not exist"},
      {"folder for the calls' board files",
       [](Board& b) {
         b.DropFilesOnly("");
         // A plain file takes the place of the korvatmp folder.
         WriteWholeFile(b.door + "/korvatmp", "");
       },
       "folder korvatmp for the calls' board files is not a folder"},
      {"folder for the calls' board files a link",
       [](Board& b) {
         b.DropFilesOnly("");
         fs::create_directory(b.root.path + "/shm");
         // korvatmp is a link to a real folder, so only its being a link can fail.
         fs::create_directory_symlink(b.root.path + "/shm", b.door + "/korvatmp");
       },
       "folder korvatmp for the calls' board files is a link, not a folder of its own"},
      {"restore folder a link",
       [](Board& b) {
         // restore becomes a link to the renamed real folder, so the target exists and only the
         // link is at fault.
         fs::rename(b.root.path + "/restore", b.root.path + "/restore2");
         fs::create_directory_symlink(b.root.path + "/restore2", b.root.path + "/restore");
       },
       "korva.cfg line 5: restore folder {root}/restore is a link, not a folder of its own"},
  };
  // The board is built once and copied for each case, so the index build in Make runs only once.
  Board original;
  ASSERT_TRUE(original.Make());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board b;
    b.CopyOf(original);
    c.breakIt(b);
    std::map<std::string, std::string> before = Snapshot(b.root.path);
    DoorProcess run = b.Check();
    EXPECT_EQ(run.exitCode, 1);
    std::string said = c.said;
    // "{root}" is six characters; each occurrence becomes this copy's root path.
    for (size_t at; (at = said.find("{root}")) != std::string::npos;) said.replace(at, 6, b.root.path);
    std::vector<std::string> lines = Lines(b.Said());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "FAIL  " + said), lines.end()) << b.Said();
    ASSERT_FALSE(lines.empty());
    // The summary, the last line, must report failures.
    EXPECT_NE(lines.back().find(" failed"), std::string::npos);
    // Even a failing check must leave every file as it found it.
    EXPECT_TRUE(Snapshot(b.root.path) == before);
  }
}

// A door folder that only drop files start from: korva.cfg names no PCBoard
// board (lines 3 and 4 empty, the board's folder gone), and board.cfg names a
// caller log in a folder of its own, a log-off screen and the default message
// base, which is not there yet.
TEST(SetupCheck, ADropFileDoorFolderIsAllOk) {
  Board original, b;
  ASSERT_TRUE(original.Make());
  b.CopyOf(original);
  fs::remove_all(b.pcb);
  // caller_log is given as logs/CALLER, which the expected ok line shows unchanged, so a logs
  // folder is made inside the door folder for it.
  fs::create_directory(b.door + "/logs");
  WriteWholeFile(b.door + "/bye.scr", "Bye\r\n");
  b.DropFilesOnly(
      "# Korva's settings for starts from a drop file\n"
      "board_name = Tape Vault\n"
      "caller_log = logs/CALLER\n"
      "logoff_screen = bye.scr\n"
      "telnet = off\n"
      "request_command = touch ran.txt\n");
  std::map<std::string, std::string> before = Snapshot(b.root.path);
  DoorProcess run = b.Check();
  EXPECT_EQ(run.exitCode, 0) << b.Said();
  std::vector<std::string> lines = CheckLines(b.Said());
  ASSERT_GT(lines.size(), 20u);
  for (size_t i = 0; i + 1 < lines.size(); i++)
    EXPECT_EQ(lines[i].substr(0, 6), "ok    ") << lines[i];
  EXPECT_EQ(lines.back(), "korva --check: " + std::to_string(lines.size() - 1) + " checks, all ok");
  for (const char* said : {
           "ok    korva.cfg line 3: no PCBoard board is named: starts from drop files (board.cfg) "
           "write their own board files, so lines 3, 4 and 12 are not checked",
           "ok    board.cfg: every line taken (keyboard time-out 10 minutes, all characters no, "
           "telnet off, transfer escape auto, charset auto)",
           "ok    folder korvatmp for the calls' board files",
           "ok    board.cfg line 3: caller log logs/CALLER<node>",
           "ok    board.cfg (default): message base REQUESTS (not there yet: the first drop-file "
           "start makes it)",
           "ok    board.cfg line 4: log-off screen bye.scr",
       })
    EXPECT_NE(std::find(lines.begin(), lines.end(), said), lines.end()) << said << "\n" << b.Said();
  // The request command is found on the PATH and not run (the snapshot).
  EXPECT_NE(b.Said().find("ok    board.cfg line 6: request command touch (/"), std::string::npos)
      << b.Said();
  EXPECT_TRUE(Snapshot(b.root.path) == before);
}

// Every line of board.cfg may be left out, and so may the file: an empty
// line 3 alone marks a door folder that only drop files start from.
TEST(SetupCheck, ADropFileDoorFolderNeedsNoBoardCfg) {
  Board original, b;
  ASSERT_TRUE(original.Make());
  b.CopyOf(original);
  fs::remove_all(b.pcb);
  SetLine(b.door + "/korva.cfg", 3, "");
  SetLine(b.door + "/korva.cfg", 4, "");
  DoorProcess run = b.Check();
  EXPECT_EQ(run.exitCode, 0) << b.Said();
  std::vector<std::string> lines = Lines(b.Said());
  for (const char* said : {
           "ok    board.cfg is not there: every setting of drop-file starts takes its default",
           "ok    folder korvatmp for the calls' board files",
           "ok    board.cfg (default): caller log CALLER<node>",
       })
    EXPECT_NE(std::find(lines.begin(), lines.end(), said), lines.end()) << said << "\n" << b.Said();
  // The check makes no board.cfg of its own.
  EXPECT_FALSE(fs::exists(b.door + "/board.cfg"));
}

// The transfer programs are looked for as the door's children find them:
// beside the door and on the PATH.
TEST(SetupCheck, TransferProgramsMissing) {
  Board b;
  ASSERT_TRUE(b.Make());
  // The copy of korva is alone in bin, so the check finds nothing beside it.
  std::string alone = b.root.path + "/bin";
  fs::create_directories(alone);
  fs::copy_file(KorvaBinary(), alone + "/korva");
  std::string korva = alone + "/korva";
  // The copy of the door has nothing beside it.
  pid_t pid = fork();
  if (pid == 0) {
    // Exit codes 120 and 121 mark a child that stopped before korva ran, at chdir or at exec.
    if (chdir(b.door.c_str()) != 0) _exit(120);
    // With PATH pointing nowhere and nothing beside the copy, neither the transfer programs nor
    // korva_tape can be found.
    setenv("PATH", "/nonexistent", 1);
    // Standard output goes to door.out in the door folder, where Said reads it.
    FILE* out = freopen("door.out", "w", stdout);
    (void)out;
    execl(korva.c_str(), korva.c_str(), "--check", static_cast<char*>(nullptr));
    _exit(121);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // Missing programs are failures, so the check exits with 1.
  EXPECT_EQ(WEXITSTATUS(status), 1);
  std::vector<std::string> lines = Lines(b.Said());
  for (const char* said : {"FAIL  transfer program DSZ is not beside korva or on the PATH",
                           "FAIL  sz (lrzsz), which DSZ runs, is not on the PATH (Debian package lrzsz)",
                           "FAIL  korva.cfg line 8: tape program korva_tape is not on the PATH or beside korva"})
    EXPECT_NE(std::find(lines.begin(), lines.end(), said), lines.end()) << said << "\n" << b.Said();
}

}  // namespace
