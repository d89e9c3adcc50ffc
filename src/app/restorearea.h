// The call's private restore area: a folder of its own under the configured
// restore folder, "node<N>-<process id>", that the tape program restores into
// and the transfer sends from. Nodes sharing a restore folder never see each
// other's files, and "*.*" there means this call's files only. The area is
// made empty for each download and removed with everything in it when the
// download ends and at every end of the door; one left by a door that was
// killed is removed at that node's next call.
#pragma once

#include <string>

// The area as the door names it: the restore folder, the area's name and a
// closing separator, in the style of the restore folder's path.
std::string RestoreArea();
// Makes the area, new and empty, unless this download has made it already;
// false when it cannot be made.
bool MakeRestoreArea();
// Removes the area and all it holds, following no link.
void RemoveRestoreArea();
// Removes the areas of this node whose door no longer runs.
void ClearStaleRestoreAreas();
