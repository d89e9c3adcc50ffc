/*
 * Draws the sysop's two status lines on rows 24 and 25 of the local screen and handles the sysop's
 * function keys. UpdateStatusLine saves the cursor, widens the window to the whole screen, draws
 * one of four pages in reverse video, then sets the window's bottom back to row 23 and returns the
 * cursor, so output to the caller scrolls only rows 1 to 23. SysopKey reads one scan code, acts on
 * it and redraws the summary page unless the key chose another page. Each toggle keeps its state
 * in door.PcbSys as a '-' followed by a '1' when on, or a blank and a '0' when off. ShowStatus
 * redraws only when the mode letter changes.
 */
#include "console/status.h"

#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "callerio/input.h"
#include "console/carrier.h"
#include "console/chat.h"
#include "console/nodestatus.h"
#include "console/shell.h"
#include "drivers/console.h"
#include "kit/boardfiles.h"
#include "kit/doorfiles.h"
#include "kit/door_state.h"
#include "kit/prompts.h"
#include "kit/timelimit.h"
#include "platform/terminal.h"
#include "support/strings.h"

namespace {

constexpr char KitVersionNumber[] = "3.0";

// Writes status text at the cursor. Nothing reaches column 80, where a
// character would wrap and a line end on row 25 would scroll the whole screen.
void StatusWrite(const std::string& text) {
  // Room is the count of columns left before column 80: with the cursor at column 75 it is 5, so
  // "ABCDEFG" is written as "ABCDE" and the last character lands in column 79.
  int room = 80 - LocalWhereX();
  if (room <= 0) return;
  ConsoleWrite(Cut(text, static_cast<size_t>(room)));
}

void StatusChar(char c) { StatusWrite(std::string(1, c)); }

void StatusSpace() { StatusChar(' '); }

// Moving left only repositions the cursor; moving right writes blanks, so the reverse-video
// background fills the gap. With the cursor at column 60, a tab to 66 writes six blanks.
void StatusTab(int column) {
  int x = LocalWhereX();
  if (column < x) {
    LocalGotoXY(column, LocalWhereY());
  } else if (column > x) {
    StatusWrite(std::string(static_cast<size_t>(column - x), ' '));
  }
}

void StatusLineEnd() { ConsoleWrite("\r\n"); }

// The flag counts as on only when its byte is '-'; ToggleFlag writes both bytes, so the pair
// always changes together.
bool FlagOn(int offset) { return door.PcbSys[offset] == '-'; }

void ToggleFlag(int offset) {
  bool on = FlagOn(offset);
  door.PcbSys[offset] = on ? ' ' : '-';
  door.PcbSys[offset + 1] = on ? '0' : '1';
}

void ToggleSysopNext(char letter) {
  uint8_t& next = door.PcbSys[pcbsys::SysopNext];
  // Pressing the same letter a second time clears the byte back to a blank; a different letter
  // replaces the one that was there.
  next = next == letter ? ' ' : letter;
}

// A fixed-width field as stored.
std::string UserText(int offset, int width) {
  // The bytes are returned untrimmed, padding included, so each field keeps its full width on the
  // line.
  return std::string(reinterpret_cast<const char*>(door.UserRecord.data()) + offset, width);
}

std::string PcbSysText(int offset, int width) {
  return std::string(reinterpret_cast<const char*>(door.PcbSys.data()) + offset, width);
}

int16_t UserInt(int offset) { return GetInt16(door.UserRecord.data(), offset); }

// On a multi-node board the node number is drawn in the normal attribute before the reverse text
// begins; otherwise a single blank takes its place.
void NodePrefix() {
  if (door.Board.MultiNode) {
    LocalNormal();
    StatusWrite(door.Board.NodeNumber);
    StatusSpace();
    LocalReverse();
  } else {
    StatusSpace();
  }
}

void DrawHelpPage() {
  StatusWrite("  Alt-  N=Next  X=Exit  F=File-Out  I=File-In  P=Prt-On   ");
  StatusWrite("\x18\x19=+/-5min  v");
  StatusWrite(KitVersionNumber);
  StatusTab(79);
  StatusLineEnd();
  StatusWrite("  F3=Print   F4=Page   F5=Shell   F7=Alarm   F8=Logoff   F9=Display  F10=Chat  ");
}

void DrawCallerPage() {
  NodePrefix();
  StatusWrite(" " + UserText(users::BusinessPhone, 13) + " /  " + UserText(users::HomePhone, 13) +
              "  E/D: " + UserText(users::ExpirationDate, 6) + "  P/W: " + std::string(12, '*'));
  StatusTab(79);
  StatusLineEnd();
  StatusWrite("  C1: " + UserText(users::Comment1, 30) + "   C2: " + UserText(users::Comment2, 30));
  StatusTab(79);
}

void DrawAreasPage() {
  NodePrefix();
  StatusWrite("      M.........1.........2.........3.........4.........5.........6.........");
  StatusTab(79);
  StatusLineEnd();
  StatusWrite(" Areas: ");
  // No conference carries the flag that would show its digit here.
  for (int conference = 0; conference <= door.HighestConference; conference++) StatusSpace();
  StatusTab(79);
}

void DrawSummaryPage() {
  NodePrefix();
  std::string who = "(" + door.ConnectSpeed + (FlagOn(pcbsys::ErrorCorrecting) ? "G" : "") +
                    ") " + door.FullName + " - " + UserText(users::City, 24);
  StatusWrite(who);
  // The tab column shrinks as the program name grows. A seven-character name starts at column 60,
  // and the name, a blank and the five-character logon time then end at column 72.
  StatusTab(67 - static_cast<int>(door.ProgramName.size()));
  StatusWrite(door.ProgramName + " " + PcbSysText(pcbsys::LogonTime, 5));
  LocalReverseBlink();
  StatusChar(static_cast<char>(door.PcbSys[pcbsys::SysopNext]));
  LocalReverse();
  StatusWrite(TimeText() + " ");
  StatusLineEnd();

  std::string stats;
  // The caller's statistics appear only for a security level above zero; otherwise the line starts
  // with the flag letters.
  if (door.SecurityLevel > 0) {
    stats = " (" + PcbDateText(UserText(users::DateLastOn, 6)) +
            ")  #On=" + IntToStr(UserInt(users::TimesOn)) +
            "  Sec" + std::to_string(door.UserRecord[users::LastConference]) +
            "=" + IntToStr(door.SecurityLevel) +
            "  Up=" + IntToStr(UserInt(users::Uploads)) +
            "/" + KText(door.UserRecord.data() + users::BytesUploaded) +
            "k  Dn=" + IntToStr(UserInt(users::Downloads)) +
            "/" + KText(door.UserRecord.data() + users::BytesDownloaded) + "k";
  }
  stats += "  (";
  if (FlagOn(pcbsys::Printer)) stats += "P";
  if (FlagOn(pcbsys::PageBell)) stats += "B";
  if (FlagOn(pcbsys::CallerAlarm)) stats += "A";
  stats += ")";
  if (door.PrinterEcho) stats += "P";
  if (door.DebugLogging) stats += "F";
  StatusWrite(stats);
  StatusTab(66);
  StatusChar(door.StatusMode);
  StatusWrite(" (Home)=Help ");
}

// The diagnostic line of Alt-B: where the stack is, "/", free heap bytes.
void ShowMemoryLine(const uint8_t& scan) {
  auto stackOffset = reinterpret_cast<uintptr_t>(&scan) & 0xFFFF;
  ConsoleWriteLine(std::to_string(stackOffset) + "/" + std::to_string(mallinfo2().fordblks));
}

}  // namespace

void UpdateStatusLine(int page) {
  door.StatusLines = true;
  CheckCarrier();
  int x = LocalWhereX();
  // The row is capped at 23, so the cursor comes back inside the window and never onto the status
  // rows.
  int y = std::min(LocalWhereY(), 23);
  // The full window keeps the line end written on row 24 from scrolling the caller's part of the
  // screen.
  SetFullWindow();
  LocalGotoXY(1, 24);
  LocalReverse();
  // With the local display off the sysop's terminal shows nothing; the
  // screen itself stays current, so turning it on shows what the caller sees.
  ShowOnSysopTerminal(FlagOn(pcbsys::Display));
  if (page == 1) {
    DrawHelpPage();
  } else if (page == 2) {
    DrawAreasPage();
  } else if (page == 3) {
    DrawCallerPage();
  } else {
    DrawSummaryPage();
  }
  LocalNormal();
  // The window shrinks before the cursor returns, so the next line feed on row 23 scrolls only
  // rows 1 to 23.
  SetWindowBottom(23);
  LocalGotoXY(x, y);
}

void StatusLineOn() {
  LocalNormal();
  // With the cursor on row 24 or 25, two line ends push the text there up before those rows turn
  // into status lines.
  if (LocalWhereY() > 23) ConsoleWrite("\r\n\r\n");
  SetWindowBottom(23);
  LocalGotoXY(1, 23);
  UpdateStatusLine(0);
}

// Both status rows are cleared with the full window, and the cursor is left on row 23 for the
// caller's text.
void StatusLineOff() {
  SetFullWindow();
  LocalGotoXY(1, 25);
  LocalClearEol();
  LocalGotoXY(1, 24);
  LocalClearEol();
  LocalGotoXY(1, 23);
  door.StatusLines = false;
}

void SysopKey() {
  // When an extended key's 0 has already been read, LocalReadKey hands back the scan code it kept
  // from that key.
  uint8_t scan = LocalReadKey();
  int page = 0;
  switch (scan) {
    case 0x3D: ToggleFlag(pcbsys::Printer); break;
    case 0x3E: ToggleFlag(pcbsys::PageBell); break;
    case 0x3F: SysopShell(); break;
    case 0x41: ToggleFlag(pcbsys::CallerAlarm); break;
    case 0x42: ForcedDisconnect(); break;
    case 0x43: ToggleFlag(pcbsys::Display); break;
    case 0x44:
      // A second F10 during the chat must not end the chat's own input.
      if (!door.ChatActive) {
        SysopChat();
        ForceEnter();
      }
      break;
    // Each arrow key moves the caller's time by 300 in one direction, matching the help page's
    // +/-5min.
    case 0x48: AddTimeCredit(300); break;
    case 0x50: AddTimeCredit(-300); break;
    // Only these three keys choose a page other than the summary; every other key redraws page 0.
    case 0x47: page = 1; break;
    case 0x49: page = 2; break;
    case 0x51: page = 3; break;
    case 0x17: InputFromFile(); break;
    case 0x19: door.PrinterEcho = !door.PrinterEcho; break;
    case 0x21:
      // Decided by the open log, since a question on screen clears DebugLogging.
      if (door.DebugLogHandle >= 0) {
        door.DebugLogging = true;
        CloseDebugLog();
      } else {
        OpenDebugLog();
      }
      break;
    case 0x2D: ToggleSysopNext('X'); break;
    case 0x31: ToggleSysopNext('N'); break;
    case 0x32:
      // The caller reads the table before the screen it came from is drawn again.
      if (NodeStatus()) PressEnter();
      ForceEnter();
      break;
    case 0x30: ShowMemoryLine(scan); break;
    default:
      // Shift-F1..Shift-F10 type a macro; Ctrl-F1 would name a twelfth, missing entry.
      if (scan >= 0x54 && scan <= 0x5D) {
        // The index is the scan code less 0x53, so 0x54 takes macro 1 and 0x5D takes macro 10. The
        // macro plus a carriage return, cut to 128 characters, becomes the type-ahead.
        door.TypeAhead = Cut(door.Board.SysopMacros[scan - 0x53] + "\r", 128);
      }
  }
  UpdateStatusLine(page);
}

void ShowStatus(char mode) {
  // An unchanged mode returns before AccountTime, so a repeated call neither accounts time nor
  // redraws.
  if (mode == door.StatusMode) return;
  AccountTime();
  door.StatusMode = mode;
  UpdateStatusLine(0);
}
