// The R choice of the main menu: volume requests, posted as private messages
// to the sysop, and the "/V" view of one volume's own Files menu.
#pragma once

#include <string>

void VolumeRequest();
// Runs the Files menu of the volume an answer "/V<number>" names; false (and
// a line to the caller) when the configuration file holds no such volume.
bool ViewVolume(const std::string& answer);
