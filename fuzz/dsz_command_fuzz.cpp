// The transfer adapter on a fuzzed restore area: regular files, links to a
// file outside it and to entries inside it, FIFOs, folders, names beginning
// with "-" or "."; a list file with fuzzed lines (paths outside the area among
// them); and a fuzzed command line whose file words are as the door builds
// them (the area's wildcard, the list, plain names in the area) among words
// that look like options. What is safe: only "port N sz|sb|sx" is taken; sz
// gets only its own options before "--"; every file after it is a regular
// file (no link is ever followed) in the area; and "*.*" names every regular
// file in the area whose name does not begin with a dot.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>
#include <sstream>

#include "app/szcommand.h"
#include "console/flags.h"
#include "fuzz_target.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::istringstream in(text);
  for (std::string part; std::getline(in, part, separator);) parts.push_back(part);
  return parts;
}

// A name for an entry of the area: no separator, no NUL.
std::string EntryName(std::string name) {
  for (char& c : name)
    if (c == '/' || c == '\0') c = '_';
  if (name.size() > 40) name.resize(40);
  return name == "." || name == ".." ? "" : name;
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

bool IsRegular(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool InFolder(const std::string& path, const std::string& folder) {
  struct stat a, b;
  std::string parent = fs::path(path).parent_path().string();
  return stat(parent.c_str(), &a) == 0 && stat(folder.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in{data, size};
  StartFuzzDoor();
  std::error_code ec;
  fs::remove_all("area", ec);
  fs::remove_all("outside", ec);
  fs::create_directories("outside");
  fs::create_directories("area");
  WriteFuzzFile("outside/SECRET", "the board's users");
  std::string area = fs::absolute("area").string();

  struct Planned {
    int kind;
    std::string name;
  };
  std::vector<Planned> planned;
  for (int entries = in.Byte() % 12; entries > 0; --entries) {
    int kind = in.Byte() % 6;
    planned.push_back({kind, EntryName(in.Piece())});
  }
  // The list file is made first, so no entry takes its name.
  std::string list = EntryName(in.Piece());
  if (list.empty()) list = "LIST";
  WriteFuzzFile(area + "/" + list, in.Piece());
  std::vector<std::string> names;
  for (const Planned& entry : planned) {
    std::string path = area + "/" + entry.name;
    if (entry.name.empty() || fs::symlink_status(path, ec).type() != fs::file_type::not_found)
      continue;
    names.push_back(entry.name);
    switch (entry.kind) {
      case 0:
        WriteFuzzFile(path, entry.name);
        break;
      case 1:
        fs::create_symlink("../outside/SECRET", path, ec);
        break;
      case 2:
        fs::create_symlink(names.front(), path, ec);
        break;
      case 3:
        mkfifo(path.c_str(), 0644);
        break;
      case 4:
        fs::create_directory(path, ec);
        break;
      default:
        fs::create_directory_symlink(".", path, ec);
        break;
    }
  }

  // The command line: its first three words as they come, then the area's
  // wildcard, the list, the area's plain names (the door gives no other) and
  // words that look like options.
  std::vector<std::string> words = Split(in.Rest(), ' ');
  std::vector<std::string> args;
  for (const std::string& word : words) {
    if (args.size() < 3)
      args.push_back(word);
    else if (word.starts_with('-'))
      args.push_back(word);
    else if (word.starts_with('@'))
      args.push_back("@" + area + "/" + list);
    else if (word.find_first_of("*?") != std::string::npos)
      args.push_back(area + "/" + EntryName(word));
    else if (IsPlainFileName(word))
      args.push_back(area + "/" + word);
  }

  std::vector<std::string> sz = SzArguments(args, FilesOfName, FilesOfList);
  if (!sz.empty()) {
    const std::set<std::string> commands = {"SZ", "SB", "SX"};
    FUZZ_CHECK(args.size() >= 4 && Upper(args[0]) == "PORT" && commands.count(Upper(args[2])) == 1);
    FUZZ_CHECK(sz[0] == "sz");
    const std::set<std::string> options = {"--ymodem", "--xmodem", "-k"};
    size_t at = 1;
    while (at < sz.size() && options.count(sz[at]) != 0) ++at;
    FUZZ_CHECK(at + 1 < sz.size() && sz[at] == "--");
    for (size_t i = at + 1; i < sz.size(); ++i) {
      FUZZ_CHECK(IsRegular(sz[i]));
      FUZZ_CHECK(InFolder(sz[i], area));
    }
  }

  // "*.*" stands for exactly the area's regular files without a leading dot.
  std::vector<std::string> expected;
  for (const auto& entry : fs::directory_iterator(area)) {
    std::string name = entry.path().filename().string();
    if (name[0] != '.' && IsRegular(entry.path().string()))
      expected.push_back(entry.path().string());
  }
  std::sort(expected.begin(), expected.end());
  FUZZ_CHECK(FilesOfName(area + "/*.*") == expected);
  for (const std::string& file : FilesOfList(area + "/" + list)) {
    FUZZ_CHECK(IsRegular(file));
    FUZZ_CHECK(InFolder(file, area));
  }
  return 0;
}
