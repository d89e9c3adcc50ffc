/*
 * Runs the sysop chat. SysopChat marks the chat active so that re-entry returns at once, saves the
 * two local display bytes and forces them to "-1", then shows a banner and a chat screen file. It
 * then loops on GetKey, colouring each key white or green by its source, and ShowChatKey echoes it
 * with word wrap. At the end it restores the display bytes and clears the chat flag.
 */
#include "console/chat.h"

#include <cstdint>

#include "callerio/color.h"
#include "callerio/display.h"
#include "callerio/input.h"
#include "callerio/output.h"
#include "console/status.h"
#include "drivers/console.h"
#include "kit/boardfiles.h"
#include "kit/closing.h"
#include "kit/door_state.h"
#include "support/strings.h"

namespace {

constexpr uint8_t Escape = 27;

// Shows one chat key with the word wrap of the chat screen.
void ShowChatKey(Key key, Key previous) {
  int column = LocalWhereX();
  switch (key) {
    case 8:
    case 127:
      if (column > 1) DisplayText("\b \b");
      break;
    case 10:
    case 26:
    case Escape:
    case NoKey:
    case CarrierLostKey:
      break;
    case ' ':
      if (column < 79) DisplaySpace();
      else NewLine();
      break;
    case '\r':
      NewLine();
      break;
    default:
      // The wrap breaks a word after a space past column 68, or anywhere past column 78: with a
      // space just typed at column 70, the next letter starts a new line.
      if ((previous == ' ' && column > 68) || column > 78) NewLine();
      DisplayChar(static_cast<uint8_t>(key));
  }
}

}  // namespace

void SysopChat() {
  if (door.ChatActive) return;
  door.ChatActive = true;
  // The sysop must see the chat; the F9 choice comes back afterwards.
  uint8_t display[2] = {door.PcbSys[pcbsys::Display], door.PcbSys[pcbsys::Display + 1]};
  door.PcbSys[pcbsys::Display] = '-';
  door.PcbSys[pcbsys::Display + 1] = '1';

  NewLine();
  NewLine();
  ConsoleWrite("Press (ESC) to exit chat mode.  ");
  ShowMessage("Sysop CHAT active at " + TimeText(), true);
  DisplayFile("ZELCHAT");

  // A non-space start means the first key never counts as following a space.
  Key key = '?';
  for (;;) {
    ShowStatus('7');
    Key previous = key;
    key = GetKey();
    DisplayText(door.KeyFromCaller ? WhiteCode() : GreenCode());
    ShowChatKey(key, previous);
    // A caller's ESC is shown as nothing and keeps the chat going; only the sysop's ESC or the end
    // of the call stops it.
    if ((key == Escape && !door.KeyFromCaller) || key == CarrierLostKey) break;
  }

  NewLine();
  ShowMessage("Sysop CHAT ended at " + TimeText(), true);
  DisplayText(PlainCode());
  door.PcbSys[pcbsys::Display] = display[0];
  door.PcbSys[pcbsys::Display + 1] = display[1];
  door.ChatActive = false;
}
