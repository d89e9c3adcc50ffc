// DOS error codes for host errors, so reports read as they did on a DOS board.
#pragma once

#include <string>

// 2 missing file, 3 missing directory, 4 too many open files, 5 access denied;
// any other error keeps its own number.
int DosErrorCode(int hostErrno);
// As DosErrorCode, but a missing entry whose directory is missing too gives 3.
int DosErrorForPath(int hostErrno, const std::string& hostPath);
