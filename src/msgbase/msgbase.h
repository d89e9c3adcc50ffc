// The message base writer: appends one message to a conference of the board's
// message base (header block, text blocks, index record, raised counters),
// holding the base's lock while it does, so several nodes can post at once.
// A base that cannot take the message without harm to what it holds is not
// written at all.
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

// What became of a post. One that did not go in left the base's files byte
// for byte as they were.
struct PostResult {
  bool posted = false;
  std::string messageFile;  // the message file the conference file names
  int32_t number = 0;       // the message's number once posted
  std::string cause;        // why the post did not go in ("counters damaged", "disk full", ...)
};

// Called while a post waits for another process's hold on the base, at every
// look (ten a second of clock time); first is true at the first one of a post.
// The post holds nothing of the base meanwhile. Returning false gives the
// post up ("waiting given up").
using BaseWaitHook = bool (*)(bool first);
void SetBaseWaitHook(BaseWaitHook hook);

// Appends a message read from bodyFile to conference number conference of the
// board whose conference file is conferenceFile. A missing conference file or
// body file, or a conference the file names no message file for, ends the
// door through the run-time error report before the base is opened. Anything
// that keeps the message out of the base after that (a message file or index
// that does not open, counters that do not fit the index, a lock held by
// another process for two minutes, a failed read or write) is returned with
// its cause. A "LOCKED" mark taken as stale is the trace of a writer killed
// mid-post: a message its index record above the high counter points at whole
// is taken into the counters, any other such record is cleared, before the
// post goes on.
PostResult PostMessage(const std::string& conferenceFile, uint16_t conference,
                       const std::string& bodyFile, const std::string& subject,
                       const std::string& fromName, const std::string& toName,
                       const std::string& password, char echo, char status);

// The look a post takes before it writes, with nothing locked or written:
// what would keep a message out of the base in messageFile (and its ".ndx"
// index), as PostMessage would give it, or "" when the base can take one.
std::string MessageBaseProblem(const std::string& messageFile);

// The blocks of message number `number`: its header, the text blocks and one
// block of blanks.
std::string WriteMessage(const OutgoingMessage& message, int32_t number);
