// The node status display: a table of the board's nodes in use, read from the
// board's node status file, shown to the caller and on the local screen.
#pragma once

#include <cstdint>
#include <string>

// The status column's text for a node record's status letter.
std::string StatusText(uint8_t letter);

// Shows the table; a missing or unreadable file shows nothing at all (false).
bool NodeStatus();
