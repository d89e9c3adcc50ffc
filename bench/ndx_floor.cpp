// The floor of the "/NDX" index build: reads every listing named in a volume
// list whole, with plain read() calls into one buffer, and writes a fresh
// file of the index's size, about as little as any index build can do.
//
//   bench_ndx_floor VOLUME-LIST OUT BYTES
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The whole of a small file (the volume list).
std::string ReadSmallFile(const char* path) {
  std::string text;
  int fd = open(path, O_RDONLY);
  if (fd < 0) return text;
  char buffer[65536];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  close(fd);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s VOLUME-LIST OUT BYTES\n", argv[0]);
    return 2;
  }
  std::string list = ReadSmallFile(argv[1]);
  std::vector<char> buffer(1 << 20);
  size_t lineNumber = 0, start = 0;
  long long read_total = 0;
  while (start < list.size()) {
    size_t end = list.find('\n', start);
    if (end == std::string::npos) end = list.size();
    std::string line = list.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    start = end + 1;
    // Lines 2, 4, ... name the listings.
    if (lineNumber++ % 2 == 0 || line.empty()) continue;
    int fd = open(line.c_str(), O_RDONLY);
    if (fd < 0) {
      std::perror(line.c_str());
      return 1;
    }
    struct stat st;
    if (fstat(fd, &st) == 0 && static_cast<size_t>(st.st_size) + 1 > buffer.size())
      buffer.resize(static_cast<size_t>(st.st_size) + 1);
    ssize_t n;
    while ((n = read(fd, buffer.data(), buffer.size())) > 0) read_total += n;
    close(fd);
  }
  unlink(argv[2]);
  int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0) {
    std::perror(argv[2]);
    return 1;
  }
  long long left = std::atoll(argv[3]);
  std::vector<char> block(1 << 20, 0);
  while (left > 0) {
    size_t n = left < static_cast<long long>(block.size()) ? static_cast<size_t>(left) : block.size();
    if (write(out, block.data(), n) != static_cast<ssize_t>(n)) {
      std::perror(argv[2]);
      return 1;
    }
    left -= static_cast<long long>(n);
  }
  close(out);
  return read_total > 0 ? 0 : 1;
}
