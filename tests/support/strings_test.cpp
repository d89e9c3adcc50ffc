/*
 * Checks the text helpers: date and time strings taken from the clock, number formatting and
 * parsing, case change, trimming, padding, replacement, an environment switch, and joining and
 * splitting paths. The date cases set the fake clock with UseFakeClock, whose fields run year,
 * month, day, hour, minute, second and hundredths, so each expected text follows from a known
 * time.
 */
#include "support/strings.h"

#include <stdlib.h>

#include "common/door_test.h"
#include "platform/clock.h"

namespace {

class StringsTest : public DoorTest {};

TEST_F(StringsTest, DateAndTimeTexts) {
  struct Case {
    ClockTime now;
    std::string date, time, year;
  } cases[] = {
      {{2026, 3, 15, 10, 0, 0, 0}, "03-15-26", "10:00", "26"},
      {{2005, 11, 2, 9, 5, 59, 99}, "11-02-05", "09:05", "05"},
      {{1994, 3, 15, 23, 59, 0, 0}, "03-15-94", "23:59", "94"},
      {{2000, 1, 1, 0, 0, 0, 0}, "01-01-00", "00:00", "00"},
  };
  // Dates are MM-DD-YY with a two-digit year and times are HH:MM; 09:05:59.99 still shows 09:05
  // because the seconds are dropped.
  for (const Case& c : cases) {
    UseFakeClock(c.now);
    EXPECT_EQ(DateText(), c.date);
    EXPECT_EQ(TimeText(), c.time);
    EXPECT_EQ(YearText(), c.year);
    EXPECT_EQ(MonthText() + "-" + DayText() + "-" + YearText(), c.date);
  }
  // Adding 100 to 23:59:59 and 90 hundredths carries through every field into the first of January
  // of the next year.
  UseFakeClock({2026, 12, 31, 23, 59, 59, 90});
  AdvanceFakeClock(100);
  EXPECT_EQ(DateText(), "01-01-27");
  EXPECT_EQ(TimeText(), "00:00");
}

// TwoDigits keeps the last two digits (124 gives "24"), and HexWord pads to four upper-case
// digits. LongToStr's result holds ten characters, so -1000000000 loses its last digit.
TEST_F(StringsTest, NumberTexts) {
  struct Case {
    std::string got, expected;
  } cases[] = {
      {TwoDigits(5), "05"},
      {TwoDigits(124), "24"},
      {TwoDigits(0), "00"},
      {IntToStr(-32768), "-32768"},
      {IntToStr(7), "7"},
      {LongToStr(2147483647), "2147483647"},
      {LongToStr(-999999999), "-999999999"},
      {LongToStr(-1000000000), "-100000000"},
      {HexWord(0), "0000"},
      {HexWord(0xBEEF), "BEEF"},
      {HexWord(0x0A1), "00A1"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
}

// Every digit anywhere in the text is gathered ("1-2-3" gives 123), and the value stops at
// 2147483647. DigitsInt and DigitsWord keep its low 16 bits: 40000 - 65536 = -25536, 65537 gives
// 1, and 0x7FFFFFFF leaves 0xFFFF, which is -1 or 65535.
TEST_F(StringsTest, DigitsValue) {
  struct Case {
    std::string text;
    int32_t value;
    int16_t asInt;
    uint16_t asWord;
  } cases[] = {
      {"V12", 12, 12, 12},
      {"no digits", 0, 0, 0},
      {"", 0, 0, 0},
      {"1-2-3", 123, 123, 123},
      {" 40000 ", 40000, -25536, 40000},
      {"65537", 65537, 1, 1},
      {"2147483647", 2147483647, -1, 65535},
      {"99999999999", 2147483647, -1, 65535},
      // Only the first 128 characters count.
      {std::string(128, 'x') + "5", 0, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DigitsValue(c.text), c.value) << c.text;
    EXPECT_EQ(DigitsInt(c.text), c.asInt) << c.text;
    EXPECT_EQ(DigitsWord(c.text), c.asWord) << c.text;
  }
}

TEST_F(StringsTest, CaseAndTrimming) {
  // UpperCase changes only a to z; the braces and byte 0xE9 stay as they are.
  std::string text = "abz{}\xE9 A";
  UpperCase(text);
  EXPECT_EQ(text, "ABZ{}\xE9 A");

  struct Case {
    std::string text, right, left;
  } cases[] = {
      {"  ab c \t\x01", "  ab c", "ab c \t\x01"},
      {std::string("\0 x\0", 4), std::string("\0 x", 3), std::string("x\0", 2)},
      {" \x1F ", "", ""},
      {"\xFF", "\xFF", "\xFF"},
  };
  // Trimming removes NUL, tab, the other control bytes up to 0x1F, and space, but not 0xFF, so the
  // bytes are compared as unsigned.
  for (const Case& c : cases) {
    std::string right = c.text, left = c.text;
    TrimRight(right);
    TrimLeft(left);
    EXPECT_EQ(right, c.right);
    EXPECT_EQ(left, c.left);
  }
}

// The text is cut, or padded with spaces, to n characters. A negative n gives an empty string, and
// no result is longer than 80 characters.
TEST_F(StringsTest, PadRight) {
  struct Case {
    std::string text;
    int n;
    std::string expected;
  } cases[] = {
      {"abcde", 3, "abc"},
      {"abcde", 0, ""},
      {"abcde", -4, ""},
      {"abc", 3, "abc"},
      {"ab", 5, "ab   "},
      {"", 1, " "},
      {"ab", 100, "ab" + std::string(78, ' ')},
      {std::string(90, 'x'), 85, std::string(80, 'x')},
  };
  for (const Case& c : cases) EXPECT_EQ(PadRight(c.text, c.n), c.expected) << c.text << "/" << c.n;
}

// The first and sixth cases show at most ten replacements and a 255-character limit: one 'a'
// becomes 1 + 10 = 11 a's, and 250 a's become 30 b's followed by 240 a's, cut to 30 + 225. An
// empty search text changes nothing.
TEST_F(StringsTest, ReplaceAll) {
  struct Case {
    std::string text, from, to, expected;
  } cases[] = {
      {"a", "a", "aa", std::string(11, 'a')},
      {"DSZ port $PORT$ sz $PORT$", "$PORT$", "2", "DSZ port 2 sz 2"},
      {"nothing here", "$X$", "y", "nothing here"},
      {"abc", "", "z", "abc"},
      {"x.x.x", "x", "", ".."},
      {std::string(250, 'a'), "a", "bbb", std::string(30, 'b') + std::string(225, 'a')},
      {"keep ab", std::string(66, 'a'), "z", "keep ab"},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    ReplaceAll(text, c.from, c.to);
    EXPECT_EQ(text, c.expected) << c.text;
  }
}

// Only the exact word ON, in any case, counts; a trailing space, an empty value or an unset
// variable reads as off.
TEST_F(StringsTest, EnvIsOn) {
  struct Case {
    const char* value;
    bool on;
  } cases[] = {{"ON", true}, {"on", true}, {"On", true}, {"ON ", false}, {"OFF", false}, {"", false}, {nullptr, false}};
  for (const Case& c : cases) {
    if (c.value)
      setenv("KORVA_TEST_FLAG", c.value, 1);
    else
      unsetenv("KORVA_TEST_FLAG");
    EXPECT_EQ(EnvIsOn("KORVA_TEST_FLAG"), c.on) << (c.value ? c.value : "(unset)");
  }
  unsetenv("KORVA_TEST_FLAG");
}

// MakePath adds a separator only when the folder does not already end with one. It uses a slash
// for the /srv folders and a backslash in the other cases, an empty folder included, and it never
// shortens long parts.
TEST_F(StringsTest, PathTexts) {
  struct Join {
    std::string dir, name, expected;
  } joins[] = {
      {"C:\\DOOR\\", "X", "C:\\DOOR\\X"},
      {"C:\\DOOR", "X", "C:\\DOOR\\X"},
      {"", "PCBOARD.SYS", "\\PCBOARD.SYS"},
      {"/srv/bbs", "X", "/srv/bbs/X"},
      {"/srv/bbs/", "X", "/srv/bbs/X"},
      {"C:/BBS\\SUB", "X", "C:/BBS\\SUB\\X"},
      // Whole, however long: DOS's 50 characters do not hold on this host.
      {"C:\\" + std::string(150, 'D'), "X", "C:\\" + std::string(150, 'D') + "\\X"},
      {"/srv/" + std::string(150, 'd'), std::string(60, 'N'), "/srv/" + std::string(150, 'd') + "/" + std::string(60, 'N')},
  };
  for (const Join& c : joins) EXPECT_EQ(MakePath(c.dir, c.name), c.expected) << c.dir;
  // JoinPath just concatenates its three parts and adds no separator, as the second call shows.
  EXPECT_EQ(JoinPath("C:\\", "DOOR\\", "X"), "C:\\DOOR\\X");
  EXPECT_EQ(JoinPath(std::string(30, 'a'), std::string(30, 'b'), "c"),
            std::string(30, 'a') + std::string(30, 'b') + "c");

  struct Split {
    std::string path, name, dir;
  } splits[] = {
      {"C:\\PCB\\MAIN\\FILE.ZIP", "FILE.ZIP", "C:\\PCB\\MAIN"},
      {"\\PCB\\FILE.ZIP", "\\PCB\\FILE.ZIP", "\\PCB"},
      {"C:FILE.ZIP", "FILE.ZIP", "C:"},
      {"C:\\FILE.ZIP", "FILE.ZIP", "C:"},
      {"FILE.ZIP", "FILE.ZIP", ""},
      {"/srv/bbs/file.zip", "file.zip", "/srv/bbs"},
      {"files/a.zip", "a.zip", "files"},
      {"", "", ""},
      {"/srv/" + std::string(150, 'd') + "/file.zip", "file.zip", "/srv/" + std::string(150, 'd')},
  };
  // DirOnly drops the last separator and everything after it, so "C:\FILE.ZIP" gives "C:", and a
  // name with no separator has an empty folder.
  for (const Split& c : splits) {
    EXPECT_EQ(FileNameOnly(c.path), c.name) << c.path;
    EXPECT_EQ(DirOnly(c.path), c.dir) << c.path;
  }
}

}  // namespace
