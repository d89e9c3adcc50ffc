#include "app/szcommand.h"

#include <string.h>
#include <strings.h>

namespace {

// Case-blind equality of whole texts (a NUL inside one does not end it).
bool SameWord(const std::string& text, const char* word) {
  return text.size() == strlen(word) && strncasecmp(text.data(), word, text.size()) == 0;
}

}  // namespace

std::vector<std::string> SzArguments(const std::vector<std::string>& args,
                                     const NameLookup& expandName,
                                     const NameLookup& listedNames, bool escapeControls) {
  if (args.size() < 4 || !SameWord(args[0], "port")) return {};
  const std::string& command = args[2];
  std::vector<std::string> sz = {"sz"};
  if (SameWord(command, "sb")) {
    sz.push_back("--ymodem");
  } else if (SameWord(command, "sx")) {
    sz.push_back("--xmodem");
  } else if (!SameWord(command, "sz")) {
    return {};
  } else if (escapeControls) {
    sz.push_back("-e");
  }
  std::vector<std::string> files;
  for (size_t i = 3; i < args.size(); i++) {
    const std::string& arg = args[i];
    if (arg == "-k" || arg == "-K") {
      sz.push_back("-k");
    } else if (arg.starts_with('@')) {
      for (const std::string& name : listedNames(arg.substr(1)))
        for (const std::string& file : expandName(name)) files.push_back(file);
    } else if (!arg.starts_with('-')) {
      for (const std::string& file : expandName(arg)) files.push_back(file);
    }
  }
  if (files.empty()) return {};
  sz.push_back("--");
  sz.insert(sz.end(), files.begin(), files.end());
  return sz;
}
