/*
 * Keeps one installable handler for run-time errors and a stack of FileTask objects, linked
 * through outer_ with innermostTask as its top. RunTimeError gives the code to the handler first;
 * if the handler returns, the code and FileErrorLine's text go to standard error and the door log,
 * and the program exits with the code. Tasks must end in the reverse order they began, because
 * each destructor restores the task it found.
 */
#include "support/runtime.h"

#include <cstdio>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "kit/door_state.h"
#include "kit/doorlog.h"

namespace {

RunTimeErrorHandler handler;
const FileTask* innermostTask = nullptr;

// Codes from here on are faults of the program, not of a file.
constexpr int FirstProgramFault = 200;

}  // namespace

void SetRunTimeErrorHandler(RunTimeErrorHandler newHandler) { handler = std::move(newHandler); }

void RunTimeError(int code, uint32_t address) {
  if (handler) handler(code, address);
  // No handler, or one that came back: the error number is the exit code.
  fprintf(stderr, "Runtime error %d\n", code);
  std::string file = FileErrorLine(code);
  if (!file.empty()) fprintf(stderr, "%s\n", file.c_str());
  DoorLog("refused: runtime error " + std::to_string(code) + (file.empty() ? "" : ": " + file));
  exit(code);
}

void IoCheck(int result) {
  if (result != 0) RunTimeError(result);
}

FileTask::FileTask(std::string what, std::string name, std::string source)
    : what_(std::move(what)), name_(std::move(name)), source_(std::move(source)), outer_(innermostTask) {
  innermostTask = this;
}

FileTask::~FileTask() { innermostTask = outer_; }

std::string FileErrorText(int code) {
  switch (code) {
    case 2: return "no such file";
    case 3: return "no such folder";
    case 4: return "too many open files";
    case 5: return "access denied";
    case 100: return "read error";
    case 101: return "write error";
    default: break;
  }
  // Host errors without a DOS code of their own keep their number.
  if (code > 0 && code < 100) {
    // A code below 100 is read as a host errno value and named by strerror, with its first letter
    // lowered to fit after the colon.
    std::string text = strerror(code);
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
  }
  return "error " + std::to_string(code);
}

std::string FileErrorLine(int code) {
  if (code <= 0 || code >= FirstProgramFault) return "";
  const FileTask* task = innermostTask;
  std::string name = task ? task->name_ : door.DosFileName;
  // Without a task, an unset name or "Nul" names no file, so no line is given.
  if (!task && (name.empty() || name == "Nul")) return "";
  std::string line;
  if (task && !task->source_.empty()) line = task->source_ + ": ";
  if (task && !task->what_.empty()) line += task->what_ + " ";
  return line + (name.empty() ? "(no name)" : name) + ": " + FileErrorText(code);
}
