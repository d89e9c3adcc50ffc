// The drop files today's boards write when they start a door: DOOR32.SYS
// (11 lines) and DOOR.SYS (52 lines, the older 31-line form, and the 51-line
// form of one board that leaves out line 5). Read into one record: who the
// caller is, how long he may stay, and how his line is handed over.
#pragma once

#include <string>

enum class HandOver { Stdio, Socket };

struct DropCall {
  std::string File;    // the drop file read
  bool Door32 = true;  // DOOR32.SYS; false: DOOR.SYS
  HandOver Line = HandOver::Stdio;
  int Socket = -1;      // the handed-over socket's descriptor
  int SocketLine = 0;   // the drop-file line that names it
  std::string BoardId;  // DOOR32.SYS line 4 ("Synchronet 3.21", "WWIV 5.9", ...)
  std::string Name;     // the caller's name as it came, in code page 437
  std::string Alias;
  std::string City;
  int Security = 0;     // 0..255
  int MinutesLeft = 0;  // 0..32767; 1440 and more never run out within a call
  bool Ansi = true;
  int PageLength = 23;  // 0..255
  int Node = 1;         // 0..65535
  long BaudRate = 0;    // 0: not given
};

// What is wrong with a drop file: the line (0: the file as a whole) and why.
struct DropProblem {
  int Line = 0;
  std::string What;
};

// "FILE line N: what", or "FILE: what" for the file as a whole.
std::string DropProblemText(const std::string& file, const DropProblem& problem);

// The drop file PATH stands for: PATH itself, or in a folder the newer of
// DOOR32.SYS and DOOR.SYS (DOOR32.SYS when both bear the same time), whatever
// the case of their names (door32.sys, Door.Sys).
bool FindDropFile(const std::string& path, std::string& found, DropProblem& problem);

// Reads the bytes of a drop file called name: DOOR.SYS by that name, any
// other name as DOOR32.SYS unless it has the lines of a DOOR.SYS.
bool ParseDropFile(const std::string& name, const std::string& bytes, DropCall& call,
                   DropProblem& problem);
bool ReadDropFile(const std::string& path, DropCall& call, DropProblem& problem);

// A name from a board in code page 437: UTF-8 (as a board may write it) is
// converted, a character the code page lacks becoming "?"; other bytes are
// taken as code page 437 already.
std::string NameInCp437(const std::string& name);
