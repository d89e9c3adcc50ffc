// The sysop chat: the sysop breaks into the call and both sides type to each
// other, the caller in white and the sysop in green, with a simple word wrap.
#pragma once

// Runs until the sysop presses ESC or the call ends. The caller's time limit
// and keyboard time-out wait meanwhile; the local display is on for the chat
// and set back to the sysop's choice afterwards.
void SysopChat();
