// Reading listings through DosText against the standard library's line reader
// on the same file: prints both speeds and their ratio.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "support/textfile.h"

namespace {

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
  // Test file size in megabytes from the first argument, 100 when none is given; std::stoul throws
  // on a non-number.
  size_t megabytes = argc > 1 ? std::stoul(argv[1]) : 100;
  char name[] = "/tmp/korva-bench-XXXXXX";
  // mkstemp creates the file under a unique name; the descriptor is closed because both writer and
  // readers reopen it by name.
  int fd = mkstemp(name);
  if (fd < 0) return 1;
  close(fd);
  {
    std::ofstream out(name, std::ios::binary);
    std::string description = " 01-15-94  A listing line as the board keeps them, with a description";
    size_t written = 0;
    // Lines are added until at least megabytes << 20 bytes are written, so the file may run up to
    // one line over; 100 gives 104857600 bytes.
    for (unsigned i = 0; written < megabytes << 20; ++i) {
      // Description lengths of 20 to 69 characters (20 + i % 50) vary the line lengths; every line
      // ends in CR LF.
      std::string line = "FILE" + std::to_string(i % 100000) + ".ZIP    " + std::to_string(i % 999999) +
                         description.substr(0, 20 + i % 50) + "\r\n";
      out << line;
      written += line.size();
    }
  }

  size_t linesA = 0, bytesA = 0;
  auto start = std::chrono::steady_clock::now();
  DosText f;
  AssignDosText(f, name);
  SetTextBuffer(f, 65536);
  if (OpenRead(f) != 0) return 1;
  while (!TextEof(f)) {
    bytesA += ReadTextLine(f).size();
    ++linesA;
  }
  CloseText(f);
  double dosText = Seconds(std::chrono::steady_clock::now() - start);

  size_t linesB = 0, bytesB = 0;
  start = std::chrono::steady_clock::now();
  {
    std::ifstream in(name, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
      // getline keeps the CR before the LF, so it is dropped here for the counts to match.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      bytesB += line.size();
      ++linesB;
    }
  }
  double getline = Seconds(std::chrono::steady_clock::now() - start);
  unlink(name);

  if (linesA != linesB || bytesA != bytesB) {
    printf("mismatch: %zu/%zu lines, %zu/%zu bytes\n", linesA, linesB, bytesA, bytesB);
    return 1;
  }
  printf("%zu MB, %zu lines\n", megabytes, linesA);
  // Speeds divide the requested megabytes, not the exact bytes written.
  printf("DosText ReadTextLine: %.1f MB/s\n", megabytes / dosText);
  printf("std::getline (peer):  %.1f MB/s\n", megabytes / getline);
  printf("ratio DosText/getline time: %.2f\n", dosText / getline);
  return 0;
}
