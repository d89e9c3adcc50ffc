/*
 * Reads the board's node status file as fixed 53-byte records and prints one table row for each
 * node in use, turning the record's status letter into text. NodeStatus opens the file, writes the
 * two header lines, then reads record after record and hands each one whose node number field does
 * not begin with a blank to ShowNode. ShowNode pulls the number, name and city out of the record
 * at fixed offsets and trims their trailing blanks.
 */
#include "console/nodestatus.h"

#include <cstdint>
#include <string>

#include "callerio/color.h"
#include "callerio/output.h"
#include "kit/door_state.h"
#include "kit/prompts.h"
#include "support/dosfile.h"
#include "support/strings.h"

namespace {

// One node's record: status letter, a byte the door does not read, node
// number, caller's name and city.
constexpr int RecordSize = 53;
constexpr int NumberOffset = 2, NameOffset = 4, NameWidth = 25, CityOffset = 29, CityWidth = 24;

// Copies exactly width bytes starting at offset and drops the trailing padding, so a name field
// holding "SMITH" followed by 20 blanks comes back as "SMITH".
std::string Field(const uint8_t* record, int offset, int width) {
  std::string text(reinterpret_cast<const char*>(record) + offset, static_cast<size_t>(width));
  TrimRight(text);
  return text;
}

void ShowNode(const uint8_t* record) {
  DisplaySpace();
  DisplayRed(std::string(reinterpret_cast<const char*>(record) + NumberOffset, 2));
  DisplaySpaces(4);
  DisplayGreen(PadRight(StatusText(record[0]), 21));
  DisplaySpaces(3);
  DisplayCyan(Field(record, NameOffset, NameWidth));
  std::string city = Field(record, CityOffset, CityWidth);
  // The parentheses appear only when the trimmed city is not empty, so an all-blank city field
  // adds nothing to the row.
  if (!city.empty()) DisplayText(" (" + city + ")");
  NewLine();
}

}  // namespace

std::string StatusText(uint8_t letter) {
  switch (letter) {
    case 'A':
      return "Available for Chat";
    case 'D':
      return "Out of Code in Door";
    case 'E':
      return "Entering a Message";
    case 'G':
      return "Chatting with Group";
    case 'L':
      return "Drop to DOS Pending";
    case 'T':
      return "Transferring a File";
    case 'U':
      return "Unavailable for Chat";
    case ' ':
      return "No Caller this Node";
    // Any letter not listed above, a lower-case one included, shows as "Chatting".
    default:
      return "Chatting";
  }
}

bool NodeStatus() {
  int handle = DosOpen(door.Board.NodeStatusPath, DosRead_);
  if (handle < 0) return false;
  NewLine();
  DisplayLine("Node          Status                     Caller");
  DisplayLine("----   ---------------------   -------------------------");
  uint8_t record[RecordSize];
  // Every record is read even after the caller stopped the table at a More prompt.
  while (DosRead(handle, record, RecordSize) == RecordSize) {
    // A record with a blank node number is skipped before MorePrompt is called, because the ||
    // stops at the first true test.
    if (record[NumberOffset] == ' ' || MorePrompt()) continue;
    ShowNode(record);
  }
  DosClose(handle);
  return true;
}
