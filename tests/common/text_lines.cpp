/*
 * Splits text at each newline with getline and drops one trailing CR per line. "a\r\nb" gives "a"
 * and "b", and a final line end adds no empty line.
 */
#include "common/text_lines.h"

#include <sstream>

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}
