/*
 * Tests NodeStatus, which reads fixed 53-byte node records from door.Board.NodeStatusPath and
 * prints a table of node number, status text and caller with city. The table is coloured in
 * graphics mode and paged with More prompts. Alt-M, handled by SysopKey, shows the same table to
 * the caller and then waits for Enter.
 */
#include "console/nodestatus.h"

#include <string>
#include <vector>

#include "callerio/call_fixture.h"
#include "common/local_screen.h"
#include "console/status.h"
#include "kit/boardfiles.h"
#include "platform/keyboard.h"
#include "platform/screen.h"

namespace {

// One 53-byte node record: status letter, an unread byte, node number, name, city.
std::string NodeRecord(char status, const std::string& number, const std::string& name,
                       const std::string& city) {
  // Each field is padded with blanks and then cut to its width, so a record is always 1+1+2+25+24
  // = 53 bytes.
  auto field = [](const std::string& text, size_t width) { return (text + std::string(width, ' ')).substr(0, width); };
  return std::string(1, status) + "x" + field(number, 2) + field(name, 25) + field(city, 24);
}

class NodeStatusTest : public CallTest {
 protected:
  void SetUp() override {
    CallTest::SetUp();
    StartLocalCall();
    GoRemote();
    door.GraphicsMode = true;
    door.Board.NodeStatusPath = "NODES";
    door.UserRecord[users::PageLength] = 23;
  }
};

TEST_F(NodeStatusTest, EveryStatusLetterBlankNodesSkippedPartialRecordIgnored) {
  // A blank sits between U and Q, so node 8 gets the blank status letter and shows "No Caller this
  // Node".
  const char letters[] = "ADEGLTU Q";
  std::string file;
  for (int i = 0; letters[i]; ++i) file += NodeRecord(letters[i], std::to_string(i + 1), "CALLER " + std::string(1, 'A' + i), i == 0 ? "" : "CITY");
  // A node number that begins with a blank marks a record to skip.
  file += NodeRecord('T', " 9", "HIDDEN", "NOWHERE");  // blank first number character
  // A trailing piece shorter than a whole record is not read as a node.
  file += NodeRecord('A', "12", "CUT SHORT", "X").substr(0, 30);
  WriteFile("NODES", file);

  NodeStatus();
  std::vector<std::string> lines = ScreenLines();
  // Node 1 has an empty city, so no parentheses follow its name.
  std::vector<std::string> expected = {
      "Node          Status                     Caller",
      "----   ---------------------   -------------------------",
      " 1     Available for Chat      CALLER A",
      " 2     Out of Code in Door     CALLER B (CITY)",
      " 3     Entering a Message      CALLER C (CITY)",
      " 4     Chatting with Group     CALLER D (CITY)",
      " 5     Drop to DOS Pending     CALLER E (CITY)",
      " 6     Transferring a File     CALLER F (CITY)",
      " 7     Unavailable for Chat    CALLER G (CITY)",
      " 8     No Caller this Node     CALLER H (CITY)",
      " 9     Chatting                CALLER I (CITY)",
  };
  ASSERT_GE(lines.size(), expected.size()) << ScreenText();
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + expected.size()), expected);
  EXPECT_EQ(ScreenText().find("HIDDEN"), std::string::npos);
  EXPECT_EQ(ScreenText().find("CUT SHORT"), std::string::npos);

  // The row that starts with " 6 " is node 6. Masking with 0x0F keeps only the foreground colour
  // of each cell.
  int row = 0;
  for (int r = 1; r <= ScreenRows; ++r)
    if (ScreenRowText(r).rfind(" 6 ", 0) == 0) row = r;
  ASSERT_GT(row, 0);
  EXPECT_EQ(ScreenAttr(2, row) & 0x0F, 0x0C);   // node number in red
  EXPECT_EQ(ScreenAttr(8, row) & 0x0F, 0x0A);   // status in green
  EXPECT_EQ(ScreenAttr(32, row) & 0x0F, 0x0B);  // name in cyan
  std::string sent = Sent();
  EXPECT_NE(sent.find(" \x1b[1;31m6     \x1b[1;32mTransferring a File     \x1b[1;36mCALLER F (CITY)\r\n"),
            std::string::npos)
      << sent;
}

// Without the file nothing is sent and nothing is drawn, not even the header.
TEST_F(NodeStatusTest, MissingFileShowsNothing) {
  NodeStatus();
  EXPECT_EQ(Sent(), "");
  EXPECT_EQ(ScreenLines(), std::vector<std::string>{});
}

// Forty nodes overflow a 23-line page. The "N" answer to More stops the table after node 20, so
// nodes 25 and 40 are never sent.
TEST_F(NodeStatusTest, LongTableAsksMoreAndNoStopsIt) {
  std::string file;
  for (int n = 1; n <= 40; ++n) file += NodeRecord('A', std::to_string(n), "NODE CALLER", "");
  WriteFile("NODES", file);
  line->input = "N\r";
  NodeStatus();
  std::string sent = Sent();
  EXPECT_NE(sent.find("More:"), std::string::npos);
  EXPECT_NE(sent.find("\x1b[1;31m20"), std::string::npos) << sent;
  EXPECT_EQ(sent.find("\x1b[1;31m25"), std::string::npos) << sent;
  EXPECT_EQ(sent.find("\x1b[1;31m40"), std::string::npos);
}

// Alt-M: the caller's screen holds the table until Enter; the interrupted
// prompt is then asked again. Without a table there is nothing to hold.
TEST_F(NodeStatusTest, AltMHoldsTheTableUntilEnter) {
  // Each pass removes and optionally rewrites NODES. The caller's Enter waits on the line, and the
  // sysop's Alt-M (0 then 0x32) is read locally and handed to SysopKey.
  for (bool file : {true, false}) {
    SCOPED_TRACE(file);
    std::remove("NODES");
    if (file) WriteFile("NODES", NodeRecord('A', "2", "ANNA VIRTA", "TURKU"));
    line->input = "\r";
    PushLocalKeys(std::string("\0\x32", 2));
    ASSERT_TRUE(LocalKeyPressed());
    LocalReadKey();
    SysopKey();
    std::string sent = Sent();
    size_t table = sent.find("ANNA VIRTA");
    size_t press = sent.find("Press (Enter) to continue:");
    // With a table, the prompt follows it without clearing the screen, and it reads the caller's
    // Enter.
    if (file) {
      ASSERT_NE(table, std::string::npos);
      ASSERT_NE(press, std::string::npos);
      EXPECT_LT(table, press);
      EXPECT_EQ(sent.find("\x1b[2J"), std::string::npos);
      EXPECT_EQ(line->input, "");  // the Enter was read
    } else {
      EXPECT_EQ(press, std::string::npos) << sent;
      EXPECT_EQ(line->input, "\r");
    }
    // Either way a forced Enter is queued so that the interrupted prompt is asked again, and
    // LineCount is set to 2000.
    EXPECT_EQ(door.TypeAhead, "\r");
    EXPECT_EQ(door.LineCount, 2000);
  }
}

}  // namespace
