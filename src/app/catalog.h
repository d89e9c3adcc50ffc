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
#include <unordered_map>
#include <unordered_set>
#include <vector>

// One file of a volume as the catalogue lists it.
struct CatalogEntry {
  std::string path;  // on the volume: relative, "/" between parts
  uint64_t size = 0;
  time_t modified = 0;
  std::vector<std::string> description;  // lines, the first on the entry line
  std::string listed;                    // the plain name it is listed under
  // Which member of an archive under this path it is (1 the first): an
  // archive appended to holds a path again, and the last copy is listed.
  unsigned copy = 1;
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

// The names a library has given out (upper case), and for each start of a
// made-up name the next number to try, so that naming stays linear however
// many files share a name.
struct NameRegister {
  std::unordered_set<std::string> taken;
  std::unordered_map<std::string, unsigned> next;
};

// A made-up plain name for a file named original (its last path part) that
// names has not given out: a short form whose base ends in "-N" ("Read me
// first.txt" gives "README-1.TXT": blanks and dots go, other characters
// become "_"; the door takes no "~" from a caller). names gets it.
std::string MadeUpName(const std::string& original, NameRegister& names);

// Gives every entry of the library's volumes its listed name: a file whose
// own name is a plain name not yet listed on its volume keeps it
// (upper-cased); every other file gets a made-up name no file of any volume
// is listed under. The same volumes in the same order get the same names. A
// file under a made-up name with no description is described by its path.
void GiveListedNames(const std::vector<std::vector<CatalogEntry>*>& volumes);

// A description text in code page 437: a whole valid UTF-8 text is
// converted (a character the code page lacks becomes "?"), anything else is
// taken as code page 437 already.
std::string DescriptionInCp437(const std::string& text);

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
// listed name with the path of its file on the volume; a name listed for a
// later copy of a path in an archive has a COPY line with the copy's number.
//   SOURCE /srv/backups/1994-03.tar.gz
//   FILE README-1.TXT docs/Read me first.txt
//   COPY 2 INDEX.HTM www/index.htm
std::string NamesFileText(const std::string& source, const std::vector<CatalogEntry>& entries);

struct NameOnVolume {
  std::string path;
  unsigned copy = 1;
};
struct VolumeNames {
  std::string source;
  std::map<std::string, NameOnVolume> names;  // upper-cased listed name
};
VolumeNames ReadNamesFile(const std::string& text);
// The path on the volume of a listed name (any case) and which copy of that
// path it is; false when the volume has no such name.
bool PathOnVolume(const VolumeNames& names, const std::string& listed, std::string& path,
                  unsigned& copy);
