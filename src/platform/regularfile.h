// Reading a file that must be a plain file: a FIFO, a device or a socket put
// where a settings or drop file belongs is refused instead of blocking the
// door or feeding it without end, and a file past its format's size is
// refused rather than read whole.
#pragma once

#include <cstddef>
#include <string>

// What kind of entry path is when it is not a regular file ("a FIFO", "a
// device", "a folder", ...); empty for a regular file or one that is missing.
std::string NonRegularKind(const std::string& path);

// Reads the regular file at path, at most limit bytes. False with the reason
// in problem ("does not exist", "is a FIFO, not a file", "is larger than N
// bytes", "cannot be read: ...").
bool ReadRegularFile(const std::string& path, size_t limit, std::string& bytes,
                     std::string& problem);
