#include "app/szcommand.h"

#include <strings.h>

std::vector<std::string> SzArguments(const std::vector<std::string>& args,
                                     const NameLookup& expandName,
                                     const NameLookup& listedNames) {
  if (args.size() < 4 || strcasecmp(args[0].c_str(), "port") != 0) return {};
  const std::string& command = args[2];
  std::vector<std::string> sz = {"sz"};
  if (strcasecmp(command.c_str(), "sb") == 0) {
    sz.push_back("--ymodem");
  } else if (strcasecmp(command.c_str(), "sx") == 0) {
    sz.push_back("--xmodem");
  } else if (strcasecmp(command.c_str(), "sz") != 0) {
    return {};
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
