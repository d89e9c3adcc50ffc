// The kit's fixed questions: the More prompt, Press Enter, minutes left, the
// disconnect warning and the local pause before a fatal exit.
#pragma once

#include <cstdint>
#include <string>

void PromptAndErase(const std::string& question, const std::string& hint);
std::string TakeWord(std::string& text);
void NextCommandWord();
bool MorePrompt();
// How many more lines may be shown, each followed by MorePrompt, before one
// of them could ask (INT_MAX: none asks).
int LinesBeforeMorePrompt();
void PressEnter();
void ShowTimeLeft();
void WarnDisconnect(int16_t minutes);
void FifteenSecondPause();
