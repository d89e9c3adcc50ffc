#include "app/indexsummary.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>

#include "app/volindex.h"
#include "common/door_test.h"
#include "kit/door_state.h"

namespace {

class IndexSummaryTest : public DoorTest {
 protected:
  IndexSummary Build(const std::string& list) {
    WriteFile("VOLUMES.LST", list);
    door.Args = {"/NDX", "TAPES.NDX", "VOLUMES.LST"};
    IndexSummary summary;
    EXPECT_TRUE(BuildIndex(&summary));
    EXPECT_EQ(static_cast<long>(ReadFile("TAPES.NDX").size()), summary.Names * IndexRecordSize);
    return summary;
  }
};

// A name is the same name in any case and however wide its column; a name
// twice on one volume is on one volume; a volume without entries counts.
TEST_F(IndexSummaryTest, NamesOnSeveralVolumesAreCountedOnce) {
  WriteFile("one.lst",
            "ONE.ZIP        100  01-02-93  first\r\n"
            "TWO.ZIP        100  01-02-93  second\r\n"
            "two.zip        100  01-02-93  second again, lower case\r\n"
            "                              | a continuation line\r\n");
  WriteFile("two.lst",
            "ONE.ZIP\r\n"
            "THREE.ZIP      100  01-02-93  only here\r\n");
  WriteFile("three.lst", "one.zip          1  01-02-93\r\nTWO.ZIP          1  01-02-93\r\n");
  WriteFile("four.lst", "   just a heading\r\n");
  // Only letters a-z have a case: the characters next to them, and code
  // page 437 letters, are names of their own.
  WriteFile("five.lst",
            "A`B.ZIP\r\nA{B.ZIP\r\n\x84"
            "BC.ZIP\r\nLAST.ZIP\r\n");
  WriteFile("six.lst",
            "A@B.ZIP\r\nA[B.ZIP\r\n\xA4"
            "BC.ZIP\r\nlast.zip\r\n");
  IndexSummary s = Build(
      "001\r\none.lst\r\n002\r\ntwo.lst\r\n003\r\nthree.lst\r\n004\r\nfour.lst\r\n"
      "005\r\nfive.lst\r\n006\r\nsix.lst\r\n");
  EXPECT_EQ(s.Volumes, 6);
  EXPECT_EQ(s.Names, 15);
  EXPECT_EQ(s.Shared, 3);
  EXPECT_EQ(IndexSummaryText(s),
            "6 volumes read, 15 names indexed, 3 names held by several volumes");
}

// Volumes far apart: a name on the first volume and again hundreds of
// volumes later (many volumes between without entries) is on two volumes,
// and one given twice by that later volume still on two.
TEST_F(IndexSummaryTest, NamesFarApartAreCountedAcrossThem) {
  struct Case {
    const char* what;
    int apart;  // volumes from the first to the last
  } cases[] = {{"next volume", 1}, {"254 apart", 254}, {"255 apart", 255}, {"700 apart", 700}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile("first.lst", "FAR.ZIP\r\nONLY.ZIP\r\n");
    WriteFile("empty.lst", "   a heading only\r\n");
    WriteFile("last.lst", "far.zip\r\nFAR.ZIP\r\nOTHER.ZIP\r\n");
    std::string list = "1\r\nfirst.lst\r\n";
    for (int v = 2; v <= c.apart; ++v) list += std::to_string(v) + "\r\nempty.lst\r\n";
    list += std::to_string(c.apart + 1) + "\r\nlast.lst\r\n";
    IndexSummary s = Build(list);
    EXPECT_EQ(s.Volumes, c.apart + 1);
    EXPECT_EQ(s.Names, 5);
    EXPECT_EQ(s.Shared, 1);
  }
}

// Many volumes drawing names from one pool: the count agrees with a plain
// map of each name's volumes.
TEST_F(IndexSummaryTest, AgreesWithAPlainCountOnALargerLibrary) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> pick(0, 2999);
  std::map<std::string, std::set<int>> volumesOf;
  std::string list;
  long names = 0;
  for (int v = 1; v <= 40; ++v) {
    std::string listing;
    for (int e = 0; e < 400; ++e) {
      char name[13];
      std::snprintf(name, sizeof name, "F%07d.ZIP", pick(random));
      listing += std::string(name) + "   1  01-02-93  text\r\n";
      volumesOf[name].insert(v);
      ++names;
    }
    std::string file = "v" + std::to_string(v) + ".lst";
    WriteFile(file, listing);
    list += std::to_string(v) + "\r\n" + file + "\r\n";
  }
  long shared = 0;
  for (const auto& [name, volumes] : volumesOf) shared += volumes.size() > 1;
  IndexSummary s = Build(list);
  EXPECT_EQ(s.Volumes, 40);
  EXPECT_EQ(s.Names, names);
  EXPECT_EQ(s.Shared, shared);
  EXPECT_GT(shared, 0);
  EXPECT_LT(shared, static_cast<long>(volumesOf.size()));
}

}  // namespace
