/*
 * Tests how screen and listing files reach the caller, read back from the local screen copy with
 * ScreenRowText and ScreenAttr. DisplayFile picks a file among candidate names built from graphics
 * mode and LanguageExt, and uses long names whole. DisplayDirLine colours file-directory lines by
 * their layout, and DisplayFileList stops colouring after a line that starts with ESC.
 * ShowTextFile handles line ends, Ctrl-Z, line mode and 128-byte pieces. LineCount carries the
 * paging state through all of them: it is counted per line end, reset by screen-clearing lines,
 * and pushed to 2000 or beyond by a No at the More prompt.
 */
#include "callerio/display.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/door_test.h"
#include "common/local_screen.h"
#include "kit/boardfiles.h"
#include "kit/door_state.h"
#include "platform/keyboard.h"
#include "platform/screen.h"

namespace {

constexpr uint8_t Magenta = 0x0D, Green = 0x0A, Red = 0x0C, Plain = 0x07, White = 0x0F,
                  Yellow = 0x0E;

// An entry line of the board's file-directory layout: name in columns 1-13,
// size in 14-22, date in 23-32, description from 33.
std::string Entry(const std::string& name, const std::string& size, const std::string& date,
                  const std::string& description) {
  // resize pads a short name with blanks to 13 columns, so the size starts at column 14.
  std::string line = name;
  line.resize(13, ' ');
  // Size and date are right-aligned in fields of 9 and 10, which ends the date at column 32.
  line += std::string(9 - size.size(), ' ') + size;
  line += std::string(10 - date.size(), ' ') + date;
  return line + description;
}

class DisplayTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    StartLocalCall();
    door.GraphicsMode = true;
    door.LineCount = 1;
  }
};

TEST_F(DisplayTest, CandidateNamesByGraphicsAndLanguage) {
  struct Case {
    bool graphics;
    std::vector<std::string> files;
    std::string shown;
  };
  // With graphics the order tried is MENUG plus the extension, MENUG, MENU plus the extension,
  // then MENU. Without graphics only the last two are tried, and if neither exists nothing is
  // shown. The blanks after ".X" never become part of a name.
  const Case cases[] = {
      {true, {"MENUG.X", "MENUG", "MENU.X", "MENU"}, "MENUG.X"},
      {true, {"MENUG", "MENU.X", "MENU"}, "MENUG"},
      {true, {"MENU.X", "MENU"}, "MENU.X"},
      {true, {"MENU"}, "MENU"},
      {false, {"MENUG.X", "MENUG", "MENU.X", "MENU"}, "MENU.X"},
      {false, {"MENUG.X", "MENUG", "MENU"}, "MENU"},
      {false, {"MENUG.X", "MENUG"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown + (c.graphics ? " with graphics" : " plain"));
    ResetAllModulesForTest();
    StartLocalCall();
    door.GraphicsMode = c.graphics;
    door.LanguageExt = ".X  ";
    for (const std::string& f : c.files) WriteFile(f, "FROM " + f + "\r\n");
    DisplayFile("MENU");
    EXPECT_EQ(ScreenRowText(1), c.shown.empty() ? "" : "FROM " + c.shown);
    // The files are removed so one case's files can't be found by the next.
    for (const std::string& f : c.files) std::remove(f.c_str());
  }
}

// A screen file's name is used whole: cut to fifty characters it would name
// another file.
TEST_F(DisplayTest, LongNamesAreUsedWhole) {
  std::string name(50, 'S');
  WriteFile(name, "FIFTY\r\n");
  WriteFile(name + "TOOLONG", "WHOLE\r\n");
  DisplayFile(name + "TOOLONG");
  EXPECT_EQ(ScreenRowText(1), "WHOLE");
}

TEST_F(DisplayTest, DirLineColoursByLineKind) {
  struct Case {
    const char* what;
    std::string line;
    std::string shown;
    std::vector<std::pair<int, uint8_t>> attrs;  // column, attribute
  };
  std::string entry = Entry("ARJ241.EXE", "123456", "01-02-93", "Archiver");
  std::string bar32 = std::string(31, ' ') + "| more about it";
  std::string bar20 = std::string(19, ' ') + "|heading";
  // The cases cover each line kind. An entry shows its name magenta, size green, date red and
  // description plain. A '|' at column 32 becomes a blank in a line coloured like an entry. A '|'
  // at column 20 is dropped and the rest shown white as a heading. Any other line, including one
  // too short to be an entry, is white.
  const Case cases[] = {
      {"entry", entry, entry, {{1, Magenta}, {13, Magenta}, {14, Green}, {22, Green}, {23, Red},
                               {32, Red}, {33, Plain}, {40, Plain}}},
      {"continuation with | at 32", bar32, std::string(32, ' ') + " more about it",
       {{1, Magenta}, {14, Green}, {32, Red}, {34, Plain}}},
      {"| at 20 is a heading", bar20, std::string(20, ' ') + "heading", {{21, White}}},
      {"letter but no digit at 21", "README.TXT  about this volume",
       "README.TXT  about this volume", {{1, White}, {25, White}}},
      {"other first character", "-" + entry.substr(1), "-" + entry.substr(1), {{1, White}, {33, White}}},
      {"short entry line", "A", "A", {{1, White}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetAllModulesForTest();
    StartLocalCall();
    door.GraphicsMode = true;
    DisplayDirLine(c.line);
    EXPECT_EQ(ScreenRowText(1), c.shown);
    for (auto [column, attr] : c.attrs) EXPECT_EQ(ScreenAttr(column, 1), attr) << column;
    // Each line kind ends with exactly one line end.
    EXPECT_EQ(ScreenCursorY(), 2);
  }
}

// After the line that begins with ESC, later entries are left in whatever colour that line set
// (yellow here), not coloured by kind.
TEST_F(DisplayTest, ListingTurnsPlainFromALineStartingWithEsc) {
  std::string first = Entry("FIRST.ZIP", "100", "01-01-93", "coloured");
  std::string after = Entry("AFTER.ZIP", "200", "01-01-93", "not coloured");
  WriteFile("VOL1.DIR", first + "\r\n\x1b[1;33mYELLOW\r\n" + after + "\r\n");
  DisplayFileList("VOL1.DIR");
  EXPECT_EQ(ScreenRowText(1), first);
  EXPECT_EQ(ScreenAttr(1, 1), Magenta);
  EXPECT_EQ(ScreenAttr(14, 1), Green);
  EXPECT_EQ(ScreenRowText(2), "YELLOW");
  EXPECT_EQ(ScreenRowText(3), after);
  EXPECT_EQ(ScreenAttr(1, 3), Yellow);
  EXPECT_EQ(ScreenAttr(14, 3), Yellow);
}

TEST_F(DisplayTest, LongLineReachesTheCallerWholeInPiecesOf128) {
  // A $-token is expanded only within one piece, so one that spans the
  // boundary at 128 stays as written.
  door.FirstName = "BOB";
  // The second $FIRST$ starts at 124 and so spans the piece boundary at 128. The third starts at
  // 260, inside the third piece, and is expanded.
  std::string line = std::string(5, 'a') + "$FIRST$" + std::string(112, 'b') + "$FIRST$" +
                     std::string(129, 'c') + "$FIRST$" + std::string(33, 'd');
  ASSERT_EQ(line.size(), 300u);
  ASSERT_EQ(line.find("$FIRST$", 100), 124u);
  WriteFile("LONG", line);
  DisplayFile("LONG");
  std::string expected = std::string(5, 'a') + "BOB" + std::string(112, 'b') + "$FIRST$" +
                         std::string(129, 'c') + "BOB" + std::string(33, 'd');
  std::string shown;
  // The shown text is 292 characters, which fills four 80-column rows.
  for (int row = 1; row <= 4; row++) shown += ScreenRowText(row);
  EXPECT_EQ(shown, expected);
  EXPECT_EQ(door.LineCount, 1);  // no line end was added
}

TEST_F(DisplayTest, LineEndsAndModes) {
  struct Case {
    const char* what;
    DisplayMode mode;
    std::string file;
    std::vector<std::string> rows;
    int lineCount;  // LineCount after the display, starting from 1
  };
  // LineCount counts the CRs shown. "ONE\r\nTWO" has one CR and leaves 2, and an empty file leaves
  // it at 1.
  const Case cases[] = {
      {"last line without CR has no line end", PlainMode, "ONE\r\nTWO", {"ONE", "TWO"}, 2},
      {"LF alone is dropped", PlainMode, "ONE\nTWO\r\n", {"ONETWO"}, 2},
      {"Ctrl-Z ends the file", PlainMode, "ONE\r\nTWO\x1AHIDDEN\r\n", {"ONE", "TWO"}, 2},
      {"line mode turns a leading ; into a blank", LineMode, ";BYE\r\nX;Y\r\n",
       {" BYE", "X;Y"}, 3},
      {"empty file", PlainMode, "", {""}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetAllModulesForTest();
    StartLocalCall();
    door.LineCount = 1;
    WriteFile("F", c.file);
    ShowTextFile("F", c.mode);
    for (size_t i = 0; i < c.rows.size(); i++)
      EXPECT_EQ(ScreenRowText(static_cast<int>(i) + 1), c.rows[i]);
    EXPECT_EQ(ScreenRowText(static_cast<int>(c.rows.size()) + 1), "");
    EXPECT_EQ(door.LineCount, c.lineCount);
  }
}

// A missing file returns before the status lines are drawn, while an existing empty file still
// draws them.
TEST_F(DisplayTest, StatusLineRedrawnAfterEveryDisplayButNotForMissingFile) {
  DisplayFile("NOSUCH");
  EXPECT_FALSE(door.StatusLines);
  WriteFile("EMPTY", "");
  DisplayFile("EMPTY");
  EXPECT_TRUE(door.StatusLines);
  EXPECT_EQ(ScreenRowText(1), "");
}

TEST_F(DisplayTest, ScreenClearingLineDropsTheStatusLines) {
  struct Case {
    std::string first;
    bool redraw;
  };
  // Only a first line starting with ESC[2J, ESC[u or ESC[0J restarts the count. Each case starts
  // at 5, so the three line ends leave 3 after a restart and 8 without one.
  const Case cases[] = {
      {"\x1b[2J", true},  {"\x1b[2JHELLO", true}, {"\x1b[uXY", true},  {"\x1b[0J", true},
      {"\x1b[J", false},  {"\x1b[K", false},      {"\x1b[1;1H", false}, {"X\x1b[2J", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first.substr(1));
    ResetAllModulesForTest();
    StartLocalCall();
    door.LineCount = 5;
    WriteFile("SCREEN", c.first + "\r\nA\r\nB\r\n");
    DisplayFile("SCREEN");
    EXPECT_EQ(door.LineCount, c.redraw ? 3 : 8);
  }
}

TEST_F(DisplayTest, DamagedFilesAreShownWithoutHarm) {
  const std::string cases[] = {
      std::string("BIN\0\x01\x02\xff\xfe\r\nEND\r\n", 15),
      "BIG" + std::string(5000, 'x') + "\r\nEND\r\n",
      "CR\rONLY\rLINES\rEND\r",
      "\x1b\r\nEND\r\n",
      std::string(3000, '\r') + "END\r\n",
  };
  for (const std::string& file : cases) {
    for (DisplayMode mode : {ListingMode, PlainMode, LineMode}) {
      SCOPED_TRACE(file.substr(0, 3) + " mode " + std::to_string(mode));
      ResetAllModulesForTest();
      StartLocalCall();
      // A large negative LineCount keeps the More prompt away, as the ns suffix does in the input
      // tests.
      door.LineCount = -30000;
      // Blank lines keep END clear of the status rows drawn at the end.
      WriteFile("BAD", file + "\r\n\r\n\r\n\x1A" "AFTER\r\n");
      ShowTextFile("BAD", mode);
      std::string screen = ScreenText();
      EXPECT_NE(screen.find("END"), std::string::npos) << screen;
      EXPECT_EQ(screen.find("AFTER"), std::string::npos) << screen;
    }
  }
}

TEST_F(DisplayTest, MorePromptAnswerNoEndsTheDisplay) {
  std::string file;
  for (int i = 1; i <= 40; i++) file += "ROW" + std::to_string(100 + i) + "\r\n";
  WriteFile("LONGFILE", file);
  // A page length of 15 brings the More prompt up after about fifteen rows, so the answer "N"
  // stops the display before ROW120.
  door.UserRecord[users::PageLength] = 15;
  PushLocalKeys("N\r");
  DisplayFile("LONGFILE");
  std::string screen = ScreenText();
  EXPECT_NE(screen.find("ROW110"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("ROW120"), std::string::npos) << screen;
  EXPECT_GE(door.LineCount, 2000);
  // A LineCount of 2000 marks cancelled output, and with it DisplayFile shows nothing at all.
  door.LineCount = 2000;
  ResetLocalScreen();
  DisplayFile("LONGFILE");
  EXPECT_EQ(ScreenText().find("ROW"), std::string::npos);
}

}  // namespace
