#include "app/search.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "app/library_call.h"
#include "console/flags.h"
#include "kit/door_state.h"
#include "support/strings.h"

namespace {

// Listing A: a heading, entries with descriptions, a blank line, a lone heading.
const std::string HeadA = " Volume A files";
const std::string Alpha = "ALPHA.ZIP          100  01-02-93  archive of tools";
const std::string Alpha1 = "                               | one";
const std::string Alpha2 = "                               | two";
const std::string Alpha3 = "                               | has the ZiPpO word";
const std::string Alpha4 = "                               | four";
const std::string Gamma = "GAMMA.ZIP          300  01-02-93  COMMON text";
const std::string Gamma1 = "                               | gamma more";
const std::string Delta = "DELTA.ZIP          400  01-02-93  common too";
const std::string Delta1 = "                               | delta more";
const std::string Eps = "EPS.ZIP            500  01-02-93  nothing here";
const std::string Eps1 = "                               | eps more";
const std::string Orphan = " lone heading ORPHANWORD";
const std::string LastA = "LASTA.ZIP          600  01-02-93  last of A";
const std::string LastA1 = "                               | lasta more";
// Listing B begins with a heading that starts with a blank.
const std::string HeadB = " TOPWORD heading of B";
const std::string Beta =
    "BETA.ZIP           700  01-02-93  beta" + std::string(60, '.') + "FARWORD";
// The headings the search puts above each volume's hits: the number from the
// volume line, the title from the listing's first line.
const std::string VolumeA = "  Volume 001: Volume A files";
const std::string VolumeB = "  Volume 002: TOPWORD heading of B";

std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\r\n";
  return text;
}

// A line as DisplayDirLine shows it without colours: the first "|" becomes a blank.
std::string Shown(std::string line) {
  size_t bar = line.find('|');
  if (line[0] == ' ' && bar != std::string::npos) line[bar] = ' ';
  return line.substr(0, 80);
}

class SearchTest : public LibraryCallTest {
 protected:
  void SetUp() override {
    LibraryCallTest::SetUp();
    WriteFile("VOL.LST", "001\\A\r\nA.DIR\r\n002\\B\r\nB.DIR\r\n");
    WriteFile("A.DIR", Lines({HeadA, Alpha, Alpha1, Alpha2, Alpha3, Alpha4, Gamma, Gamma1, Delta,
                              Delta1, Eps, Eps1, "", Orphan, LastA, LastA1}));
    WriteFile("B.DIR", Lines({HeadB, Beta}));
    door.Config.VolumeListFile = "VOL.LST";
  }
  // The result lines: what was sent between the cleared screen and the flag prompt.
  std::vector<std::string> Results() {
    std::string sent = Sent();
    // Every clear screen is followed by a cursor-home.
    size_t from = sent.find("\x1b[2J\x1b[H");
    size_t to = sent.find("Filename(s) to flag:");
    EXPECT_NE(from, std::string::npos);
    EXPECT_NE(to, std::string::npos);
    std::vector<std::string> lines;
    if (from == std::string::npos || to == std::string::npos) return lines;
    std::string text = sent.substr(from + 7, to - from - 7);
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find("\r\n", at);
      if (end == std::string::npos) break;
      lines.push_back(text.substr(at, end - at));
      at = end + 2;
    }
    return lines;
  }
};

TEST_F(SearchTest, MatchesAreShownWithTheirWholeEntry) {
  struct Case {
    const char* typed;
    std::vector<std::string> shown;
  };
  const Case cases[] = {
      {"zippo", {VolumeA, Alpha, Alpha1, Alpha2, Alpha3, Alpha4}},
      {"common", {VolumeA, Gamma, Gamma1, Delta, Delta1}},
      // The walk back from the top of B stops there: A's last entry is A's.
      {"TOPWORD", {VolumeB, HeadB}},
      {"orphanword", {VolumeA, Orphan}},
      {"volume a", {VolumeA, HeadA}},
      // Each volume's heading once, above its first hit.
      {"a.zip",
       {VolumeA, Alpha, Alpha1, Alpha2, Alpha3, Alpha4, Gamma, Gamma1, Delta, Delta1, LastA, LastA1,
        VolumeB, Beta}},
      {"FARWORD", {"No files found for FARWORD."}},
      {"NOWHERE", {"No files found for NOWHERE."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    line->output.clear();
    line->input = std::string(c.typed) + "\r\r";
    TextSearch();
    std::vector<std::string> expected;
    for (const std::string& l : c.shown) expected.push_back(Shown(l));
    EXPECT_EQ(Results(), expected);
    EXPECT_EQ(line->input, "");
  }
}

TEST_F(SearchTest, LinesAreCutAtColumn80) {
  line->input = "beta.zip\r\r";
  TextSearch();
  std::vector<std::string> results = Results();
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[1], Beta.substr(0, 80));
}

TEST_F(SearchTest, EmptyAnswerGivesOnlyTheFlagPrompt) {
  door.Config.VolumeListFile = "MISSING.LST";
  line->input = "\rA.ZIP\r";
  TextSearch();
  std::string sent = Sent();
  EXPECT_EQ(sent.find("\x1b[2J"), std::string::npos);
  EXPECT_NE(sent.find("Filename(s) to flag:"), std::string::npos);
  EXPECT_EQ(door.FlagList, "A.ZIP");
}

TEST_F(SearchTest, AnswerNoAtMorePromptEndsTheSearchButNotTheFlagPrompt) {
  std::string many;
  for (int i = 0; i < 40; i++) many += "F" + std::to_string(100 + i) + ".ZIP  hit\r\n";
  WriteFile("A.DIR", many);
  door.UserRecord[users::PageLength] = 12;
  line->input = "hit\rN\rF105.ZIP\r";
  TextSearch();
  std::string sent = Sent();
  EXPECT_EQ(Count(sent, "More:"), 1);
  // The volume's heading is the first of the 12 lines of the page.
  EXPECT_NE(sent.find("Volume 001"), std::string::npos);
  EXPECT_NE(sent.find("F110.ZIP"), std::string::npos);
  EXPECT_EQ(sent.find("F111.ZIP"), std::string::npos);
  EXPECT_LT(sent.find("More:"), sent.find("Filename(s) to flag:"));
  EXPECT_EQ(sent.find("No files found"), std::string::npos);
  EXPECT_EQ(door.FlagList, "F105.ZIP");
  // Flagged from the hits, the name is flagged on the volume that showed it.
  EXPECT_EQ(FlagListShown(), "F105.ZIP/001");
}

// Every volume holds a SAME.ZIP. A hit at the top of a listing shows no line
// of the listing before it, so a name flagged from the hits is flagged on the
// volume whose listing holds it, or on none where the hits do not show it.
TEST_F(SearchTest, HitsAtTheTopOfAListingNeverShowTheListingBefore) {
  const std::string SameA = "SAME.ZIP           100  01-02-93  from A";
  const std::string SameB = "SAME.ZIP           200  01-02-93  from B";
  const std::string Word = "                               | WORDATTOP";
  // B's first line is no heading: the volume's heading is its number alone.
  const std::string Heading = "  Volume 002";
  struct Case {
    const char* what;
    std::string listingB;
    std::vector<std::string> shown;
    std::string flagged;
  };
  const Case cases[] = {
      {"a continuation first", Lines({Word, SameB}), {Heading, Word}, "SAME.ZIP"},
      {"B's own entry above the hit", Lines({SameB, Word}), {Heading, SameB, Word}, "SAME.ZIP/002"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile("A.DIR", Lines({HeadA, Alpha, SameA, Alpha1}));
    WriteFile("B.DIR", c.listingB);
    ClearFlags();
    line->output.clear();
    line->input = "wordattop\rsame.zip\r";
    TextSearch();
    std::vector<std::string> expected;
    for (const std::string& l : c.shown) expected.push_back(Shown(l));
    EXPECT_EQ(Results(), expected);
    EXPECT_EQ(FlagListShown(), c.flagged);
  }
}

TEST_F(SearchTest, NonStopSuffixSearchesTheTextBeforeIt) {
  std::string many;
  for (int i = 0; i < 40; i++) many += "F" + std::to_string(100 + i) + ".ZIP  hit\r\n";
  WriteFile("A.DIR", many);
  door.UserRecord[users::PageLength] = 12;
  line->input = "hit ns\r\r";
  TextSearch();
  std::string sent = Sent();
  EXPECT_EQ(Count(sent, "More:"), 0);
  EXPECT_NE(sent.find("F139.ZIP"), std::string::npos);
}

TEST_F(SearchTest, DamagedListingsAreSearchedWithoutHarm) {
  WriteFile("A.DIR", std::string("BIN\0\xff.ZIP  x\r\n", 14) + std::string(7000, 'y') + "\r\n" +
                         "CR.ZIP\rONLY\rFOUNDIT\r\n" +
                         "EARLY.ZIP FOUNDIT\x1A"
                         "LATE.ZIP FOUNDIT\r\n");
  line->input = "foundit\r\r";
  TextSearch();
  std::vector<std::string> results = Results();
  std::string all;
  for (const std::string& r : results) all += r + "\n";
  EXPECT_NE(all.find("EARLY.ZIP FOUNDIT"), std::string::npos) << all;
  EXPECT_EQ(all.find("LATE.ZIP"), std::string::npos) << all;
}

// The bytes DisplayDirLine sends for lines in the default ANSI colours: an
// entry line in magenta, green and red columns, anything else in white (its
// colour sent only when the colour before was another one).
std::string Coloured(const std::vector<std::string>& lines, std::string last) {
  std::string bytes;
  for (std::string line : lines) {
    bool entry = false;
    if (!line.empty() && std::isalnum(static_cast<unsigned char>(line[0]))) {
      entry = line.size() >= 21 && line[20] >= '0' && line[20] <= '9';
    } else if (!line.empty() && line[0] == ' ') {
      size_t bar = line.find('|');
      if (bar != std::string::npos) {
        line[bar] = ' ';
        entry = bar >= 31;
      }
    }
    auto columns = [&line](size_t first, size_t count) {
      return first > line.size() ? std::string() : line.substr(first, count);
    };
    if (entry) {
      bytes += "\x1b[1;35m" + columns(0, 13) + "\x1b[1;32m" + columns(13, 9) + "\x1b[1;31m" +
               columns(22, 10) + "\x1b[0m" + columns(32, std::string::npos);
      last = "0";
    } else {
      if (last != "1;37") bytes += "\x1b[1;37m";
      bytes += line;
      last = "1;37";
    }
    bytes += "\r\n";
  }
  return bytes;
}

// Filler lines (CR LF included) of exactly the given number of bytes, at
// least 12, none holding a search text of the cases below.
std::string Filler(size_t bytes) {
  std::string text;
  while (bytes > 0) {
    size_t length = bytes >= 80 ? 60 : bytes;
    std::string body = "FILL.ZIP " + std::string(80, 'f');
    text += body.substr(0, length - 2) + "\r\n";
    bytes -= length;
  }
  return text;
}

// Filler, then the line, placed so that its byte at `column` (from 0) is byte
// `offset` of the listing.
std::string LineAt(size_t offset, const std::string& lineText, size_t column) {
  return Filler(offset - column) + lineText + "\r\n";
}

TEST_F(SearchTest, ShownLinesAndColoursStayExactlyAsBefore) {
  struct Case {
    std::string what;
    std::string typed;
    std::string listingA;
    std::string listingB;
    std::vector<std::string> shown;
    int volume = 1;  // the volume whose heading comes first
  };
  const std::string Hit = "HIT.ZIP            100  01-02-93  QUUXWORD here";
  const std::string Entry = "ENTRY.ZIP          200  01-02-93  an entry";
  const std::string More1 = "                               | first more";
  const std::string More2 = "                               | second more QUUXWORD";
  const std::string Plain = "PLAIN.ZIP          300  01-02-93  nothing";
  const std::string Long = "LONG.ZIP" + std::string(64, '.') + "QUUXWORD" + std::string(20, '.');
  const std::string Dashes(72, '-');
  std::vector<Case> cases;
  for (size_t boundary : {65536u, 131072u, 262144u, 524288u}) {
    for (size_t before : {1u, 4u, 7u, 8u}) {
      cases.push_back(
          {"text across byte " + std::to_string(boundary) + " less " + std::to_string(before),
           "quuxword",
           LineAt(boundary - before, Hit, 34) + Plain + "\r\n",
           "",
           {Hit}});
    }
    // A CR LF cut by a block end is one line end: no empty line stops the walk back.
    cases.push_back({"CR LF across byte " + std::to_string(boundary),
                     "quuxword",
                     LineAt(boundary - 1, Entry + "\r\n" + More1, Entry.size() + 2 + More1.size()) +
                         More2 + "\r\n",
                     "",
                     {Entry, More1, More2}});
  }
  std::vector<std::string> farBelow;
  std::string farListing = Entry + "\r\n";
  for (int i = 0; i < 24; i++) {
    std::string more = "                               | line " + std::to_string(i);
    farListing += more + "\r\n";
    if (i >= 5) farBelow.push_back(more);
  }
  farListing += More2 + "\r\n";
  farBelow.push_back(More2);
  cases.insert(
      cases.end(),
      {
          {"text ending at column 80",
           "quuxword",
           Plain + "\r\nX.ZIP" + std::string(67, '.') + "QUUXWORDtail\r\n",
           "",
           {"X.ZIP" + std::string(67, '.') + "QUUXWORD"}},
          {"text ending at column 81",
           "quuxword",
           "X.ZIP" + std::string(68, '.') + "QUUXWORD\r\n",
           "",
           {}},
          {"text starting at column 81",
           "quuxword",
           "X.ZIP" + std::string(75, '.') + "QUUXWORD\r\n",
           "",
           {}},
          {"line longer than a read block",
           "quuxword",
           Long + std::string(300000, 'z') + "QUUXWORD\r\n" + More1 + "\r\n" + Plain + "\r\n",
           "",
           {Long.substr(0, 80), More1}},
          {"text only beyond column 80 of a long line",
           "quuxword",
           "X.ZIP" + std::string(300000, 'z') + "QUUXWORD\r\n" + Plain + "\r\n",
           "",
           {}},
          {"CR only line ends",
           "quuxword",
           Entry + "\r" + More1 + "\r" + More2 + "\r" + Plain + "\r",
           "",
           {Entry, More1, More2}},
          {"LF only line ends",
           "quuxword",
           Entry + "\n" + More1 + "\n" + More2 + "\n" + Plain + "\n",
           "",
           {Entry, More1, More2}},
          {"LF CR ends a line and an empty one",
           "quuxword",
           Entry + "\n\r" + More2 + "\n",
           "",
           {More2}},
          {"Ctrl-Z within a line ends the listing",
           "quuxword",
           Plain + "\r\nEARLY.ZIP QUUXWORD\x1A"
                   "LATE.ZIP QUUXWORD\r\n",
           "",
           {"EARLY.ZIP QUUXWORD"}},
          {"Ctrl-Z at a line start ends the listing",
           "quuxword",
           Plain + "\r\n\x1A"
                   "LATE.ZIP QUUXWORD\r\n",
           "",
           {}},
          {"Ctrl-Z ends the continuations shown",
           "quuxword",
           Hit + "\r\n" + More1 + "\x1A" + More2 + "\r\n",
           "",
           {Hit, More1}},
          {"last line without line end", "quuxword", Plain + "\r\n" + Hit, "", {Hit}},
          {"text at the very start",
           "quuxword",
           "QUUXWORD.ZIP\r\n" + Plain + "\r\n",
           "",
           {"QUUXWORD.ZIP"}},
          {"text as the last bytes",
           "quuxword",
           Plain + "\r\nEND.ZIP QUUXWORD",
           "",
           {"END.ZIP QUUXWORD"}},
          {"match in a heading walks back to the entry",
           "quuxword",
           Entry + "\r\n" + More1 + "\r\n heading QUUXWORD\r\n" + Plain + "\r\n",
           "",
           {Entry, More1, " heading QUUXWORD"}},
          {"heading after an empty line",
           "quuxword",
           Entry + "\r\n\r\n heading QUUXWORD\r\n",
           "",
           {" heading QUUXWORD"}},
          {"continuation far below its entry shows the 19 lines before it", "quuxword", farListing,
           "", farBelow},
          {"matching entries one after another",
           "quuxword",
           Hit + "\r\n" + More1 + "\r\n" + Hit + "\r\n" + More2 + "\r\n" + Plain + "\r\n" + More1 +
               "\r\n",
           "",
           {Hit, More1, Hit, More2}},
          {"matching continuation of a shown entry is shown once",
           "quuxword",
           Hit + "\r\n" + More2 + "\r\n" + More1 + "\r\n" + Plain + "\r\n",
           "",
           {Hit, More2, More1}},
          {"walk back stops at the top of its listing",
           "quuxword",
           Plain + "\r\n" + Entry,
           More1 + "\r\n" + More2 + "\r\n",
           {More1, More2},
           2},
          {"walk back stops at the top of a listing after a long one",
           "quuxword",
           Filler(300000) + Entry + "\r\n" + More1 + "\r\n",
           More1 + "\r\n" + More2 + "\r\n",
           {More1, More2},
           2},
          {"walk back stops at lines never read", "quuxword", "", More2 + "\r\n", {More2}, 2},
          {"mixed case, NUL and high bytes",
           "quux",
           std::string("N\0L\x82.ZIP \x90qUuX\xff\r\n", 17) + "\x82QUU.ZIP\r\n",
           "",
           {std::string("N\0L\x82.ZIP \x90qUuX\xff", 15)}},
          {"text of non-letters", "1.0-b", "V1.0-B.ZIP\r\nV1.0B.ZIP\r\n", "", {"V1.0-B.ZIP"}},
          {"text as long as the line",
           Dashes,
           Dashes + "\r\n" + Dashes.substr(1) + "\r\n",
           "",
           {Dashes}},
          {"white lines one after another keep one colour code",
           "quuxword",
           "NOTE QUUXWORD one\r\nNOTE QUUXWORD two\r\n" + Hit + "\r\nNOTE QUUXWORD three\r\n",
           "",
           {"NOTE QUUXWORD one", "NOTE QUUXWORD two", Hit, "NOTE QUUXWORD three"}},
          {"repeated first letters", "aab", "AAAAAAB.ZIP\r\nAAAAAA.ZIP\r\n", "", {"AAAAAAB.ZIP"}},
      });
  door.GraphicsMode = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile("A.DIR", c.listingA);
    WriteFile("B.DIR", c.listingB);
    line->output.clear();
    line->input = c.typed + "\r\r";
    TextSearch();
    std::string sent = Sent();
    // The result lines run from the cleared screen to the colour of the flag prompt.
    size_t from = sent.find("\x1b[2J\x1b[H");
    size_t prompt = sent.find("Filename(s) to flag:");
    ASSERT_NE(from, std::string::npos);
    ASSERT_NE(prompt, std::string::npos);
    std::string results = sent.substr(from + 7, prompt - from - 7);
    if (c.shown.empty()) {
      EXPECT_NE(results.find("No files found for " + UpperCased(c.typed) + "."), std::string::npos)
          << results;
      continue;
    }
    // The search prompt left yellow as the last colour; the flag prompt is yellow again.
    // The listings' first lines are no headings: the volume's heading is its number alone.
    std::vector<std::string> shown = c.shown;
    shown.insert(shown.begin(), "  Volume 00" + std::to_string(c.volume));
    std::string expected = Coloured(shown, "1;33") + "\x1b[1;33m";
    EXPECT_EQ(results, expected);
  }
}

using SearchDeathTest = SearchTest;

TEST_F(SearchDeathTest, MissingListingIsFatal) {
  WriteFile("VOL.LST", "001\\A\r\nA.DIR\r\n002\\B\r\nGONE.DIR\r\n");
  line->input = "zippo\r\r";
  EXPECT_EXIT(TextSearch(), ::testing::ExitedWithCode(2), "");
}

}  // namespace
