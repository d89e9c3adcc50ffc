# The "/NDX" index rule as a sysop would write it in awk, a peer of the door's
# index build: the volume list holds pairs of lines (the volume's number in 3
# columns and its folder in the next 80; the listing's name); every entry line
# of a listing (one that starts with neither a blank nor its end) gives one
# 98-byte record: the length and the first 12 characters of the name, of the
# volume number and of the folder, each padded to its field.
#
#   mawk -f bench/ndx.awk VOLUMES.LST > INDEX
BEGIN { RS = "\r?\n" }
NR % 2 == 1 {
  volume = substr($0, 1, 3)
  folder = substr($0, 4, 80)
  next
}
{
  tail = sprintf("%c%-3s%c%-80s", length(volume), volume, length(folder), folder)
  listing = $0
  while ((getline entry < listing) > 0) {
    if (entry == "" || substr(entry, 1, 1) == " ") continue
    name = substr(entry, 1, 12)
    printf "%c%-12s%s", length(name), name, tail
  }
  close(listing)
}
