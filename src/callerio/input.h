// Keys from the caller and the local keyboard as one stream, and the line
// editor. GetKey is the one place the door waits for a key; while it waits it
// keeps the call supervised (time limit, carrier, idle watch, sysop keys).
#pragma once

#include <cstdint>
#include <string>

#include "kit/door_state.h"

Key GetKey();
Key WaitKey(int ms);
bool KeyWaiting();
void InputLine(std::string& buf, int maxLen);
void InputString(std::string& buf, int maxLen, bool keep);
void GetCommand(int eraseWidth);
void DisplayPrompt(const std::string& prompt, const std::string& hint);
void PromptCommand(const std::string& prompt, const std::string& hint);
void PromptNone(const std::string& prompt, const std::string& hint);
void ResetCommandKeys();
std::string DefaultCommandKeys();
void ForceEnter();
uint8_t InputFilter(uint8_t c);
