// korva_tape run as the door runs it: one file of a volume restored into a
// folder, from folder trees, archives, a catalogue and a tape read in order;
// only a regular file is restored, written under a temporary name and renamed.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/backups.h"
#include "e2e/local_door.h"

namespace {

// The path of a program in the same folder as the korva binary: the text up to and including the
// last slash, plus the name, e.g. "/b/korva" gives "/b/korva_tape".
std::string Beside(const std::string& program) {
  std::string korva = KorvaBinary();
  return korva.substr(0, korva.rfind('/') + 1) + program;
}

// A started program and, after FinishProgram, its exit code and the lines of out.txt.
struct ProgramRun {
  pid_t pid = -1;
  int exitCode = -1;  // 128 + the signal for a program a signal ended
  std::vector<std::string> lines;
};

// Starts a program in folder with its output going to folder/out.txt.
ProgramRun StartProgram(const std::vector<std::string>& argv, const std::string& folder) {
  // A fork failure leaves pid at -1; in the child, codes 120 (chdir) and 121 (exec) tell a failed
  // start from the program's own exit.
  ProgramRun run;
  run.pid = fork();
  if (run.pid == 0) {
    if (chdir(folder.c_str()) != 0) _exit(120);
    int out = open("out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    // Standard output and error share one file, so their lines stay in the order they were
    // written.
    dup2(out, 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // execv does not search PATH, so argv[0] must be a path such as the one Beside gives.
    execv(args[0], args.data());
    _exit(121);
  }
  return run;
}

void FinishProgram(ProgramRun& run, const std::string& folder, int timeoutMs = 20000) {
  int status = 0;
  // Polls every 10 ms; once about timeoutMs has passed, the program is killed and reaped, giving
  // exit code 128 + 9.
  for (int waited = 0; waitpid(run.pid, &status, WNOHANG) == 0; waited += 10) {
    if (waited >= timeoutMs) {
      kill(run.pid, SIGKILL);
      waitpid(run.pid, &status, 0);
      break;
    }
    usleep(10000);
  }
  // A signal is folded into the code as 128 + its number, e.g. SIGTERM (15) gives 143.
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::istringstream out(ReadWholeFile(folder + "/out.txt"));
  std::string line;
  while (std::getline(out, line)) {
    // A trailing CR is dropped so CRLF output compares equal to the plain expected lines.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    run.lines.push_back(line);
  }
}

std::vector<std::string> NamesIn(const std::string& folder) {
  std::vector<std::string> names;
  // A folder that cannot be opened yields no names, just like an empty one.
  DIR* d = opendir(folder.c_str());
  while (struct dirent* e = d ? readdir(d) : nullptr)
    if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
  if (d) closedir(d);
  // Sorted so comparisons do not depend on the order readdir returns.
  std::sort(names.begin(), names.end());
  return names;
}

// Bytes no text-mode copy would keep: every value, CR LF and Ctrl-Z among them.
std::string Binary(size_t size) {
  std::string data;
  // Byte i is (7i + i/251) mod 256, e.g. i=1 gives 7 and i=251 gives (1757 + 1) mod 256 = 222.
  for (size_t i = 0; i < size; i++) data += static_cast<char>((i * 7 + i / 251) & 0xFF);
  return data;
}

class TapeRestore : public ::testing::Test {
 protected:
  // Volume 001 is a folder tree with a link to victim, a FIFO and a link to DATA. Volume 002 adds
  // a symbolic link, a hard link and a FIFO inside a tar.gz. tape.tar stands for a tape, and the
  // catalogue maps LONGNA-1.TXT to a long name in vol5.tar.
  void SetUp() override {
    tapes = root.path + "/tapes";
    dest = root.path + "/restore";
    mkdir(dest.c_str(), 0755);
    WriteWholeFile(victim, "the board's own file");
    ASSERT_TRUE(WriteFolder(tapes + "/001", {{"DATA/Mixed.Txt", "tree bytes"},
                                             {"DATA/LINKED.TXT", victim, 'l'},
                                             {"DATA/PIPE.TXT", "", 'p'},
                                             {"VIA", "DATA", 'l'}}));
    ASSERT_TRUE(WriteArchive(tapes + "/002.tar.gz", "ustar", "gzip",
                             {{"./DATA/FILE.BIN", Binary(300000)},
                              {"DATA/LINK.BIN", "FILE.BIN", 'l'},
                              {"DATA/HARD.BIN", "DATA/FILE.BIN", 'h'},
                              {"DATA/PIPE.BIN", "", 'p'}}));
    ASSERT_TRUE(WriteArchive(tapes + "/003.tar.xz", "ustar", "xz", {{"DATA/XZ.TXT", "from xz"}}));
    ASSERT_TRUE(WriteArchive(tapes + "/004.zip", "zip", "none", {{"DATA/ZIP.TXT", Binary(5000)}}));
    ASSERT_TRUE(WriteArchive(root.path + "/tape.tar", "ustar", "none", {{"DATA/TAPE.TXT", "on the tape"}}));
    ASSERT_TRUE(WriteArchive(root.path + "/vol5.tar", "ustar", "none", {{"docs/Long name.txt", "long named"}}));
    mkdir((root.path + "/catalog").c_str(), 0755);
    WriteWholeFile(root.path + "/catalog/VOL005.NAM", "SOURCE " + root.path + "/vol5.tar\nFILE LONGNA-1.TXT docs/Long name.txt\n");
  }

  // Each placeholder is replaced at its first place in an argument, e.g. "{dest}\\" becomes dest
  // followed by a backslash.
  ProgramRun Restore(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {Beside("korva_tape")};
    for (std::string a : args) {
      for (auto [from, to] : {std::pair<std::string, std::string>{"{tapes}", tapes}, {"{dest}", dest}, {"{root}", root.path}})
        if (size_t at = a.find(from); at != std::string::npos) a.replace(at, from.size(), to);
      argv.push_back(a);
    }
    // Running in root keeps out.txt outside dest, whose listing must stay empty.
    ProgramRun run = StartProgram(argv, root.path);
    FinishProgram(run, root.path);
    return run;
  }

  TempFolder root;
  std::string tapes, dest, victim = root.path + "/USERS";
};

TEST_F(TapeRestore, FromEachKindOfVolumeOnlyRegularFiles) {
  // One restore request, with the exit code and output line it must give and the bytes it must
  // leave in dest.
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int exitCode;
    std::string said;      // a line of the output
    std::string restored;  // the file's bytes under its name, or "" for none
  } cases[] = {
      {"a folder tree, any case", {"/TAPES={tapes}", "RESTORE", "\\data\\MIXED.TXT", "{dest}\\", "/O", "/V=001"}, 0,
       "  MIXED.TXT  10 bytes  OK", "tree bytes"},
      {"a tar.gz", {"/TAPES={tapes}", "RESTORE", "\\DATA\\FILE.BIN", "{dest}/", "/O", "/V=002"}, 0,
       "  FILE.BIN  300000 bytes  OK", Binary(300000)},
      {"a tar.xz", {"/TAPES={tapes}", "RESTORE", "C:\\DATA\\XZ.TXT", "{dest}/", "/O", "/V=003"}, 0,
       "Bytes restored:   7", "from xz"},
      {"a zip", {"/TAPES={tapes}", "RESTORE", "\\DATA\\ZIP.TXT", "{dest}/", "/O", "/V=004"}, 0,
       "Files restored:   1", Binary(5000)},
      {"a file standing for the tape in the drive",
       {"/TAPES={root}/tape.tar", "RESTORE", "\\DATA\\TAPE.TXT", "{dest}/", "/O", "/V=007"}, 0,
       "Medium:        archive, read in order", "on the tape"},
      {"the catalogue's name", {"/CATALOG={root}/catalog", "RESTORE", "/LONGNA-1.TXT", "{dest}/", "/O", "/V=005"}, 0,
       "  LONGNA-1.TXT  10 bytes  OK  (docs/Long name.txt)", "long named"},
      {"a link in a tree", {"/TAPES={tapes}", "RESTORE", "\\DATA\\LINKED.TXT", "{dest}/", "/O", "/V=001"}, 1,
       "ERROR: LINKED.TXT on volume 001 is a link, not a file", ""},
      {"a FIFO in a tree", {"/TAPES={tapes}", "RESTORE", "\\DATA\\PIPE.TXT", "{dest}/", "/O", "/V=001"}, 1,
       "ERROR: PIPE.TXT on volume 001 is not a regular file", ""},
      {"a linked folder on the way", {"/TAPES={tapes}", "RESTORE", "\\VIA\\MIXED.TXT", "{dest}/", "/O", "/V=001"}, 1,
       "ERROR: MIXED.TXT on volume 001 is not on the volume", ""},
      {"a symbolic link in a tar", {"/TAPES={tapes}", "RESTORE", "\\DATA\\LINK.BIN", "{dest}/", "/O", "/V=002"}, 1,
       "ERROR: LINK.BIN on volume 002 is a link, not a file", ""},
      {"a hard link in a tar", {"/TAPES={tapes}", "RESTORE", "\\DATA\\HARD.BIN", "{dest}/", "/O", "/V=002"}, 1,
       "ERROR: HARD.BIN on volume 002 is a link, not a file", ""},
      {"a FIFO in a tar", {"/TAPES={tapes}", "RESTORE", "\\DATA\\PIPE.BIN", "{dest}/", "/O", "/V=002"}, 1,
       "ERROR: PIPE.BIN on volume 002 is not a regular file", ""},
      {"a name not on the volume", {"/TAPES={tapes}", "RESTORE", "\\DATA\\NONE.TXT", "{dest}/", "/O", "/V=002"}, 1,
       "ERROR: NONE.TXT on volume 002 is not on the volume", ""},
      {"a name the catalogue does not list",
       {"/CATALOG={root}/catalog", "RESTORE", "/OTHER.TXT", "{dest}/", "/O", "/V=005"}, 1,
       "ERROR: OTHER.TXT is not on volume 005", ""},
      {"a path out of the volume", {"/TAPES={tapes}", "RESTORE", "\\..\\tape.tar", "{dest}/", "/O", "/V=001"}, 1,
       "ERROR: tape.tar is not on volume 001", ""},
      {"a volume that is not there", {"/TAPES={tapes}", "RESTORE", "\\DATA\\X.TXT", "{dest}/", "/O", "/V=009"}, 3,
       "ERROR: volume 009 is not mounted", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProgramRun run = Restore(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode);
    auto said = std::find(run.lines.begin(), run.lines.end(), c.said);
    ASSERT_NE(said, run.lines.end()) << ReadWholeFile(root.path + "/out.txt");
    // The requested name, not the stored one, names the file: "\\data\\MIXED.TXT" gives MIXED.TXT
    // even though the tree holds Mixed.Txt.
    std::string name = c.args[2].substr(c.args[2].find_last_of("\\/") + 1);
    if (c.restored.empty()) {
      // The door reads "ERROR" in the first 17 lines; nothing is left behind.
      EXPECT_LT(said - run.lines.begin(), 17);
      EXPECT_EQ(NamesIn(dest), std::vector<std::string>{});
    } else {
      // Index 16 is only read once the output is known to have at least 25 lines.
      ASSERT_GE(run.lines.size(), 25u);
      EXPECT_EQ(run.lines[16], "Restoring files:");  // line 17, where what the caller sees begins
      EXPECT_EQ(NamesIn(dest), std::vector<std::string>{name});
      EXPECT_TRUE(ReadWholeFile(dest + "/" + name) == c.restored);
      // Each case must start from an empty dest, which the NamesIn checks rely on.
      std::remove((dest + "/" + name).c_str());
    }
  }
  // No case wrote through the link to victim.
  EXPECT_EQ(ReadWholeFile(victim), "the board's own file");
}

TEST_F(TapeRestore, ANameInTheDestinationIsReplacedNeverFollowed) {
  // FILE.BIN in dest is a link to victim; with /O the restore must put a regular file in its place
  // instead of writing into victim.
  ASSERT_EQ(symlink(victim.c_str(), (dest + "/FILE.BIN").c_str()), 0);
  ProgramRun run = Restore({"/TAPES={tapes}", "RESTORE", "\\DATA\\FILE.BIN", "{dest}/", "/O", "/V=002"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(ReadWholeFile(victim), "the board's own file");
  struct stat st;
  ASSERT_EQ(lstat((dest + "/FILE.BIN").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_TRUE(ReadWholeFile(dest + "/FILE.BIN") == Binary(300000));

  // Without /O a file already there stays as it is.
  WriteWholeFile(dest + "/XZ.TXT", "kept");
  run = Restore({"/TAPES={tapes}", "RESTORE", "\\DATA\\XZ.TXT", "{dest}/", "/V=003"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(std::find(run.lines.begin(), run.lines.end(), "ERROR: XZ.TXT on volume 003 is already in the destination folder"),
            run.lines.end());
  EXPECT_EQ(ReadWholeFile(dest + "/XZ.TXT"), "kept");
  // Both names, sorted: the replaced FILE.BIN and the kept XZ.TXT.
  EXPECT_EQ(NamesIn(dest), (std::vector<std::string>{"FILE.BIN", "XZ.TXT"}));
}

// A tape is read as it comes: here a FIFO that delivers part of the volume
// and then nothing. Stopped meanwhile, the program leaves no part of the file.
TEST_F(TapeRestore, AStoppedRestoreLeavesNothing) {
  std::string tar = root.path + "/slow.tar", tape = root.path + "/nst0";
  ASSERT_TRUE(WriteArchive(tar, "ustar", "none", {{"DATA/BIG.BIN", Binary(2000000)}}));
  ASSERT_EQ(mkfifo(tape.c_str(), 0644), 0);
  // Only the first 300000 of the archive's bytes are sent, so the 2000000-byte entry is cut off
  // and the reader waits for more.
  std::string part = ReadWholeFile(tar).substr(0, 300000);
  std::string done = root.path + "/done";
  std::thread drive([&] {
    // Delivers the part, then stalls until the test is done with the program.
    int fd = open(tape.c_str(), O_RDWR | O_NONBLOCK);
    size_t at = 0;
    while (fd >= 0 && access(done.c_str(), F_OK) != 0) {
      // A full pipe makes write return -1 and, once all is sent, n is 0; both cases sleep 10 ms
      // and try again.
      ssize_t n = at < part.size() ? write(fd, part.data() + at, part.size() - at) : 0;
      if (n > 0) at += static_cast<size_t>(n);
      else usleep(10000);
    }
    if (fd >= 0) close(fd);
  });
  ProgramRun run = StartProgram({Beside("korva_tape"), "/TAPES=" + tape, "RESTORE", "\\DATA\\BIG.BIN", dest + "/",
                                 "/O", "/V=001"},
                                root.path);
  bool writing = false;
  for (int waited = 0; waited < 20000 && !writing; waited += 10) {
    // A name starting ".korva_tape." is the temporary file, proving the restore has begun writing.
    for (const std::string& name : NamesIn(dest)) writing = writing || name.rfind(".korva_tape.", 0) == 0;
    usleep(10000);
  }
  EXPECT_TRUE(writing);
  kill(run.pid, SIGTERM);
  FinishProgram(run, root.path);
  // done is only written after the program has been reaped, so the FIFO stays open the whole time
  // it runs.
  WriteWholeFile(done, "");
  drive.join();
  EXPECT_EQ(run.exitCode, 128 + SIGTERM);
  // The temporary file was removed when SIGTERM ended the program.
  EXPECT_EQ(NamesIn(dest), std::vector<std::string>{});
}

}  // namespace
