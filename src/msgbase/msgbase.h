// The message base writer: appends one message to a conference of the board's
// message base (header block, text blocks, index record, raised counters),
// holding the base's lock while it does, so several nodes can post at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr int MessageBlockSize = 128;
// Text blocks a message can hold; a longer body is cut there.
constexpr int MaxTextBlocks = 56;

// One message as it is appended: the header's texts and the body's lines.
struct OutgoingMessage {
  std::string subject, fromName, toName;  // 25 characters each
  std::string password;                   // 12
  char echo = ' ';
  char status = ' ';
  std::vector<std::string> lines;
};

// Appends a message read from bodyFile to conference number conference of the
// board whose conference file is conferenceFile. Any file error ends the door
// through the run-time error report, with the base's counters and index as
// they were.
void PostMessage(const std::string& conferenceFile, uint16_t conference,
                 const std::string& bodyFile, const std::string& subject,
                 const std::string& fromName, const std::string& toName,
                 const std::string& password, char echo, char status);

// The blocks of message number `number`: its header, the text blocks and one
// block of blanks.
std::string WriteMessage(const OutgoingMessage& message, int32_t number);
