#include "app/catalog.h"

#include <gtest/gtest.h>

#include "console/flags.h"

namespace {

TEST(CatalogNames, PlainNamesForAVolume) {
  // One volume's files in order: each gets its listed name.
  struct Case {
    const char* original;
    const char* listed;
  } cases[] = {
      {"TOOLS.ZIP", "TOOLS.ZIP"},
      {"docs/readme.txt", "README.TXT"},         // case alone changes nothing
      {"old/README.TXT", "README-1.TXT"},        // a second README.TXT on the volume
      {"Read me first.txt", "README-2.TXT"},     // blanks go
      {"archive.tar.gz", "ARCHIV-1.GZ"},         // a dot in the base
      {"Program.html", "PROGRA-1.HTM"},          // a long extension
      {"Makefile", "MAKEFILE"},
      {"-rf", "RF-1"},                           // never an option
      {".profile", "PROFIL-1"},
      {"NUL.TXT", "NUL-1.TXT"},                  // never a device
      {"caf\xC3\xA9+bar.doc", "CAF__B-1.DOC"},   // a UTF-8 letter and a "+" as "_"
      {"sub/caf\xC3\xA9+bar.doc", "CAF__B-2.DOC"},
      {"averyveryverylongname.zip", "AVERYV-1.ZIP"},
  };
  std::set<std::string> taken;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.original);
    std::string listed = PlainNameFor(c.original, taken);
    EXPECT_EQ(listed, c.listed);
    // Every listed name is one the door takes from a caller and restores.
    EXPECT_TRUE(IsPlainFileName(listed));
    EXPECT_TRUE(IsPlainDosName(listed));
  }
}

TEST(CatalogNames, TheTildeNumberGrowsIntoTheBase) {
  std::set<std::string> taken;
  std::string last;
  for (int i = 0; i < 12; i++) last = PlainNameFor("Long name " + std::to_string(i) + ".txt", taken);
  EXPECT_EQ(last, "LONGN-12.TXT");
  EXPECT_EQ(taken.size(), 12u);
}

TEST(CatalogDescriptions, DescriptIonLines) {
  std::map<std::string, std::string> d = ReadDescriptIon(
      "tools.zip Disk tools for DOS\r\n"
      "\"Read me first.txt\" Start here\r\n"
      "GAMES.ARC\tArcade games\x04\xC2 4DOS data\r\n"
      "NODESC.TXT\r\n"
      "\"unclosed name.txt description\r\n");
  EXPECT_EQ(d.size(), 3u);
  EXPECT_EQ(d["TOOLS.ZIP"], "Disk tools for DOS");
  EXPECT_EQ(d["READ ME FIRST.TXT"], "Start here");
  EXPECT_EQ(d["GAMES.ARC"], "Arcade games");
}

TEST(CatalogDescriptions, DizLinesAreTrimmedAndAtMostTen) {
  std::string diz = "\r\n\r\n  Super Tool v1.0  \r\nline\twith tab\x1b[1m\r\n";
  for (int i = 0; i < 12; i++) diz += "more " + std::to_string(i) + "\r\n";
  diz += "\r\n\x1A after the end";
  std::vector<std::string> lines = DizLines(diz);
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[0], "  Super Tool v1.0");
  EXPECT_EQ(lines[1], "line with tab [1m");
  EXPECT_EQ(lines[9], "more 7");
}

TEST(CatalogListing, EntryLinesInTheBoardsColumns) {
  CatalogEntry e;
  e.listed = "TOOLS.ZIP";
  e.size = 84512;
  e.modified = 763747200;  // 1994-03-15 16:00 UTC
  e.description = {"Disk tools", "for DOS and OS/2; this second line is long enough to be wrapped at a word"};
  std::vector<std::string> lines = EntryLines(e);
  ASSERT_EQ(lines.size(), 3u);
  const std::string& entry = lines[0];
  EXPECT_EQ(entry.substr(0, 13), "TOOLS.ZIP    ");
  EXPECT_EQ(entry.substr(13, 8), "   84512");  // ends in column 21, a digit
  EXPECT_EQ(entry.substr(23, 3), "03-");       // MM-DD-YY from column 24
  EXPECT_EQ(entry.substr(33), "Disk tools");
  for (size_t i = 1; i < lines.size(); i++) {
    EXPECT_EQ(lines[i].substr(0, 33), std::string(31, ' ') + "| ");
    EXPECT_LE(lines[i].size(), 78u);
  }
  EXPECT_EQ(lines[1].substr(33) + " " + lines[2].substr(33), e.description[1]);

  // No description: the line ends after the date; a size past eight digits
  // is written whole.
  e.description.clear();
  e.size = 123456789012;
  lines = EntryLines(e);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(13, 12), "123456789012");
  EXPECT_EQ(lines[0].size(), 35u);
}

TEST(CatalogListing, HeadingsBeginWithABlank) {
  std::vector<CatalogEntry> entries(3);
  entries[0].path = "A.TXT";
  entries[1].path = "sub/B.TXT";
  entries[2].path = "sub/C.TXT";
  entries[0].listed = "A.TXT";
  entries[1].listed = "B.TXT";
  entries[2].listed = "C.TXT";
  std::string text = ListingText("001", "backup.tar", entries);
  std::vector<std::string> names;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    ASSERT_NE(end, std::string::npos);
    std::string line = text.substr(start, end - start);
    // Only entry lines begin with a character other than a blank.
    if (!line.empty() && line[0] != ' ') names.push_back(line.substr(0, 5));
    start = end + 2;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"A.TXT", "B.TXT", "C.TXT"}));
  EXPECT_NE(text.find("\r\n  sub/\r\n"), std::string::npos);
}

TEST(CatalogNamesFile, ListedNamesLeadBackToTheirPaths) {
  std::vector<CatalogEntry> entries(2);
  entries[0].listed = "README-1.TXT";
  entries[0].path = "docs/Read me first.txt";
  entries[1].listed = "TOOLS.ZIP";
  entries[1].path = "TOOLS.ZIP";
  VolumeNames names = ReadNamesFile(NamesFileText("/srv/backups/my volume.tar.gz", entries));
  EXPECT_EQ(names.source, "/srv/backups/my volume.tar.gz");
  std::string path;
  ASSERT_TRUE(PathOnVolume(names, "readme-1.txt", path));
  EXPECT_EQ(path, "docs/Read me first.txt");
  ASSERT_TRUE(PathOnVolume(names, "TOOLS.ZIP", path));
  EXPECT_EQ(path, "TOOLS.ZIP");
  EXPECT_FALSE(PathOnVolume(names, "OTHER.ZIP", path));
}

}  // namespace
