// Screen files with $-tokens and ANSI in each display mode, with the caller's
// answers to More taken from the input: every More prompt shown waits for an
// answer the caller gave (or ends the call), the display ends with the
// caller's keys, and the local window stays on the screen.
#include <algorithm>

#include "callerio/display.h"
#include "fuzz_target.h"
#include "kit/boardfiles.h"
#include "kit/door_state.h"

namespace {

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in{data, size};
  uint8_t choice = in.Byte();
  std::string keys = in.Piece();
  std::string screen = in.Rest();
  StartFuzzDoor();
  door.LocalMode = false;
  door.UseBiosComm = (choice & 4) != 0;
  door.GraphicsMode = (choice & 8) != 0;
  door.UserRecord[users::PageLength] = 11 + (choice >> 4);
  door.FirstName = "PAT";
  door.FullName = "PAT O'BRIEN";
  door.Board.NodeNumber = "1";
  // A screen and keys (echoed as typed) without "(": only the More
  // prompt's question can then show "(Enter)", whatever the screen's own
  // text and codes make of it.
  std::replace(screen.begin(), screen.end(), '(', '[');
  std::replace(keys.begin(), keys.end(), '(', '[');
  FakeLine* line = InstallFuzzLine(keys);
  WriteFuzzFile("SCREEN", screen);
  const DisplayMode modes[] = {ListingMode, PlainMode, LineMode, PlainMode};
  try {
    ShowTextFile("SCREEN", modes[choice & 3]);
  } catch (const FuzzRunTimeError&) {
  }
  size_t prompts = Count(line->output, "(Enter) or (Y)es, (N)o, ");
  FUZZ_CHECK(prompts <= MoreAnswersBound(keys));
  FUZZ_CHECK(door.WindowBottom >= 1 && door.WindowBottom <= 25);
  return 0;
}
