// Volume catalogues made from backups (korva_catalog) and read back by the
// tape program (korva_tape): the plain name each file of a volume is listed
// under, its lines in the board's file-directory layout, descriptions from
// DESCRIPT.ION and FILE_ID.DIZ, and the names file that leads a listed name
// back to the file's own path on the volume.
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <vector>

// One file of a volume as the catalogue lists it.
struct CatalogEntry {
  std::string path;    // on the volume: relative, "/" between parts
  uint64_t size = 0;
  time_t modified = 0;
  std::vector<std::string> description;  // lines, the first on the entry line
  std::string listed;  // the plain name it is listed under
};

// A path on a volume as the catalogue keeps it: relative, "/" between parts,
// no empty or "." parts. False for a path that could leave the volume ("..")
// or holds control characters.
bool VolumePath(const std::string& raw, std::string& path);

// The last part of a volume path, and the folder before it with its closing
// "/" ("" for a path of one part).
std::string LastPart(const std::string& path);
std::string FolderOf(const std::string& path);

// A name the door lists, indexes and restores as it is: a DOS 8.3 name in
// upper case of letters, digits, "_" and "-", not beginning with "-", and
// not a device name.
bool IsPlainDosName(const std::string& name);

// The plain name for a file named original (its last path part): the name
// upper-cased when that is a plain name, else a short form whose base ends
// in "-N" ("Read me first.txt" gives "README-1.TXT": blanks and dots go,
// other characters become "_"; the door takes no "~" from a caller). taken
// holds the names the volume has given out (upper case) and gets this one.
std::string PlainNameFor(const std::string& original, std::set<std::string>& taken);

// DESCRIPT.ION: a line per file, its name (in double quotes when it holds a
// blank) and its description. Upper-cased names to descriptions.
std::map<std::string, std::string> ReadDescriptIon(const std::string& text);

// FILE_ID.DIZ: its lines, control characters as blanks, trailing blanks and
// blank lines at either end gone, at most ten lines.
std::vector<std::string> DizLines(const std::string& text);

// Description lines fitted to the listing's text columns (34 to 78): longer
// lines are wrapped after a whole word.
std::vector<std::string> WrappedDescription(const std::vector<std::string>& lines);

// The entry's lines in the board's file-directory layout: name in columns 1
// to 12, size right-aligned to column 21, MM-DD-YY in 24 to 31, the first
// description line from 34, the others on continuation lines ("|" in 32).
std::vector<std::string> EntryLines(const CatalogEntry& entry);

// A volume's whole listing: a heading, then its entries, with a heading line
// before each change of folder.
std::string ListingText(const std::string& volume, const std::string& title,
                        const std::vector<CatalogEntry>& entries);

// The names file of a volume: where the volume was catalogued from, and each
// listed name with the path of its file on the volume.
//   SOURCE /srv/backups/1994-03.tar.gz
//   FILE README-1.TXT docs/Read me first.txt
std::string NamesFileText(const std::string& source, const std::vector<CatalogEntry>& entries);

struct VolumeNames {
  std::string source;
  std::map<std::string, std::string> paths;  // upper-cased listed name to path
};
VolumeNames ReadNamesFile(const std::string& text);
// The path on the volume of a listed name (any case); false when the volume
// has no such name.
bool PathOnVolume(const VolumeNames& names, const std::string& listed, std::string& path);
