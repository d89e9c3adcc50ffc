/*
 * Read hands over and removes up to size bytes from the front of input, counting every call. Write
 * appends at most writeLimit bytes to output and reports how many it took. InstallFakeLine gives
 * the line module ownership while keeping a raw pointer for the test.
 */
#include "common/fake_line.h"

#include <algorithm>
#include <memory>

size_t FakeLine::Read(uint8_t* buffer, size_t size) {
  ++reads;
  size_t n = std::min(size, input.size());
  input.copy(reinterpret_cast<char*>(buffer), n);
  input.erase(0, n);
  return n;
}

size_t FakeLine::Write(const uint8_t* data, size_t size) {
  if (size > 0) ++writes;
  size_t n = std::min(size, writeLimit);
  output.append(reinterpret_cast<const char*>(data), n);
  return n;
}

FakeLine* InstallFakeLine() {
  auto line = std::make_unique<FakeLine>();
  FakeLine* raw = line.get();
  SetCallerLine(std::move(line));
  return raw;
}
