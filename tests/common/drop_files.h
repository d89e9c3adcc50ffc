// Drop files as most boards write them for one caller, for the tests: a
// DOOR32.SYS and a 52-line DOOR.SYS, lines changed by number.
#pragma once

#include <map>
#include <string>
#include <vector>

// Eleven DOOR32.SYS lines. changes maps a 1-based line number to its new text, so {{3, "57600"}}
// replaces the third line.
inline std::vector<std::string> Door32Lines(const std::map<int, std::string>& changes = {}) {
  std::vector<std::string> lines = {
      "0", "0", "38400", "Synchronet 3.21", "5", "Ada Lovelace", "ada", "50", "60", "1", "3"};
  // Numbers count from 1 as in the file, hence n - 1. Because changes is a map, each line is
  // changed at most once, in rising order.
  for (const auto& [n, text] : changes) lines[n - 1] = text;
  return lines;
}

// A DOOR.SYS of 52 lines as most boards write it.
inline std::vector<std::string> DoorSysLines(const std::map<int, std::string>& changes = {}) {
  std::vector<std::string> lines = {"COM0:",
                                    "38400",
                                    "N81",
                                    "2",
                                    "38400",
                                    "Y",
                                    "N",
                                    "Y",
                                    "Y",
                                    "JOHN DOE",
                                    "HELSINKI",
                                    "555-0100",
                                    "555-0101",
                                    "",
                                    "40",
                                    "7",
                                    "03/14/26",
                                    "5400",
                                    "90",
                                    "GR",
                                    "20",
                                    "N",
                                    "1,2,3",
                                    "1",
                                    "12/31/99",
                                    "2",
                                    "Z",
                                    "0",
                                    "0",
                                    "0",
                                    "9999",
                                    "01/01/70",
                                    "C:\\BBS\\MAIN",
                                    "C:\\BBS\\GEN",
                                    "SYSOP",
                                    "JD",
                                    "00:00",
                                    "Y",
                                    "N",
                                    "Y",
                                    "7",
                                    "0",
                                    "03/14/26",
                                    "10:00",
                                    "09:00",
                                    "9999",
                                    "0",
                                    "0",
                                    "0",
                                    "comment",
                                    "0",
                                    "0"};
  // The same 1-based replacement as Door32Lines; {{10, "X"}} would replace the tenth entry.
  for (const auto& [n, text] : changes) lines[n - 1] = text;
  return lines;
}
