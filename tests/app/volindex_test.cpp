/*
 * Tests the tape index builder and its look-ups. Build writes a volume list that pairs a volume
 * line with a listing file name, points door.Args at the index and the list, and runs BuildIndex;
 * each test then compares the index bytes with records made by IndexRecordBytes. Damaged and
 * random listings are checked against ModelNames, a small model of the line rules. Death tests
 * expect exit code 2 when a list, listing or index is missing. Look-up tests cover FindIndexEntry,
 * FindIndexEntries and SameVolume.
 */
#include "app/volindex.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "common/board_bytes.h"
#include "common/door_test.h"
#include "kit/door_state.h"

namespace {

class VolIndexTest : public DoorTest {
 protected:
  // Rewrites VOLUMES.LST on every call, so a test can rebuild several times and each index starts
  // from the new list alone.
  void Build(const std::string& list) {
    WriteFile("VOLUMES.LST", list);
    door.Args = {"/NDX", "TAPES.NDX", "VOLUMES.LST"};
    BuildIndex();
  }
};

TEST_F(VolIndexTest, RecordsFollowListOrderAndListingColumns) {
  // Lines starting with a blank and empty lines give no record. A name line gives its first 12
  // bytes: "ARJ241.EXE     123456" gives "ARJ241.EXE  " and "VERYLONGNAME.TXT" gives
  // "VERYLONGNAME".
  WriteFile("one.dir",
            "                 Volume one heading\r\n"
            "ARJ241.EXE     123456  01-02-93  Archiver\r\n"
            "                               | more text\r\n"
            "\r\n"
            "VERYLONGNAME.TXT   10  01-02-93  cut at twelve\r\n"
            "A.ZIP\r\n");
  WriteFile("two.dir", "PKZ204G.EXE    202574  02-01-93  Zip\r\n");
  // The volume line "7" + longDir splits after 3 bytes. The volume is "7 \" and the directory is
  // the 90 D's cut to 80. The line "12" is shorter than 3 bytes, so its volume is "12" and its
  // directory is empty.
  std::string longDir = std::string(" \\") + std::string(90, 'D');
  Build("001C:\\TAPES\\ONE\r\none.dir\r\n"
        "7" + longDir + "\r\ntwo.dir\r\n"
        "12\r\ntwo.dir\r\n");
  std::string expected = IndexRecordBytes("ARJ241.EXE  ", "001", "C:\\TAPES\\ONE") +
                         IndexRecordBytes("VERYLONGNAME", "001", "C:\\TAPES\\ONE") +
                         IndexRecordBytes("A.ZIP", "001", "C:\\TAPES\\ONE") +
                         IndexRecordBytes("PKZ204G.EXE ", "7 \\", longDir.substr(2, 80)) +
                         IndexRecordBytes("PKZ204G.EXE ", "12", "");
  EXPECT_EQ(ReadFile("TAPES.NDX"), expected);
}

TEST_F(VolIndexTest, EmptyListGivesEmptyIndexAndReplacesOldOne) {
  // A stale index must be replaced, not appended to, even when the new list yields nothing.
  WriteFile("TAPES.NDX", "old contents");
  Build("");
  EXPECT_TRUE(FileExists("TAPES.NDX"));
  EXPECT_EQ(ReadFile("TAPES.NDX"), "");
}

TEST_F(VolIndexTest, ListingOfOnlyHeadingsGivesNoRecords) {
  WriteFile("h.dir", " heading\r\n\r\n   | more\r\n");
  Build("001\\X\r\nh.dir\r\n");
  EXPECT_EQ(ReadFile("TAPES.NDX"), "");
}

// Heading lines (no records) of exactly the given number of bytes, at least 3.
std::string Headings(size_t bytes) {
  // Each full line is 1 + 61 + 2 = 64 bytes. Looping only while more than 66 remain leaves a last
  // line of 3 to 66 bytes. For example, 130 gives one 64-byte line and a 66-byte line with 63 h's.
  std::string text;
  for (; bytes > 66; bytes -= 64) text += " " + std::string(61, 'h') + "\r\n";
  return text + " " + std::string(bytes - 3, 'h') + "\r\n";
}

constexpr size_t ReadEnd = 4 * 1024 * 1024;  // where the first read of a long listing ends

TEST_F(VolIndexTest, DamagedListingsNeverStopTheBuild) {
  struct Case {
    const char* what;
    std::string listing;
    std::vector<std::string> names;
  };
  // In the "CR LF cut" case the headings end 9 bytes short of ReadEnd, so LAST.ZIP fills 8 bytes,
  // its CR is the last byte of the first read and its LF is the first of the next. In the "name
  // cut" case only "SPLI" falls in the first read, and the record must still hold "SPLITNAME.ZI".
  std::vector<Case> cases = {
      {"Ctrl-Z ends the listing",
       "GOOD.ZIP  1\r\n\x1A"
       "AFTER.ZIP\r\n",
       {"GOOD.ZIP  1"}},
      {"line of several KB",
       "LONGLINE.ZIP" + std::string(6000, 'x') + "\r\nNEXT.ZIP\r\n",
       {"LONGLINE.ZIP", "NEXT.ZIP"}},
      {"NUL and high bytes",
       std::string("N\0L\xE9.ZIP\r\nOK.ZIP\r\n", 18),
       {std::string("N\0L\xE9.ZIP", 8), "OK.ZIP"}},
      {"LF-only line ends", "ONE.ZIP\nTWO.ZIP\n", {"ONE.ZIP", "TWO.ZIP"}},
      {"CR alone among CR LF",
       "ONE.ZIP\r\nTWO.ZIP\rTHREE.ZIP\r\n\n\rFOUR.ZIP\r\n",
       {"ONE.ZIP", "TWO.ZIP", "THREE.ZIP", "FOUR.ZIP"}},
      {"last line without line end", "ONE.ZIP\r\nLAST.ZIP", {"ONE.ZIP", "LAST.ZIP"}},
      {"CR LF cut by the end of a 4 MB read",
       Headings(ReadEnd - 9) + "LAST.ZIP\r\nNEXT.ZIP\r\n",
       {"LAST.ZIP", "NEXT.ZIP"}},
      {"name cut by the end of a 4 MB read",
       Headings(ReadEnd - 4) + "SPLITNAME.ZIP  1\r\n" + std::string(ReadEnd, 'x') + "\rEND.ZIP",
       {"SPLITNAME.ZI", "xxxxxxxxxxxx", "END.ZIP"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case overwrites bad.dir and rebuilds, so every index reflects one listing only.
    WriteFile("bad.dir", c.listing);
    Build("001\\V\r\nbad.dir\r\n");
    std::string expected;
    for (const std::string& name : c.names) expected += IndexRecordBytes(name, "001", "\\V");
    EXPECT_EQ(ReadFile("TAPES.NDX"), expected);
  }
}

// The names a listing gives, line by line: lines end at CR, LF or CR LF,
// Ctrl-Z ends the listing, a line that is not empty and does not start with
// a blank gives its first 12 bytes.
std::vector<std::string> ModelNames(const std::string& listing) {
  std::vector<std::string> names;
  // Without a Ctrl-Z, find returns npos and the whole listing is kept.
  std::string text = listing.substr(0, listing.find('\x1A'));
  size_t at = 0;
  while (at < text.size()) {
    size_t stop = text.find_first_of("\r\n", at);
    if (stop == std::string::npos) stop = text.size();
    if (stop > at && text[at] != ' ')
      names.push_back(text.substr(at, std::min<size_t>(stop - at, 12)));
    at = stop + 1;
    // A CR followed at once by LF is one line end. LF then CR is two, leaving an empty line
    // between them. For example, "A\r\nB" gives stop 1, then at 3, and B is read next.
    if (stop < text.size() && text[stop] == '\r' && at < text.size() && text[at] == '\n') ++at;
  }
  return names;
}

TEST_F(VolIndexTest, RecordsOfRandomListingsFollowTheLineRules) {
  // Lines of every length around the 64-byte blocks the line ends are
  // looked for in, with CR LF, LF, a CR alone and empty lines among them.
  std::mt19937 random(3);
  const char* ends[] = {"\r\n", "\r\n", "\n", "\r", "\r\n\r\n", "\n\r"};
  for (int round = 0; round < 300; ++round) {
    std::string listing;
    // Up to 39 lines of 0 to 129 bytes each, so lines fall on both sides of the 64-byte blocks.
    size_t lines = random() % 40;
    for (size_t i = 0; i < lines; ++i) {
      std::string line(random() % 130, 'x');
      for (char& c : line) c = static_cast<char>('A' + random() % 26);
      // Half the non-empty lines start with a blank, and the model expects no record for them.
      if (!line.empty() && random() % 2) line[0] = ' ';
      // In two rounds of three only CR LF and LF are used. Every third round also mixes in a CR
      // alone, a doubled CR LF and LF CR.
      listing += line + ends[random() % (round % 3 ? 3 : 6)];
    }
    // One listing in four ends with a name that has no line end.
    if (random() % 4 == 0) listing += "TAIL.ZIP";
    WriteFile("r.dir", listing);
    Build("001\\V\r\nr.dir\r\n");
    std::string expected;
    for (const std::string& name : ModelNames(listing))
      expected += IndexRecordBytes(name, "001", "\\V");
    // Stops at the first round that differs, naming the round so it can be replayed with the fixed
    // seed.
    ASSERT_EQ(ReadFile("TAPES.NDX"), expected) << "round " << round;
  }
}

TEST_F(VolIndexTest, CrOnlyListingGivesWholeRecords) {
  WriteFile("cr.dir", "FIRST.ZIP  1\rSECOND.ZIP\rTHIRD.ZIP\r");
  Build("001\\V\r\ncr.dir\r\n");
  std::string index = ReadFile("TAPES.NDX");
  ASSERT_FALSE(index.empty());
  // Records must be whole 98-byte units even when only CR ends the lines, with the name starting
  // at byte 1.
  EXPECT_EQ(index.size() % 98, 0u);
  EXPECT_EQ(index.substr(0, 98).substr(1, 5), "FIRST");
}

using VolIndexDeathTest = VolIndexTest;

// The build exits with code 2 at the missing second listing, but the records of the first volume
// stay in the index.
TEST_F(VolIndexDeathTest, MissingListingEndsWithErrorNumberKeepingEarlierRecords) {
  WriteFile("one.dir", "ONE.ZIP\r\n");
  EXPECT_EXIT(Build("001\\A\r\none.dir\r\n002\\B\r\nmissing.dir\r\n"),
              ::testing::ExitedWithCode(2), "");
  EXPECT_EQ(ReadFile("TAPES.NDX"), IndexRecordBytes("ONE.ZIP", "001", "\\A"));
}

TEST_F(VolIndexDeathTest, VolumeLineWithoutListingLineIsAMissingListing) {
  WriteFile("one.dir", "ONE.ZIP\r\n");
  EXPECT_EXIT(Build("001\\A\r\none.dir\r\n002\\B\r\n"), ::testing::ExitedWithCode(2), "");
  EXPECT_EQ(ReadFile("TAPES.NDX"), IndexRecordBytes("ONE.ZIP", "001", "\\A"));
}

TEST_F(VolIndexDeathTest, MissingVolumeListEndsWithErrorNumber) {
  door.Args = {"/NDX", "TAPES.NDX", "NOLIST.LST"};
  EXPECT_EXIT(BuildIndex(), ::testing::ExitedWithCode(2), "");
}

// A missing index makes the look-up exit with code 2 instead of returning false.
TEST_F(VolIndexDeathTest, MissingIndexAtLookUpIsFatal) {
  IndexRecord r;
  EXPECT_EXIT(FindIndexEntry("NONE.NDX", "A.ZIP", r), ::testing::ExitedWithCode(2), "");
}

TEST_F(VolIndexTest, LookUpIgnoresCaseAndTrailingBlanksAndTakesFirstVolume) {
  std::string index = IndexRecordBytes("OTHER.ZIP   ", "001", "\\ONE") +
                      IndexRecordBytes("GAME.ZIP    ", "003", "\\THREE") +
                      IndexRecordBytes("GAME.ZIP", "005", "\\FIVE") +
                      IndexRecordBytes("LONGNAMEFILE", "006", "\\SIX") +
                      IndexRecordBytes("mixed.Zip", "007", "\\SEVEN");
  // A 60-byte record cut short at the end of the file must never match, as the PARTIAL.ZIP case
  // checks.
  WriteFile("T.NDX", index + IndexRecordBytes("PARTIAL.ZIP", "009", "\\NINE").substr(0, 60));
  struct Case {
    const char* name;
    bool found;
    const char* volume;
    const char* fileName;
  };
  // Trailing blanks and case are ignored. A longer name matches its 12-byte stored form, a prefix
  // such as "GAME" does not, and an empty name finds nothing. GAME.ZIP is on volumes 003 and 005,
  // and the first in the file wins.
  const Case cases[] = {
      {"GAME.ZIP", true, "003", "GAME.ZIP    "},
      {"game.zip", true, "003", "GAME.ZIP    "},
      {"Game.Zip  ", true, "003", "GAME.ZIP    "},
      {"LONGNAMEFILE.ZIP", true, "006", "LONGNAMEFILE"},
      {"MIXED.ZIP", true, "007", "mixed.Zip"},
      {"PARTIAL.ZIP", false, "", ""},
      {"NOSUCH.ZIP", false, "", ""},
      {"", false, "", ""},
      {"GAME", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IndexRecord r;
    ASSERT_EQ(FindIndexEntry("T.NDX", c.name, r), c.found);
    if (!c.found) continue;
    EXPECT_EQ(r.Volume, c.volume);
    EXPECT_EQ(r.FileName, c.fileName);
  }
  IndexRecord r;
  ASSERT_TRUE(FindIndexEntry("T.NDX", "GAME.ZIP", r));
  EXPECT_EQ(r.VolumeDir, "\\THREE");
}

TEST_F(VolIndexTest, LookUpFindsRecordsAcrossReadBlocksAndSurvivesDamagedLengths) {
  std::string index;
  for (int i = 0; i < 2000; i++)
    index += IndexRecordBytes("F" + std::to_string(i) + ".ZIP", "001", "\\V");
  // Bytes 0, 13 and 17 of this record are overwritten with large values. Look-up must still reach
  // LAST.ZIP after it and report "Y" as absent.
  std::string damaged = IndexRecordBytes("X", "1", "D");
  damaged[0] = static_cast<char>(200);
  damaged[13] = static_cast<char>(200);
  damaged[17] = static_cast<char>(255);
  WriteFile("T.NDX", index + damaged + IndexRecordBytes("LAST.ZIP", "042", "\\END"));
  IndexRecord r;
  // These indices lie around the read-block edges the test name speaks of, so records on both
  // sides of an edge are found.
  for (int i : {0, 667, 668, 669, 1335, 1336, 1999}) {
    std::string name = "f" + std::to_string(i) + ".zip";
    SCOPED_TRACE(name);
    ASSERT_TRUE(FindIndexEntry("T.NDX", name, r));
    EXPECT_EQ(r.FileName, "F" + std::to_string(i) + ".ZIP");
  }
  ASSERT_TRUE(FindIndexEntry("T.NDX", "LAST.ZIP", r));
  EXPECT_EQ(r.Volume, "042");
  EXPECT_FALSE(FindIndexEntry("T.NDX", "Y", r));
}

TEST_F(VolIndexTest, LookUpYieldsEveryRecordOfAName) {
  // The same name on the first and last volume of a library longer than a
  // read block, once in another case, and a name only one volume holds.
  std::string index = IndexRecordBytes("README.TXT", "001", "\\V1");
  // 1499 filler records put the matching records far apart, in different read blocks.
  for (int v = 2; v <= 1500; v++) index += IndexRecordBytes("F" + std::to_string(v) + ".ZIP", "002", "\\V2");
  index += IndexRecordBytes("readme.txt", "017", "\\V17") + IndexRecordBytes("ONCE.ZIP", "018", "\\V18") +
           IndexRecordBytes("README.TXT", "999", "\\V999");
  WriteFile("T.NDX", index);
  // Matches come back in file order, and the lower-case copy on volume 017 counts as a match.
  std::vector<IndexRecord> all = FindIndexEntries("T.NDX", "Readme.Txt");
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].Volume, "001");
  EXPECT_EQ(all[1].Volume, "017");
  EXPECT_EQ(all[1].VolumeDir, "\\V17");
  EXPECT_EQ(all[2].Volume, "999");
  ASSERT_EQ(FindIndexEntries("T.NDX", "ONCE.ZIP").size(), 1u);
  EXPECT_TRUE(FindIndexEntries("T.NDX", "NONE.ZIP").empty());
  EXPECT_TRUE(FindIndexEntries("T.NDX", "").empty());
  // The single look-up still takes the first.
  IndexRecord r;
  ASSERT_TRUE(FindIndexEntry("T.NDX", "README.TXT", r));
  EXPECT_EQ(r.Volume, "001");
}

TEST(SameVolume, NumbersCompareByValue) {
  // Leading zeros and blanks and letter case do not matter. Two empty numbers are not the same
  // volume, and a trailing letter makes numbers differ.
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"007", "7", true},  {"7", "007", true},   {"007", "070", false},
      {" 12", "12", true}, {"ABC", "abc", true}, {"ABC", "ABD", false},
      {"", "", false},     {"0", "000", true},   {"12", "12X", false},
  };
  for (const auto& [a, b, same] : cases) EXPECT_EQ(SameVolume(a, b), same) << a << " " << b;
}

}  // namespace
