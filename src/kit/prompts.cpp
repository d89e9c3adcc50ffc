/*
 * Asks the kit's fixed questions and splits the caller's answers into words, all through the
 * shared door state. PromptAndErase shows a question, reads one answer into door.CommandLine and
 * resets the line count. NextCommandWord then moves the answer's first word into door.ScratchLine
 * and its number into door.CommandValue. MorePrompt saves and restores door.CommandLine and
 * door.ScratchLine, so a listing that asks it mid-way goes on with its own command words.
 */
#include "kit/prompts.h"

#include <algorithm>
#include <climits>

#include "callerio/color.h"
#include "callerio/input.h"
#include "callerio/output.h"
#include "console/flags.h"
#include "drivers/console.h"
#include "kit/boardfiles.h"
#include "kit/door_state.h"
#include "kit/timelimit.h"
#include "support/strings.h"
#include "support/timing.h"

namespace {

// A space, any control byte (any byte up to 32), ';' and ',' each end a word.
bool IsSeparator(uint8_t c) { return c <= 32 || c == ';' || c == ','; }

}  // namespace

void PromptAndErase(const std::string& question, const std::string& hint) {
  // Questions and answers are neither printed nor written to the debug log.
  bool printer = door.PrinterEcho;
  bool debug = door.DebugLogging;
  bool logOpen = door.DebugLogHandle >= 0;
  door.PrinterEcho = false;
  door.DebugLogging = false;
  std::string q = Cut(question, 80);
  std::string h = Cut(hint, 80);
  DisplayPrompt(q, h);
  GetCommand(static_cast<int>(q.size() + h.size()) + 12);
  door.LineCount = 1;
  door.PrinterEcho = printer;
  // A debug log the sysop opened or closed meanwhile keeps its new state.
  bool logOpenNow = door.DebugLogHandle >= 0;
  // If the log stayed as it was, logging returns to its earlier setting; if the sysop opened or
  // closed the log during the question, logging follows the log's new state.
  door.DebugLogging = logOpenNow == logOpen ? debug : logOpenNow;
}

std::string TakeWord(std::string& text) {
  size_t start = 0;
  while (start < text.size() && static_cast<uint8_t>(text[start]) <= 32) start++;
  size_t end = start;
  while (end < text.size() && !IsSeparator(static_cast<uint8_t>(text[end]))) end++;
  std::string word = Cut(text.substr(start, end - start), 128);
  text.erase(0, end < text.size() ? end + 1 : end);
  return word;
}

void NextCommandWord() {
  door.ScratchLine = TakeWord(door.CommandLine);
  door.CommandValue = DigitsInt(door.ScratchLine);
}

bool MorePrompt() {
  CheckTimeLimit();
  // A call already ended, or a count already at 2000 (the value a No answer sets), answers stop
  // without asking.
  if (door.CallEnded || door.LineCount >= 2000) return true;
  if (door.NoMorePrompts) return false;
  int pageLength = door.UserRecord[users::PageLength];
  // The scratch line is kept at its 128 characters across the question.
  if (door.ScratchLine.size() > 128) door.ScratchLine.resize(128);
  // The prompt is asked only when the caller's page length is above 10 and the lines counted
  // exceed it. A page length of 10 or less turns it off.
  if (pageLength >= door.LineCount || pageLength <= 10) return false;
  std::string savedCommand = door.CommandLine;
  std::string savedScratch = door.ScratchLine;
  bool stop = false;
  for (;;) {
    // In hot-key input one key answers, except that N waits for an S.
    door.CommandKeys = "N";
    ShowTimeLeft();
    PromptAndErase("More:", door.FlagOption ? "(Enter) or (Y)es, (N)o, (F)lag, (NS)non-stop? "
                                            : "(Enter) or (Y)es, (N)o, (NS)non-stop? ");
    door.LineCount = 1;
    NextCommandWord();
    const std::string& answer = door.ScratchLine;
    if ((!answer.empty() && answer[0] == 'N') || door.CallEnded) {
      if (answer.size() > 1 && answer[1] == 'S') {
        // NS sets the count far below zero, so about 30000 lines pass before the page length is
        // exceeded again.
        door.LineCount = -30000;
      } else {
        stop = true;
        door.LineCount = 2000;
      }
      break;
    }
    if (answer.empty() || answer[0] == 'Y') break;
    // F flags files and asks again; any other answer also asks again.
    if (answer[0] == 'F') FlagFiles(0);
  }
  door.CommandLine = savedCommand;
  door.ScratchLine = savedScratch;
  return stop;
}

int LinesBeforeMorePrompt() {
  if (door.NoMorePrompts) return INT_MAX;
  int pageLength = door.UserRecord[users::PageLength];
  if (pageLength <= 10) return INT_MAX;
  // Example: a page length of 24 with 20 lines counted leaves 4.
  return std::max(0, pageLength - door.LineCount);
}

void PressEnter() {
  NewLine();
  PromptAndErase("Press (Enter) to continue:", "");
  door.ScratchLine.clear();
  door.CommandLine.clear();
}

void ShowTimeLeft() {
  DisplayYellow("(");
  DisplayYellow(IntToStr(MinutesLeft()) + " min left");
  DisplayYellow(") ");
}

void WarnDisconnect(int16_t minutes) {
  DisplayRed("Warning: Automatic disconnect in (");
  DisplayGreen(IntToStr(minutes));
  DisplayRed(") minute");
  DisplayLine(minutes == 1 ? "!" : "s!");
}

void FifteenSecondPause() {
  ConsoleWrite("(15 second delay) Press (Enter): \a\a");
  // There are 150 steps of 100 ms, 15 seconds in all. Once a local key is pressed, the remaining
  // steps skip the delay and the pause ends at once.
  for (int i = 0; i < 150; i++) {
    if (!LocalKeyPressed()) Delay(100);
  }
}
