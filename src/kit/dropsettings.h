// The sysop's settings for starts from a drop file: what a drop file does not
// say (the board's name, the caller log, where requests go, ...) and how the
// caller's line is to be treated. One short file, "board.cfg" in the door
// folder, of "name = value" lines; every line may be left out.
#pragma once

#include <map>
#include <string>
#include <vector>

constexpr const char* DropSettingsFile = "board.cfg";

enum class Choice { Auto, On, Off };

struct DropSettings {
  std::string BoardName = "the board";
  std::string SysopName = "SYSOP";
  std::string CallerLog = "CALLER";      // the node number is appended
  std::string MessageBase = "REQUESTS";  // its index: the name with ".ndx" appended
  int KeyboardTimeout = 10;              // minutes; 0: none
  bool AllCharacters = false;
  std::string LogoffScreen;
  Choice Telnet = Choice::Auto;
  Choice TransferEscape = Choice::Auto;
  std::string Charset = "auto";       // cp437, utf8 or auto
  std::string DoorLog = "korva.log";  // empty: none
  long DoorLogKilobytes = 1024;       // rotated past this size
  // A command run after each request is posted or kept (the request on its
  // standard input); empty: none.
  std::string RequestCommand;
  // The line each setting was taken from, by its name in lower case; a
  // setting left at its default has none.
  std::map<std::string, int> Lines;
};

// A line of the file that could not be taken, and why.
struct SettingsProblem {
  int Line = 0;
  std::string What;
};

// Reads the settings from text, starting from the defaults; the lines it
// could not take keep their defaults and are reported.
std::vector<SettingsProblem> ParseDropSettings(const std::string& text, DropSettings& settings);
// The same for a file; a missing file gives the defaults and no problem.
std::vector<SettingsProblem> ReadDropSettings(const std::string& path, DropSettings& settings);
// Points korva.log where board.cfg in the current folder says, for a start of
// either kind; a line it cannot take leaves its default (a drop-file start
// refuses it later, with a line in the log).
void UseDoorLogSettings();
