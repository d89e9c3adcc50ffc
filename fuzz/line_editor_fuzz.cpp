// The line editor and the prompts on fuzzed keys: the edited line never
// grows beyond its maximum (nor 255), holds no line end, and the prompts
// leave the command line and the typed-ahead words within their limits.
#include <algorithm>

#include "callerio/input.h"
#include "fuzz_target.h"
#include "kit/boardfiles.h"
#include "kit/door_state.h"
#include "kit/prompts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in{data, size};
  int maxLen = static_cast<int>(in.Byte()) - 8;  // a few negative maxima too
  uint8_t flags = in.Byte();
  std::string start = in.Piece();
  std::string keys = in.Rest();
  StartFuzzDoor();
  door.LocalMode = false;
  door.UseBiosComm = (flags & 1) != 0;
  door.Board.AllowAllChars = (flags & 2) != 0;
  door.UserRecord[users::HotKeyFlags] = (flags & 4) ? 0x10 : 0;
  door.UserRecord[users::PageLength] = flags >> 3;
  InstallFuzzLine(keys);
  try {
    std::string buf = start.substr(0, 255);
    InputLine(buf, maxLen);
    size_t limit = static_cast<size_t>(std::clamp(maxLen, 0, 255));
    // A lost carrier leaves its key code as the whole line, by design.
    if (buf == "\xE3") buf.clear();
    FUZZ_CHECK(buf.size() <= std::max(limit, std::min<size_t>(start.size(), 255)));
    if (buf.size() > std::min<size_t>(start.size(), 255)) FUZZ_CHECK(buf.size() <= limit);
    if (start.find_first_of("\r\n") == std::string::npos) FUZZ_CHECK(buf.find_first_of("\r\n") == std::string::npos);

    // The rest of the keys go to the prompts, while the call lasts.
    for (int round = 0; round < 8 && !door.CallEnded; ++round) {
      PromptCommand("Enter Search Text, [Blank = Quit]:", " ");
      FUZZ_CHECK(door.CommandLine.size() <= 255);
      std::string word = TakeWord(door.CommandLine);
      FUZZ_CHECK(word.size() <= 255);
      MorePrompt();
      FUZZ_CHECK(door.TypeAhead.size() <= 255);
    }
  } catch (const FuzzRunTimeError&) {
  }
  return 0;
}
