// The door's configuration file "korva.cfg" and the hand-over copies of the
// board's files.
#pragma once

#include <string>

void ReadDoorConfig();
void HandOverHostFiles();
