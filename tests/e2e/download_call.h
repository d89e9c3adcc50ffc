// The shared pieces of the download tests: a board whose files a remote
// caller flags and downloads with Debian's rz, rb or rx on the caller's side.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "e2e/door_call.h"

// Bytes that a transfer must keep: every value, long runs of 0xFF, and the
// CR NUL and CR LF pairs that a telnet layer would fold.
inline std::string EveryByte(size_t size) {
  std::string data;
  for (int round = 0; data.size() < size; round++) {
    for (int b = 0; b < 256; b++) data += static_cast<char>(b);
    data += std::string(700 + round, '\xFF');
    data += std::string("\r\n\r\0\r\r\n\xFF\r", 9);
  }
  return data.substr(0, size);
}

// Processes other than the door that work in folder (a transfer left behind).
inline std::vector<std::string> ProcessesIn(const std::string& folder) {
  std::vector<std::string> found;
  DIR* proc = opendir("/proc");
  while (struct dirent* entry = proc ? readdir(proc) : nullptr) {
    std::string pid = entry->d_name;
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    char cwd[PATH_MAX];
    ssize_t n = readlink(("/proc/" + pid + "/cwd").c_str(), cwd, sizeof cwd - 1);
    if (n > 0 && std::string(cwd, static_cast<size_t>(n)) == folder)
      found.push_back(pid + " " + ReadWholeFile("/proc/" + pid + "/comm"));
  }
  if (proc) closedir(proc);
  return found;
}

class DownloadCall : public DoorCall {
 protected:
  // Builds the board with the settings added, indexes it and starts the door
  // on a line of kind, with env's NAME=value settings.
  void Start(LineKind kind = LineKind::Fd, const std::vector<std::string>& settings = {},
             const std::vector<std::string>& env = {}) {
    MakeBoard(settings);
    Index(door + "/korva.ndx", door + "/volumes.lst", env);
    OpenLine(kind);
    StartOnLine(env);
  }
  void MakeBoard(const std::vector<std::string>& settings = {}) {
    std::vector<std::string> all = {"connect=19200", "logon=09:30", "timelimit=60"};
    all.insert(all.end(), settings.begin(), settings.end());
    ASSERT_TRUE(BuildBoard(root.path, all));
    received = root.path + "/received";
    ASSERT_EQ(mkdir(received.c_str(), 0755), 0);
  }
  // Builds the volume index with "/NDX".
  void Index(const std::string& index, const std::string& list,
             const std::vector<std::string>& env = {}) {
    DoorOptions options;
    options.args = {"/NDX", index, list};
    options.folder = door;
    options.env = env;
    DoorProcess ndx = RunDoor(options);
    ASSERT_EQ(ndx.exitCode, 0);
  }
  // What the shared restore folder holds (the calls' private areas among it).
  std::vector<std::string> InRestoreFolder() {
    std::vector<std::string> names;
    DIR* folder = opendir((root.path + "/restore").c_str());
    while (struct dirent* entry = folder ? readdir(folder) : nullptr)
      if (entry->d_name[0] != '.') names.push_back(entry->d_name);
    if (folder) closedir(folder);
    return names;
  }
  std::string Tape(const std::string& name) { return root.path + "/tapes/001/tapes/vol1/" + name; }
  std::string Restored(const std::string& name) { return root.path + "/restore/" + name; }
  void AtMainMenu() { ASSERT_TRUE(Caller().WaitFor("Selection: ", 20000)) << Caller().Unmatched(); }
  // From the main menu: flags one file in the Files menu and one at the
  // download prompt, and answers up to the protocol menu.
  void FlagAndRestore(const std::string& inMenu, const std::string& atDownload, char protocol) {
    ASSERT_TRUE(Caller().Send("F"));
    Answer("Selection: ", "1\r");
    Answer("Filename(s) to flag:", inMenu + "\r");
    Answer("Selection: ", "\r");
    Answer("Selection: ", "D");
    Answer("Flagged files: " + inMenu, "");
    Answer("Filename(s) to Download:", atDownload + "\r");
    Answer("Retrieving " + inMenu, "");
    // A name typed with its volume ("README.TXT/1") is retrieved under its name.
    Answer("Retrieving " + atDownload.substr(0, atDownload.find('/')), "");
    Answer("Press (Enter) to continue:", "\r");
    Answer("Select Your Protocol: ", std::string(1, protocol));
  }
  void ExpectReceivedWhole(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
      EXPECT_TRUE(ReadWholeFile(received + "/" + name) == ReadWholeFile(Tape(name))) << name;
      EXPECT_FALSE(PathExists(Restored(name))) << name;
    }
  }
  void QuitFromMenu() {
    ASSERT_TRUE(Caller().Send("Q"));
    WaitDoor(run, 20000, line.caller.get());
    EXPECT_EQ(run.exitCode, 0);
  }

  std::string received;
};
