/*
 * Exercises FilesMenu through a remote caller on the fake line. The fixture writes a menu screen,
 * a volume list that pairs each volume line with the listing file on the next line, and two
 * one-entry listings. Each case types keys, runs the menu, and counts in the bytes sent how often
 * the menu and the flag prompt appeared and which listing entry was shown.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/forms.h"
#include "app/library_call.h"
#include "kit/door_state.h"

namespace {

class FilesMenuTest : public LibraryCallTest {
 protected:
  void SetUp() override {
    LibraryCallTest::SetUp();
    WriteFile("FILES.SCR", "PICK A VOLUME\r\n");
    WriteFile("VOL.LST", "001\\A\r\nA.DIR\r\n002\\B\r\nB.DIR\r\n");
    // Name in columns 1-13, size in 14-22, date in 23-32.
    WriteFile("A.DIR", "ALPHA.ZIP          100  01-02-93  first volume\r\n");
    WriteFile("B.DIR", "BETA.ZIP           200  01-02-93  second volume\r\n");
  }
};

TEST_F(FilesMenuTest, SelectionPicksAPairByItsDigits) {
  struct Case {
    const char* typed;
    const char* listing;  // the entry shown, or none
    int flagPrompts;
    int menus;
  };
  // Fields are the keys typed, the entry expected, the flag prompts and the menus. Trace of
  // "2\r\r\r": the digits pick the second pair, so BETA.ZIP is listed; Enter answers the flag
  // prompt, the menu is drawn again, and the last Enter leaves it. "#2" and "-1" still pick by
  // their digits.
  const Case cases[] = {
      {"\r", nullptr, 0, 1},
      {"2\r\r\r", "BETA.ZIP", 1, 2},
      {"02\r\r\r", "BETA.ZIP", 1, 2},
      {"#2\r\r\r", "BETA.ZIP", 1, 2},
      {"1\r\r\r", "ALPHA.ZIP", 1, 2},
      {"-1\r\r\r", "ALPHA.ZIP", 1, 2},
      {"X\r\r\r", nullptr, 1, 2},
      {"0\r\r\r", nullptr, 1, 2},
      {"3\r\r", nullptr, 1, 1},
      {"99999\r\r\r", nullptr, 1, 2},  // 99999 is negative in 16 bits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    // Output is cleared per case so the counts cover this case only.
    line->output.clear();
    line->input = c.typed;
    FilesMenu("FILES.SCR", "VOL.LST", "korva.cfg line 10");
    std::string sent = Sent();
    EXPECT_EQ(Count(sent, "PICK A VOLUME"), c.menus);
    EXPECT_EQ(Count(sent, "Selection: "), c.menus);
    EXPECT_EQ(Count(sent, "Filename(s) to flag:"), c.flagPrompts);
    std::string listing = c.listing ? c.listing : "";
    EXPECT_EQ(Count(sent, "ALPHA.ZIP"), listing == "ALPHA.ZIP" ? 1 : 0);
    EXPECT_EQ(Count(sent, "BETA.ZIP"), listing == "BETA.ZIP" ? 1 : 0);
    // No typed key may be left unread.
    EXPECT_EQ(line->input, "");
  }
}

TEST_F(FilesMenuTest, SelectionPromptAndListingColours) {
  door.GraphicsMode = true;
  line->input = "2\rbeta.zip\r\r";
  FilesMenu("FILES.SCR", "VOL.LST", "korva.cfg line 10");
  std::string sent = Sent();
  // Cursor moved to row 21, column 3 for the prompt.
  EXPECT_NE(sent.find("\x1b[21;3f"), std::string::npos);
  EXPECT_NE(sent.find("\x1b[1;36mSelection: "), std::string::npos);
  EXPECT_NE(sent.find("\x1b[1;35mBETA.ZIP     \x1b[1;32m      200\x1b[1;31m  01-02-93\x1b[0m  second"),
            std::string::npos);
  // The name typed in lower case is flagged upper-cased.
  EXPECT_EQ(door.FlagList, "BETA.ZIP");
}

using FilesMenuDeathTest = FilesMenuTest;

TEST_F(FilesMenuDeathTest, MissingVolumeListIsFatal) {
  line->input = "1\r";
  // A volume list that cannot be opened ends the process with exit code 2.
  EXPECT_EXIT(FilesMenu("FILES.SCR", "NOLIST.LST", "korva.cfg line 10"), ::testing::ExitedWithCode(2), "");
}

}  // namespace
