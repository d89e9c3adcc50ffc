/*
 * Holds the one door record for the run and puts it back to its start-up values.
 */
#include "kit/door_state.h"

DoorState door;

// Assigning a fresh DoorState gives every field its default member initializer, such as RunMode
// '-' and CloseState -99.
void ResetDoorState() { door = DoorState{}; }
