#include "app/forms.h"

#include "callerio/color.h"
#include "callerio/input.h"
#include "callerio/output.h"
#include "drivers/serial.h"
#include "kit/door_state.h"

std::string RepeatChar(char ch, int n) {
  if (n <= 0) return std::string();
  return std::string(n > 80 ? 80 : n, ch);
}

std::string CenterText(const std::string& text, int width) {
  int spare = width - static_cast<int>(text.size());
  if (spare <= 0) return text.substr(0, width > 0 ? width : 0);
  int left = spare / 2;
  return std::string(left, ' ') + text + std::string(spare - left, ' ');
}

void PutText(int col, int row, int fg, int bg, const std::string& text, bool clearFirst) {
  if (clearFirst) {
    GotoXY(col, row);
    door.CurBackground = 0;
    SetColor(0);
    ClearEol();
  }
  GotoXY(col, row);
  door.CurBackground = static_cast<uint8_t>(bg);
  SetColor(fg);
  DisplayText(text);
}

void PromptKey(int col, int row, int fg, int bg, const std::string& prompt, char& key,
               const std::string& allowed) {
  int w = static_cast<int>(prompt.size()) + 1;
  PutText(col, row, fg, bg, prompt, false);
  PutText(col + w, row, 15, 0, std::string(1, key), false);
  GotoXY(col + w, row);
  char c;
  for (;;) {
    if (!door.LocalMode && !CarrierPresent()) door.CallEnded = true;
    if (door.CallEnded) return;
    Key typed = GetKey();
    if (typed > 0xFF) continue;  // no key, or the call ended (looked at above)
    c = static_cast<char>(typed);
    // A forced Enter (after a sysop chat, shell or node table) ends the
    // prompt with no choice, so its caller draws its screen again.
    if (c == '\r' && door.LineCount >= 2000) {
      door.LineCount = 1;
      return;
    }
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != '\0' && allowed.find(c) != std::string::npos) break;
  }
  key = c;
  // An answered prompt starts a new page, as after every other question.
  door.LineCount = 1;
  PutText(col, row, 15, 0, RepeatChar(' ', w), false);
}
