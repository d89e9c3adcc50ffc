// korva --check: looks at everything a call will need, as korva.cfg in the
// current folder sets it up, without starting a call or writing anything:
// the files and folders it names, the board's files, the programs the door
// runs, the volume list, listings and index, and the message base; and, when
// the folder has one, board.cfg and what starts from drop files use. Prints
// one line per check ("ok" and what was checked, or "FAIL" and what is wrong
// with which file, with the korva.cfg or board.cfg line that names it), then a
// summary.
#pragma once

// 0 when every check holds, 1 otherwise.
int CheckSetup();
