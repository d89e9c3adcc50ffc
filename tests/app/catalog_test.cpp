#include "app/catalog.h"

#include <gtest/gtest.h>

#include "console/flags.h"
#include "support/strings.h"

namespace {

std::vector<CatalogEntry> Entries(const std::vector<std::string>& paths) {
  std::vector<CatalogEntry> entries;
  for (const std::string& path : paths) {
    entries.emplace_back();
    entries.back().path = path;
  }
  return entries;
}

TEST(CatalogNames, ListedNamesOfALibrary) {
  // Two volumes' files in order, each with the name it is listed under.
  struct Case {
    const char* original;
    const char* listed;
  } first[] =
      {
          {"TOOLS.ZIP", "TOOLS.ZIP"},
          {"docs/readme.txt", "README.TXT"},      // case alone changes nothing
          {"old/README.TXT", "README-1.TXT"},     // a second README.TXT on the volume
          {"Read me first.txt", "README-2.TXT"},  // blanks go
          {"archive.tar.gz", "ARCHIV-1.GZ"},      // a dot in the base
          {"Program.html", "PROGRA-1.HTM"},       // a long extension
          {"Makefile", "MAKEFILE"},
          {"-rf", "RF-1"},  // never an option
          {".profile", "PROFIL-1"},
          {"NUL.TXT", "NUL-1.TXT"},                 // never a device
          {"caf\xC3\xA9+bar.doc", "CAF__B-1.DOC"},  // a UTF-8 letter and a "+" as "_"
          {"sub/caf\xC3\xA9+bar.doc", "CAF__B-2.DOC"},
          {"averyveryverylongname.zip", "AVERYV-1.ZIP"},
          {"a/FILE_ID.DIZ", "FILE_ID.DIZ"},
          {"b/FILE_ID.DIZ", "FILE_I-1.DIZ"},
      },
    second[] = {
        {"readme.txt", "README.TXT"},           // each volume keeps its own plain names
        {"x/README.TXT", "README-4.TXT"},       // -3 is a plain name of this volume
        {"Read me first.txt", "README-5.TXT"},  // never a made-up name of another volume
        {"README-3.TXT", "README-3.TXT"},      {"c/FILE_ID.DIZ", "FILE_ID.DIZ"},
        {"d/FILE_ID.DIZ", "FILE_I-2.DIZ"},
    };
  std::vector<CatalogEntry> one, two;
  for (const Case& c : first) one.push_back(Entries({c.original})[0]);
  for (const Case& c : second) two.push_back(Entries({c.original})[0]);
  GiveListedNames({&one, &two});
  for (size_t i = 0; i < one.size() + two.size(); i++) {
    const Case& c = i < one.size() ? first[i] : second[i - one.size()];
    const CatalogEntry& e = i < one.size() ? one[i] : two[i - one.size()];
    SCOPED_TRACE(c.original);
    EXPECT_EQ(e.listed, c.listed);
    // Every listed name is one the door takes from a caller and restores.
    EXPECT_TRUE(IsPlainFileName(e.listed));
    EXPECT_TRUE(IsPlainDosName(e.listed));
    // A made-up name is described by the file's own path, in code page 437.
    if (e.listed != UpperCased(LastPart(c.original)))
      EXPECT_EQ(e.description, std::vector<std::string>{DescriptionInCp437(c.original)});
    else
      EXPECT_TRUE(e.description.empty());
  }
  EXPECT_EQ(one[10].description, std::vector<std::string>{"caf\x82+bar.doc"});

  // Run again on the same volumes: the same names.
  std::vector<CatalogEntry> again = one;
  std::vector<CatalogEntry> againTwo = two;
  GiveListedNames({&again, &againTwo});
  for (size_t i = 0; i < one.size(); i++) EXPECT_EQ(again[i].listed, one[i].listed);
  for (size_t i = 0; i < two.size(); i++) EXPECT_EQ(againTwo[i].listed, two[i].listed);
}

TEST(CatalogNames, ADescriptionIsKeptBesideAMadeUpName) {
  std::vector<CatalogEntry> v = Entries({"Disk Doctor.exe"});
  v[0].description = {"Mends bad clusters"};
  GiveListedNames({&v});
  EXPECT_EQ(v[0].listed, "DISKDO-1.EXE");
  EXPECT_EQ(v[0].description, std::vector<std::string>{"Mends bad clusters"});
}

TEST(CatalogNames, TheNumberGrowsIntoTheBase) {
  NameRegister names;
  std::string last;
  for (int i = 0; i < 12; i++) last = MadeUpName("Long name " + std::to_string(i) + ".txt", names);
  EXPECT_EQ(last, "LONGN-12.TXT");
  EXPECT_EQ(names.taken.size(), 12u);
  // Bases alike in their first six characters share the numbers.
  EXPECT_EQ(MadeUpName("Long nail.txt", names), "LONGN-13.TXT");
  EXPECT_EQ(MadeUpName("Long nail.doc", names), "LONGNA-1.DOC");
}

TEST(CatalogNames, ManyFilesOfOneNameGetNamesOfTheirOwn) {
  std::vector<CatalogEntry> v;
  for (int i = 0; i < 20000; i++)
    v.push_back(Entries({"f" + std::to_string(i) + "/README.TXT"})[0]);
  GiveListedNames({&v});
  std::set<std::string> seen;
  for (const CatalogEntry& e : v) {
    EXPECT_TRUE(IsPlainDosName(e.listed)) << e.listed;
    EXPECT_TRUE(seen.insert(e.listed).second) << e.listed;
  }
  EXPECT_EQ(v[0].listed, "README.TXT");
  EXPECT_EQ(v[19999].listed, "RE-19999.TXT");
}

TEST(CatalogDescriptions, Utf8BecomesCodePage437) {
  struct Case {
    const char* text;
    const char* cp437;
  } cases[] = {
      {"Z\xC3\xBCrich", "Z\x81rich"},                                  // ü
      {"\xE2\x95\x94\xE2\x95\x90 box \xC2\xBD", "\xC9\xCD box \xAB"},  // box drawing, one half
      {"Euro \xE2\x82\xAC and \xF0\x9F\x98\x80", "Euro ? and ?"},      // none in the code page
      {"Z\x81rich \xC9\xCD", "Z\x81rich \xC9\xCD"},                    // already code page 437
      {"plain text", "plain text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(DescriptionInCp437(c.text), c.cp437);
  }
  EXPECT_EQ(ReadDescriptIon("tools.zip Z\xC3\xBCrich tools\r\n")["TOOLS.ZIP"], "Z\x81rich tools");
  EXPECT_EQ(DizLines("Caf\xC3\xA9 1.0\r\n"), std::vector<std::string>{"Caf\x82 1.0"});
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
  e.description = {"Disk tools",
                   "for DOS and OS/2; this second line is long enough to be wrapped at a word"};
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

TEST(CatalogNamesFile, ListedNamesLeadBackToTheirPathsAndCopies) {
  std::vector<CatalogEntry> entries(3);
  entries[0].listed = "README-1.TXT";
  entries[0].path = "docs/Read me first.txt";
  entries[1].listed = "TOOLS.ZIP";
  entries[1].path = "TOOLS.ZIP";
  entries[2].listed = "INDEX-1.HTM";
  entries[2].path = "www/2 index.html";
  entries[2].copy = 3;
  std::string text = NamesFileText("/srv/backups/my volume.tar.gz", entries);
  EXPECT_NE(text.find("\nCOPY 3 INDEX-1.HTM www/2 index.html\n"), std::string::npos) << text;
  // A names file from before copies were recorded reads as before.
  std::string old = "SOURCE /srv/old.tar\r\nFILE README.TXT docs/README.TXT\r\n";
  struct Case {
    std::string text, listed, path;
    unsigned copy;
  } cases[] = {
      {text, "readme-1.txt", "docs/Read me first.txt", 1},
      {text, "TOOLS.ZIP", "TOOLS.ZIP", 1},
      {text, "index-1.htm", "www/2 index.html", 3},
      {old, "README.TXT", "docs/README.TXT", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.listed);
    std::string path;
    unsigned copy = 0;
    ASSERT_TRUE(PathOnVolume(ReadNamesFile(c.text), c.listed, path, copy));
    EXPECT_EQ(path, c.path);
    EXPECT_EQ(copy, c.copy);
  }
  EXPECT_EQ(ReadNamesFile(text).source, "/srv/backups/my volume.tar.gz");
  EXPECT_EQ(ReadNamesFile(old).source, "/srv/old.tar");
  std::string path;
  unsigned copy;
  EXPECT_FALSE(PathOnVolume(ReadNamesFile(text), "OTHER.ZIP", path, copy));
  // Lines it cannot take are passed over.
  VolumeNames bad = ReadNamesFile("COPY 0 A.TXT a\nCOPY x B.TXT b\nCOPY 2\nFILE C.TXT\nFILE  d\n");
  EXPECT_TRUE(bad.names.empty());
}

}  // namespace
