// The sysop's two status lines at the bottom of the local screen and the
// sysop's function keys.
#pragma once

void UpdateStatusLine(int page);
void StatusLineOn();
void StatusLineOff();
void SysopKey();
void ShowStatus(char mode);
