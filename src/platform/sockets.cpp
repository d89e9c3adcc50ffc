/*
 * Checks what kind of descriptor a caller line arrived on, and opens TCP connections. The probes
 * use fstat, fcntl and getpeername on the descriptor they are given and keep no state.
 * ConnectToPort splits "HOST:PORT", resolves it with getaddrinfo and tries each address in order
 * through ConnectOne until one connects within the timeout.
 */
#include "platform/sockets.h"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

bool DescriptorIsOpen(int fd) {
  return fd >= 0 && fcntl(fd, F_GETFD) != -1;
}

// Empty when fd can serve as a line (terminal, pipe or socket); otherwise words naming what it is.
// The null device is recognised by matching its device number.
std::string NotALineKind(int fd) {
  struct stat info;
  if (fd < 0 || fstat(fd, &info) != 0) return "closed";
  if (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)) return "";
  if (S_ISCHR(info.st_mode)) {
    if (isatty(fd)) return "";
    struct stat null;
    if (stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) && null.st_rdev == info.st_rdev)
      return "the null device";
    return "a device that is no terminal";
  }
  if (S_ISREG(info.st_mode)) return "a regular file";
  if (S_ISDIR(info.st_mode)) return "a folder";
  return "no terminal, pipe or socket";
}

bool DescriptorIsSocket(int fd) {
  struct stat info;
  return fd >= 0 && fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode);
}

bool PeerIsLocal(int fd) {
  sockaddr_storage peer{};
  socklen_t size = sizeof peer;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0) return false;
  switch (peer.ss_family) {
    case AF_UNIX:
      return true;
    case AF_INET: {
      uint32_t address = ntohl(reinterpret_cast<const sockaddr_in*>(&peer)->sin_addr.s_addr);
      return (address >> 24) == 127;
    }
    case AF_INET6: {
      const in6_addr& address = reinterpret_cast<const sockaddr_in6*>(&peer)->sin6_addr;
      if (IN6_IS_ADDR_LOOPBACK(&address)) return true;
      // A v4-mapped address (::ffff:a.b.c.d) keeps its IPv4 bytes in s6_addr[12..15], so byte 12
      // is the first octet.
      return IN6_IS_ADDR_V4MAPPED(&address) && address.s6_addr[12] == 127;
    }
    default:
      return false;
  }
}

namespace {

// The host and port of "HOST:PORT" or "[HOST]:PORT".
bool SplitHostPort(const std::string& text, std::string& host, std::string& port) {
  // Splitting at the last colon lets a bracketed IPv6 host through: "[::1]:23" gives host "[::1]",
  // which loses its brackets below, and port "23".
  size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
  host = text.substr(0, colon);
  port = text.substr(colon + 1);
  if (host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  // The port must be all digits, so a service name is refused.
  if (host.empty() || port.find_first_not_of("0123456789") != std::string::npos) return false;
  return true;
}

// One attempt to connect to one address, given up after timeoutMs.
int ConnectOne(const addrinfo& address, int timeoutMs, int& error) {
  int fd = socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                  address.ai_protocol);
  if (fd < 0) {
    error = errno;
    return -1;
  }
  if (connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
    if (errno != EINPROGRESS) {
      error = errno;
      close(fd);
      return -1;
    }
    // The socket is non-blocking, so connect returns EINPROGRESS and poll bounds the wait. A poll
    // timeout counts as ETIMEDOUT; otherwise SO_ERROR gives the connect's result.
    pollfd watch{fd, POLLOUT, 0};
    int ready;
    do {
      ready = poll(&watch, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    socklen_t size = sizeof error;
    if (ready <= 0) {
      error = ETIMEDOUT;
    } else if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
      error = errno;
    }
    if (ready <= 0 || error != 0) {
      close(fd);
      return -1;
    }
  }
  // The caller gets a blocking socket back.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace

int ConnectToPort(const std::string& hostPort, int timeoutMs, std::string& error) {
  std::string host, port;
  if (!SplitHostPort(hostPort, host, port)) {
    error = "\"" + hostPort + "\" is not HOST:PORT";
    return -1;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int status = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
  if (status != 0) {
    error = "cannot find " + host + ": " + gai_strerror(status);
    return -1;
  }
  // ECONNREFUSED is reported only if no attempt runs; after that, lastError holds the error of the
  // last address tried.
  int fd = -1, lastError = ECONNREFUSED;
  for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next)
    fd = ConnectOne(*a, timeoutMs, lastError);
  freeaddrinfo(found);
  if (fd < 0) error = "cannot connect to " + hostPort + ": " + std::strerror(lastError);
  return fd;
}

bool SameLine(int a, int b) {
  struct stat first, second;
  // A regular file never counts as the same line. Character devices match on device number, so two
  // opens of one terminal match; anything else matches on device and inode.
  if (fstat(a, &first) != 0 || fstat(b, &second) != 0 || S_ISREG(first.st_mode)) return false;
  if (S_ISCHR(first.st_mode) && S_ISCHR(second.st_mode)) return first.st_rdev == second.st_rdev;
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}
