// The catalogue on fuzzed paths, descriptions and titles: a cleaned path
// stays on the volume and cleans to itself; every file of two volumes gets a
// plain name, unique on its volume, and a made-up name is unique across the
// library and the same when named again; the names file reads back every
// listed name's path and copy; "/NDX" finds exactly the listed names, in
// order, in the listing the catalogue wrote.
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "app/catalog.h"
#include "app/volindex.h"
#include "console/flags.h"
#include "fuzz_target.h"
#include "kit/door_state.h"
#include "support/strings.h"

namespace {

bool HasControl(const std::string& text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  return false;
}

// Whether a raw path names something on the volume: a part that is not
// empty or ".", and no ".." part.
bool StaysOnVolume(const std::string& raw) {
  bool named = false;
  size_t start = 0;
  while (start <= raw.size()) {
    size_t end = raw.find('/', start);
    if (end == std::string::npos) end = raw.size();
    std::string part = raw.substr(start, end - start);
    if (part == "..") return false;
    named = named || (!part.empty() && part != ".");
    start = end + 1;
  }
  return named;
}

void CheckPath(const std::string& raw, std::vector<CatalogEntry>& volume, unsigned copy,
               const std::string& description) {
  std::string path;
  bool taken = VolumePath(raw, path);
  FUZZ_CHECK(taken == (StaysOnVolume(raw) && !HasControl(raw)));
  if (!taken) return;
  std::string again;
  FUZZ_CHECK(VolumePath(path, again) && again == path);
  FUZZ_CHECK(path.front() != '/' && path.back() != '/' && path.find("//") == std::string::npos);
  for (const CatalogEntry& e : volume)
    if (e.path == path) return;  // a folder lists a path once
  CatalogEntry e;
  e.path = path;
  e.size = raw.size() * 977;
  e.copy = copy;
  if (!description.empty()) e.description = DizLines(description);
  volume.push_back(e);
}

std::vector<std::string> IndexNames(const std::string& file) {
  std::vector<std::string> names;
  FILE* f = std::fopen(file.c_str(), "rb");
  FUZZ_CHECK(f != nullptr);
  unsigned char record[IndexRecordSize];
  while (std::fread(record, 1, IndexRecordSize, f) == IndexRecordSize) {
    FUZZ_CHECK(record[0] >= 1 && record[0] <= 12);
    std::string name(reinterpret_cast<const char*>(record + 1), record[0]);
    TrimRight(name);
    names.push_back(name);
  }
  std::fclose(f);
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in{data, size};
  uint8_t choice = in.Byte();
  std::string title = in.Piece();
  std::string source = in.Piece();
  for (char& c : source)
    if (c == '\r' || c == '\n') c = '_';

  // A line per file: its raw path, and after a tab its description ("|"
  // between lines). The first (choice & 15) lines are volume 1's.
  std::vector<CatalogEntry> one, two;
  std::string rest = in.Rest();
  size_t start = 0, line = 0;
  while (start < rest.size() && line < 200) {
    size_t end = rest.find('\n', start);
    if (end == std::string::npos) end = rest.size();
    std::string text = rest.substr(start, end - start), description;
    start = end + 1;
    size_t tab = text.find('\t');
    if (tab != std::string::npos) {
      description = text.substr(tab + 1);
      text = text.substr(0, tab);
      for (char& c : description)
        if (c == '|') c = '\n';
    }
    unsigned copy = 1 + (line % 3 == 2 ? (choice >> 4) : 0);
    CheckPath(text, line < (choice & 15u) ? one : two, copy, description);
    line++;
  }

  GiveListedNames({&one, &two});
  std::set<std::string> plain, madeUp;
  for (std::vector<CatalogEntry>* volume : {&one, &two}) {
    std::set<std::string> onVolume;
    for (const CatalogEntry& e : *volume) {
      FUZZ_CHECK(IsPlainDosName(e.listed) && IsPlainFileName(e.listed));
      FUZZ_CHECK(onVolume.insert(e.listed).second);
      if (e.listed == UpperCased(LastPart(e.path)))
        plain.insert(e.listed);
      else
        FUZZ_CHECK(madeUp.insert(e.listed).second);
    }
  }
  for (const std::string& name : madeUp) FUZZ_CHECK(plain.count(name) == 0);
  std::vector<CatalogEntry> oneAgain = one, twoAgain = two;
  GiveListedNames({&oneAgain, &twoAgain});
  for (size_t i = 0; i < one.size(); i++) FUZZ_CHECK(oneAgain[i].listed == one[i].listed);
  for (size_t i = 0; i < two.size(); i++) FUZZ_CHECK(twoAgain[i].listed == two[i].listed);

  VolumeNames names = ReadNamesFile(NamesFileText(source, two));
  FUZZ_CHECK(names.source == source);
  FUZZ_CHECK(names.names.size() == two.size());
  for (const CatalogEntry& e : two) {
    std::string path;
    unsigned copy = 0;
    FUZZ_CHECK(PathOnVolume(names, e.listed, path, copy));
    FUZZ_CHECK(path == e.path && copy == e.copy);
  }

  StartFuzzDoor();
  WriteFuzzFile("ONE.LST", ListingText("001", title, one));
  WriteFuzzFile("VOLUMES.LST", "001/\r\nONE.LST\r\n");
  door.Args = {"/NDX", "BUILT.NDX", "VOLUMES.LST"};
  try {
    BuildIndex();
  } catch (const FuzzRunTimeError&) {
    FUZZ_CHECK(!"the index of a catalogue listing was not built");
  }
  std::vector<std::string> indexed = IndexNames("BUILT.NDX");
  FUZZ_CHECK(indexed.size() == one.size());
  for (size_t i = 0; i < one.size(); i++) FUZZ_CHECK(indexed[i] == one[i].listed);
  return 0;
}
