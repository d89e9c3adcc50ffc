// The transfer adapter's command-line reading, with fuzzed arguments, list
// files and wildcard matches (names starting with "-" among them): sz gets
// only its own options before "--", and after it exactly the files the names
// stand for, in order.
#include <cctype>
#include <set>
#include <sstream>

#include "app/szcommand.h"
#include "fuzz_target.h"

namespace {

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::istringstream in(text);
  for (std::string part; std::getline(in, part, separator);) parts.push_back(part);
  return parts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in{data, size};
  std::vector<std::string> matches = Split(in.Piece(), '\n');
  std::vector<std::string> listed = Split(in.Piece(), '\n');
  std::vector<std::string> args = Split(in.Rest(), ' ');
  // A wildcard stands for the fuzzed matches, any other name for itself.
  auto expand = [&](const std::string& name) {
    return name.find_first_of("*?") != std::string::npos ? matches : std::vector<std::string>{name};
  };
  auto list = [&](const std::string&) { return listed; };

  std::vector<std::string> expectedFiles;
  for (size_t i = 3; i < args.size(); ++i) {
    if (args[i] == "-k" || args[i] == "-K") continue;
    std::vector<std::string> names = args[i].starts_with('@') ? listed : std::vector<std::string>{args[i]};
    if (!args[i].starts_with('@') && args[i].starts_with('-')) continue;
    for (const std::string& name : names)
      for (const std::string& file : expand(name)) expectedFiles.push_back(file);
  }

  auto upper = [](std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<uint8_t>(c)));
    return text;
  };
  bool accepted = args.size() >= 4 && upper(args[0]) == "PORT" &&
                  (upper(args[2]) == "SZ" || upper(args[2]) == "SB" || upper(args[2]) == "SX");

  std::vector<std::string> sz = SzArguments(args, expand, list);
  FUZZ_CHECK(sz.empty() == (!accepted || expectedFiles.empty()));
  if (sz.empty()) return 0;
  FUZZ_CHECK(sz[0] == "sz");
  const std::set<std::string> options = {"--ymodem", "--xmodem", "-k"};
  size_t at = 1;
  while (at < sz.size() && options.count(sz[at]) != 0) ++at;
  FUZZ_CHECK(at < sz.size() && sz[at] == "--");
  FUZZ_CHECK(std::vector<std::string>(sz.begin() + static_cast<long>(at) + 1, sz.end()) == expectedFiles);
  return 0;
}
