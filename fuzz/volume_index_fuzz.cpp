// The volume index and the text search on fuzzed listings: the builder writes
// whole 98-byte records with fields within their sizes, and every name it
// wrote is found again by the look-up; a look-up in a corrupt index finds only
// a record whose name is the one asked for; the search over the listings asks
// More only as often as the caller answers.
#include <algorithm>
#include <cctype>

#include "app/search.h"
#include "app/volindex.h"
#include "fuzz_target.h"
#include "kit/boardfiles.h"
#include "kit/door_state.h"
#include <cstdio>

namespace {

std::string Padded(std::string name) {
  name.resize(12, ' ');
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<uint8_t>(c)));
  return name;
}


}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in{data, size};
  uint8_t choice = in.Byte();
  std::string wanted = in.Piece();
  std::string keys = in.Piece();
  std::string first = in.Take(in.size / 2);
  std::string second = in.Rest();
  StartFuzzDoor();
  WriteFuzzFile("ONE.LST", first);
  WriteFuzzFile("TWO.LST", second);
  WriteFuzzFile("VOLUMES.LST", "001/tapes/one\r\nONE.LST\r\n002/tapes/two\r\nTWO.LST\r\n");

  if (choice & 1) {
    // A corrupt index: the listing bytes themselves.
    WriteFuzzFile("CORRUPT.NDX", first);
    IndexRecord found;
    try {
      if (FindIndexEntry("CORRUPT.NDX", wanted, found)) {
        FUZZ_CHECK(found.FileName.size() <= 12 && found.Volume.size() <= 3 && found.VolumeDir.size() <= 80);
        FUZZ_CHECK(Padded(found.FileName) == Padded(wanted.substr(0, 12)));
      }
    } catch (const FuzzRunTimeError&) {
    }
  }

  door.Args = {"/NDX", "BUILT.NDX", "VOLUMES.LST"};
  bool built = true;
  try {
    BuildIndex();
  } catch (const FuzzRunTimeError&) {
    built = false;
  }
  if (built) {
    // Raw bytes: Ctrl-Z in a record must not end the reading here.
    std::string index;
    FILE* f = std::fopen("BUILT.NDX", "rb");
    FUZZ_CHECK(f != nullptr);
    for (int c = std::fgetc(f); c != EOF; c = std::fgetc(f)) index.push_back(static_cast<char>(c));
    std::fclose(f);
    FUZZ_CHECK(index.size() % IndexRecordSize == 0);
    for (size_t at = 0; at < index.size() && at < 50 * IndexRecordSize; at += IndexRecordSize) {
      const uint8_t* r = reinterpret_cast<const uint8_t*>(index.data()) + at;
      FUZZ_CHECK(r[0] >= 1 && r[0] <= 12 && r[13] <= 3 && r[17] <= 80);
      std::string name(reinterpret_cast<const char*>(r + 1), r[0]);
      IndexRecord found;
      FUZZ_CHECK(FindIndexEntry("BUILT.NDX", name, found));
      FUZZ_CHECK(Padded(found.FileName) == Padded(name));
    }
  }

  if (choice & 2) {
    door.LocalMode = false;
    door.UserRecord[users::PageLength] = 11 + (choice >> 4);
    door.Config.VolumeListFile = "VOLUMES.LST";
    // Listings and keys (echoed as typed) without "(": only the More
    // prompt's question can then show "(Enter)", however a line is cut or
    // its bytes are sent.
    std::replace(first.begin(), first.end(), '(', '[');
    std::replace(second.begin(), second.end(), '(', '[');
    std::replace(keys.begin(), keys.end(), '(', '[');
    WriteFuzzFile("ONE.LST", first);
    WriteFuzzFile("TWO.LST", second);
    FakeLine* line = InstallFuzzLine(keys);
    try {
      TextSearch();
    } catch (const FuzzRunTimeError&) {
    }
    const std::string prompt = "(Enter) or (Y)es, (N)o, ";
    size_t prompts = 0;
    for (size_t at = line->output.find(prompt); at != std::string::npos; at = line->output.find(prompt, at + 1))
      ++prompts;
    FUZZ_CHECK(prompts <= MoreAnswersBound(keys));
  }
  return 0;
}
