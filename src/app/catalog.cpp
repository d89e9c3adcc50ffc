/*
 * Turns the file lists of backup volumes into a board-style catalogue and reads the catalogue's
 * names back. GiveListedNames runs first: it settles each entry's listed name through one shared
 * NameRegister, so names stay unique across all the volumes passed together. EntryLines and
 * ListingText then lay entries out, using descriptions built by ReadDescriptIon or DizLines and
 * fitted by WrappedDescription. NamesFileText writes each listed name with its path, and
 * ReadNamesFile with PathOnVolume maps a listed name back to that path and copy number.
 */
#include "app/catalog.h"

#include <cstdio>

#include "kit/dropfile.h"
#include "platform/paths.h"
#include "support/strings.h"

namespace {

constexpr size_t BaseLimit = 8, ExtensionLimit = 3;
constexpr size_t DizLineLimit = 10;
// The text columns of a listing line: 34 to 78, inside an 80-column screen.
constexpr size_t TextWidth = 45;
// The entry head is 31 characters for sizes of up to eight digits, and its first text follows two
// blanks; this prefix starts continuation text in that same column.
const char* const ContinuationStart = "                               | ";

// Only upper-case letters count, so callers upper-case a name before testing it.
bool IsNameCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// A part of a name in the characters a plain name may hold: letters
// upper-cased, blanks and dots dropped, a UTF-8 character as one "_",
// anything else "_".
std::string Cleaned(const std::string& part) {
  std::string out;
  for (char ch : part) {
    unsigned char c = static_cast<unsigned char>(ch);
    // Bytes 0x80 to 0xBF are UTF-8 continuation bytes and are dropped, while a lead byte from 0xC0
    // up becomes "_", so "é" (C3 A9) gives a single "_".
    if (c == ' ' || c == '.' || (c >= 0x80 && c < 0xC0)) continue;
    char up = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : ch;
    out += IsNameCharacter(up) ? up : '_';
  }
  return out;
}

// A text with control characters as blanks and no trailing blanks.
std::string PlainText(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  TrimRight(out);
  return out;
}

std::string DateOf(time_t when) {
  struct tm t;
  localtime_r(&when, &t);
  char text[32];
  // The year keeps two digits, so 1994 gives "94".
  std::snprintf(text, sizeof text, "%02d-%02d-%02d", t.tm_mon + 1, t.tm_mday,
                (t.tm_year + 1900) % 100);
  return text;
}

}  // namespace

std::string LastPart(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool VolumePath(const std::string& raw, std::string& path) {
  path.clear();
  size_t start = 0;
  // The bound is <= so that the part after a trailing "/" is also read. For example,
  // "./docs//a.txt/" yields the parts ".", "docs", "", "a.txt" and "", and becomes "docs/a.txt".
  while (start <= raw.size()) {
    size_t end = raw.find('/', start);
    if (end == std::string::npos) end = raw.size();
    std::string part = raw.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    // One ".." rejects the whole path rather than being resolved against earlier parts.
    if (part == "..") return false;
    path += (path.empty() ? "" : "/") + part;
  }
  for (char c : path)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  // A raw path of only "/" or "." parts gives an empty path and false.
  return !path.empty();
}

bool IsPlainDosName(const std::string& name) {
  // The extension is everything after the first dot, so "A.B.C" has the extension "B.C", whose dot
  // fails the character test.
  size_t dot = name.find('.');
  std::string base = name.substr(0, dot);
  std::string extension = dot == std::string::npos ? std::string() : name.substr(dot + 1);
  if (base.empty() || base.size() > BaseLimit || base[0] == '-') return false;
  if (dot != std::string::npos && (extension.empty() || extension.size() > ExtensionLimit))
    return false;
  for (char c : base + extension)
    if (!IsNameCharacter(c)) return false;
  return !IsDeviceName(name);
}

std::string MadeUpName(const std::string& original, NameRegister& names) {
  std::string name = LastPart(original);
  size_t dot = name.rfind('.');
  // A name whose only dot comes first, such as ".profile", is taken whole as the base; Cleaned
  // drops the dot, giving "PROFILE" with no extension.
  std::string base = Cleaned(dot == std::string::npos || dot == 0 ? name : name.substr(0, dot));
  std::string extension =
      dot == std::string::npos || dot == 0 ? std::string() : Cleaned(name.substr(dot + 1));
  while (!base.empty() && base[0] == '-') base.erase(0, 1);
  // A name with nothing usable still gets a base, so every name made up here has at least one base
  // character before its mark.
  if (base.empty()) base = "FILE";
  extension = extension.substr(0, ExtensionLimit);
  std::string tail = extension.empty() ? std::string() : "." + extension;

  // The mark "-N" leaves at most six characters of the base, so every name
  // tried for this base and extension starts with these: one counter serves
  // them all and no number is tried twice.
  unsigned& n = names.next[base.substr(0, BaseLimit - 2) + tail];
  // Names already in taken, plain names included, are skipped. Because n is a reference into the
  // map, the counter carries on across calls. When a mark reaches "-10", the base shrinks to five
  // characters, so "READMEFIRST.TXT" gives "READM-10.TXT".
  for (;;) {
    std::string mark = "-" + std::to_string(++n);
    std::string candidate = base.substr(0, BaseLimit - mark.size()) + mark + tail;
    if (names.taken.insert(candidate).second) return candidate;
  }
}

void GiveListedNames(const std::vector<std::vector<CatalogEntry>*>& volumes) {
  // First every plain name of every volume, so that no made-up name given
  // before a later volume's own name is read can take it.
  NameRegister names;
  for (std::vector<CatalogEntry>* entries : volumes) {
    std::unordered_set<std::string> onVolume;
    for (CatalogEntry& e : *entries) {
      e.listed.clear();
      std::string own = UpperCased(LastPart(e.path));
      // The onVolume set is per volume. A second file with the same plain name on one volume falls
      // to a made-up name, while files with the same plain name on different volumes each keep it.
      if (IsPlainDosName(own) && onVolume.insert(own).second) {
        e.listed = own;
        names.taken.insert(own);
      }
    }
  }
  for (std::vector<CatalogEntry>* entries : volumes)
    for (CatalogEntry& e : *entries) {
      if (!e.listed.empty()) continue;
      // A made-up name is only produced after every volume's plain names are in taken, so it
      // cannot collide with any listed name.
      e.listed = MadeUpName(e.path, names);
      // The made-up name says little: the path tells a search what it is.
      if (e.description.empty()) e.description = {DescriptionInCp437(e.path)};
    }
}

std::string DescriptionInCp437(const std::string& text) {
  return NameInCp437(text);
}

std::map<std::string, std::string> ReadDescriptIon(const std::string& text) {
  std::map<std::string, std::string> descriptions;
  for (std::string line : SplitLines(text)) {
    // 4DOS keeps data of its own after a Ctrl-D.
    line = line.substr(0, line.find('\x04'));
    std::string name, rest;
    if (!line.empty() && line[0] == '"') {
      size_t close = line.find('"', 1);
      // A quoted name with no closing quote drops the whole line.
      if (close == std::string::npos) continue;
      name = line.substr(1, close - 1);
      rest = line.substr(close + 1);
    } else {
      size_t blank = line.find_first_of(" \t");
      name = line.substr(0, blank);
      rest = blank == std::string::npos ? std::string() : line.substr(blank);
    }
    rest = DescriptionInCp437(PlainText(rest));
    TrimLeft(rest);
    // A later line for the same name replaces the earlier one. For example, "\"my file.txt\"
    // Notes" maps "MY FILE.TXT" to "Notes".
    if (!name.empty() && !rest.empty()) descriptions[UpperCased(name)] = rest;
  }
  return descriptions;
}

std::vector<std::string> DizLines(const std::string& text) {
  std::vector<std::string> lines;
  // Everything from the first Ctrl-Z onward is ignored.
  for (const std::string& line : SplitLines(text.substr(0, text.find('\x1A'))))
    lines.push_back(DescriptionInCp437(PlainText(line)));
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  size_t first = 0;
  while (first < lines.size() && lines[first].empty()) first++;
  lines.erase(lines.begin(), lines.begin() + static_cast<long>(first));
  // The ten-line cap applies after blank lines at both ends are gone.
  if (lines.size() > DizLineLimit) lines.resize(DizLineLimit);
  return lines;
}

std::vector<std::string> WrappedDescription(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (std::string line : lines) {
    while (line.size() > TextWidth) {
      size_t blank = line.rfind(' ', TextWidth);
      // The search starts at index 45, so a blank there still gives a 45-character head. With no
      // blank, or only a leading one, the line is cut hard at 45. The cut is always at least 1, so
      // the loop ends.
      size_t cut = blank != std::string::npos && blank > 0 ? blank : TextWidth;
      std::string head = line.substr(0, cut);
      TrimRight(head);
      out.push_back(head);
      line = line.substr(cut);
      TrimLeft(line);
    }
    out.push_back(line);
  }
  return out;
}

std::vector<std::string> EntryLines(const CatalogEntry& entry) {
  std::vector<std::string> text = WrappedDescription(entry.description);
  char head[64];
  std::snprintf(head, sizeof head, "%-12s %8llu  %s", entry.listed.c_str(),
                static_cast<unsigned long long>(entry.size), DateOf(entry.modified).c_str());
  std::vector<std::string> lines = {head};
  for (size_t i = 0; i < text.size(); i++) {
    // An empty first description line leaves the head line bare, and no description at all leaves
    // only the head.
    if (i == 0)
      lines[0] += text[0].empty() ? std::string() : "  " + text[0];
    else
      lines.push_back(ContinuationStart + text[i]);
  }
  for (std::string& line : lines) TrimRight(line);
  return lines;
}

std::string ListingText(const std::string& volume, const std::string& title,
                        const std::vector<CatalogEntry>& entries) {
  // Sizes are summed in 64 bits for the heading's byte total.
  uint64_t bytes = 0;
  for (const CatalogEntry& e : entries) bytes += e.size;
  std::vector<std::string> lines = {"  Volume " + volume + ": " + PlainText(title),
                                    "  " + std::to_string(entries.size()) +
                                        (entries.size() == 1 ? " file, " : " files, ") +
                                        std::to_string(bytes) + " bytes",
                                    ""};
  std::string folder;
  for (const CatalogEntry& e : entries) {
    // folder starts empty, so entries in the root at the start get no folder heading. A "/"
    // heading shows only when the root returns after another folder, and the same folder appearing
    // again out of order gets a second heading.
    if (FolderOf(e.path) != folder) {
      folder = FolderOf(e.path);
      lines.push_back("");
      lines.push_back("  " + (folder.empty() ? std::string("/") : PlainText(folder)));
    }
    for (const std::string& line : EntryLines(e)) lines.push_back(line);
  }
  std::string text;
  // Listing lines end in CR LF, but the names file uses bare LF.
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

std::string NamesFileText(const std::string& source, const std::vector<CatalogEntry>& entries) {
  std::string text = "SOURCE " + source + "\n";
  for (const CatalogEntry& e : entries) {
    // Only copies after the first get a COPY line; any other entry is written as FILE.
    if (e.copy > 1)
      text += "COPY " + std::to_string(e.copy) + " " + e.listed + " " + e.path + "\n";
    else
      text += "FILE " + e.listed + " " + e.path + "\n";
  }
  return text;
}

VolumeNames ReadNamesFile(const std::string& text) {
  VolumeNames names;
  for (const std::string& line : SplitLines(text)) {
    std::string rest;
    NameOnVolume name;
    if (line.rfind("SOURCE ", 0) == 0) {
      names.source = line.substr(7);
      continue;
    } else if (line.rfind("FILE ", 0) == 0) {
      rest = line.substr(5);
    } else if (line.rfind("COPY ", 0) == 0) {
      size_t blank = line.find(' ', 5);
      std::string number =
          line.substr(5, blank == std::string::npos ? std::string::npos : blank - 5);
      // At most nine digits keep stoul's result within a 32-bit unsigned, and zero is rejected
      // because copies count from 1.
      if (blank == std::string::npos || number.empty() || number.size() > 9 ||
          number.find_first_not_of("0123456789") != std::string::npos || std::stoul(number) == 0)
        continue;
      name.copy = static_cast<unsigned>(std::stoul(number));
      rest = line.substr(blank + 1);
    } else {
      continue;
    }
    // The name runs up to the first blank and the path is everything after it, so paths may hold
    // blanks. A later line for the same name overwrites the earlier one.
    size_t blank = rest.find(' ');
    if (blank == std::string::npos || blank == 0) continue;
    name.path = rest.substr(blank + 1);
    names.names[UpperCased(rest.substr(0, blank))] = name;
  }
  return names;
}

bool PathOnVolume(const VolumeNames& names, const std::string& listed, std::string& path,
                  unsigned& copy) {
  // The stored keys were upper-cased on reading, so the lookup is upper-cased too, which makes any
  // case match.
  auto found = names.names.find(UpperCased(listed));
  if (found == names.names.end()) return false;
  path = found->second.path;
  copy = found->second.copy;
  return true;
}
