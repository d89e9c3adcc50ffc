// Shared pieces of the fuzz targets. Each target is one file <name>_fuzz.cpp
// defining LLVMFuzzerTestOneInput, with its seed corpus in corpus/<name>/. It
// is built for libFuzzer by scripts/fuzz.sh, and as a plain program that
// replays its corpus (replay_main.cpp) in the test suite.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/fake_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// A run-time error of the door, thrown instead of ending the process.
struct FuzzRunTimeError {
  int code;
};

// A fresh door for one input: every module reset, a fake clock, run-time
// errors thrown, and a scratch folder (made once per process) as the current
// directory.
void StartFuzzDoor();

// A fake caller line with keys on it whose carrier drops a while after the
// door has taken the last of them, so each prompt loop ends when the input does.
FakeLine* InstallFuzzLine(const std::string& keys);

// Writes a file in the scratch folder.
void WriteFuzzFile(const std::string& name, const std::string& bytes);

// The most More prompts the keys can answer: one per line typed (Enter, or
// Ctrl-K, which types one) and, as a line's words are taken one per prompt
// (an answer that is none of the prompt's asks again), one per word and per
// ';' or ',' in it; and the one the hang-up after the last key answers.
size_t MoreAnswersBound(const std::string& keys);

// The lines ReadTextLine gives for a file: a line ends at CR LF, CR or LF,
// Ctrl-Z ends the file, and a line is cut to max characters.
std::vector<std::string> ModelTextLines(const std::string& file, size_t max);

// A broken property: reports it and aborts, so the fuzzer keeps the input.
[[noreturn]] void FuzzFail(const char* what, const char* file, int line);
#define FUZZ_CHECK(condition) \
  do {                                                        \
    if (!(condition)) FuzzFail(#condition, __FILE__, __LINE__); \
  } while (0)

// Takes an input apart: single bytes for choices, pieces for texts.
struct FuzzInput {
  const uint8_t* data;
  size_t size;

  bool Empty() const { return size == 0; }
  uint8_t Byte() {
    if (size == 0) return 0;
    --size;
    return *data++;
  }
  // Up to max bytes.
  std::string Take(size_t max) {
    size_t n = max < size ? max : size;
    std::string text(reinterpret_cast<const char*>(data), n);
    data += n;
    size -= n;
    return text;
  }
  // A piece whose length (0..255) is the next byte.
  std::string Piece() { return Take(Byte()); }
  std::string Rest() { return Take(size); }
};
