// Speed of the ANSI interpreter that draws every byte sent to the caller on
// the local screen, against a plain copy of the same bytes (memcpy) in the
// same process. Prints both in MB/s and the ratio.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kit/door_state.h"
#include "platform/ansi.h"
#include "platform/screen.h"

namespace {

// A listing as the door sends it: coloured file entries, descriptions, a
// status-line style cursor move now and then.
std::string SampleStream() {
  std::string out;
  int n = 0;
  while (out.size() < (1u << 20)) {
    out += "\x1b[0;1;36mFILE" + std::to_string(n % 1000) + ".ZIP\x1b[0;1;33m   123456 \x1b[1;32m03-15-26 ";
    out += "\x1b[0;37mA description of the file that fills most of the line\r\n";
    out += "                               \x1b[1;37m| more description text on a second line\r\n";
    if (++n % 20 == 0) out += "\x1b[s\x1b[24;1H\x1b[7m status \x1b[0m\x1b[u\x1b[K";
  }
  return out;
}

template <typename F>
double SecondsFor(F&& run) {
  auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  const std::string stream = SampleStream();
  const int rounds = 50;
  const double megabytes = static_cast<double>(stream.size()) * rounds / 1e6;
  door.WindowBottom = 23;

  double ansi = SecondsFor([&] {
    for (int i = 0; i < rounds; ++i) AnsiWrite(stream.data(), stream.size());
  });
  std::vector<char> target(stream.size());
  volatile char sink = 0;
  double copy = SecondsFor([&] {
    for (int i = 0; i < rounds; ++i) {
      std::memcpy(target.data(), stream.data(), stream.size());
      sink = sink + target[static_cast<size_t>(i) % target.size()];
    }
  });
  std::printf("ansi interpreter: %.1f MB/s\n", megabytes / ansi);
  std::printf("memcpy:           %.1f MB/s\n", megabytes / copy);
  std::printf("ratio interpreter/memcpy: %.4f\n", copy / ansi);
  std::printf("screen row 1: %s\n", ScreenRowText(1).c_str());
  return 0;
}
