// Run-time errors: a fatal input/output error of a required file or another
// condition the door cannot go on from. Before the kit installs its exit
// handler the program ends with the error number as exit code; afterwards the
// handler reports "Runtime error: N PC=SSSS:OOOO" through the fatal-error exit.
// A file error is also named in one more line for the sysop, from the file
// task in force (FileTask) or else the last name given to the file calls.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

using RunTimeErrorHandler = std::function<void(int code, uint32_t address)>;

void SetRunTimeErrorHandler(RunTimeErrorHandler handler);
[[noreturn]] void RunTimeError(int code, uint32_t address = 0);
// An input/output result check: a non-zero result is a run-time error.
void IoCheck(int result);

// What the door is doing with which file while it is in scope, so that a
// run-time error meanwhile names them: what ("volume list"), the name as
// given, and where the name came from ("korva.cfg line 10"; may be empty).
// Tasks nest; the innermost one names the file.
class FileTask {
 public:
  FileTask(std::string what, std::string name, std::string source = "");
  ~FileTask();
  FileTask(const FileTask&) = delete;
  FileTask& operator=(const FileTask&) = delete;

 private:
  friend std::string FileErrorLine(int code);
  std::string what_, name_, source_;
  const FileTask* outer_;
};

// The line that names the file of a run-time error, for example
// "korva.cfg line 10: volume list /srv/tape/VOLS.LST: no such file". Without
// a task it names DosFileName, the last name given to the file calls. Empty
// for errors that are not about a file (200 and up) and when no file is known.
std::string FileErrorLine(int code);
// What a file error code means: "no such file", "access denied", ...
std::string FileErrorText(int code);
