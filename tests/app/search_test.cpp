#include "app/search.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/library_call.h"
#include "kit/door_state.h"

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
const std::string Beta = "BETA.ZIP           700  01-02-93  beta" + std::string(60, '.') + "FARWORD";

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
    size_t from = sent.find("\x1b[2J");
    size_t to = sent.find("Filename(s) to flag:");
    EXPECT_NE(from, std::string::npos);
    EXPECT_NE(to, std::string::npos);
    std::vector<std::string> lines;
    if (from == std::string::npos || to == std::string::npos) return lines;
    std::string text = sent.substr(from + 4, to - from - 4);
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
      {"zippo", {Alpha, Alpha1, Alpha2, Alpha3, Alpha4}},
      {"common", {Gamma, Gamma1, Delta, Delta1}},
      {"TOPWORD", {LastA, LastA1, HeadB}},
      {"orphanword", {Orphan}},
      {"volume a", {HeadA}},
      {"FARWORD", {}},
      {"NOWHERE", {}},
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
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0], Beta.substr(0, 80));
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
  EXPECT_NE(sent.find("F111.ZIP"), std::string::npos);
  EXPECT_EQ(sent.find("F112.ZIP"), std::string::npos);
  EXPECT_LT(sent.find("More:"), sent.find("Filename(s) to flag:"));
  EXPECT_EQ(door.FlagList, "F105.ZIP");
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
                         "CR.ZIP\rONLY\rFOUNDIT\r\n" + "EARLY.ZIP FOUNDIT\x1A" "LATE.ZIP FOUNDIT\r\n");
  line->input = "foundit\r\r";
  TextSearch();
  std::vector<std::string> results = Results();
  std::string all;
  for (const std::string& r : results) all += r + "\n";
  EXPECT_NE(all.find("EARLY.ZIP FOUNDIT"), std::string::npos) << all;
  EXPECT_EQ(all.find("LATE.ZIP"), std::string::npos) << all;
}

using SearchDeathTest = SearchTest;

TEST_F(SearchDeathTest, MissingListingIsFatal) {
  WriteFile("VOL.LST", "001\\A\r\nA.DIR\r\n002\\B\r\nGONE.DIR\r\n");
  line->input = "zippo\r\r";
  EXPECT_EXIT(TextSearch(), ::testing::ExitedWithCode(2), "");
}

}  // namespace
