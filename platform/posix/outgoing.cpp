/*
 * Opens the broker connection on Linux: getaddrinfo lists the host's addresses, each is tried with
 * a non-blocking connect bounded by poll, and all tries share one deadline. The first socket that
 * connects is returned in blocking mode with TCP_NODELAY set.
 */
#include "platform/outgoing.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace platform {

namespace {

std::wstring Widened(const char* text) {
  std::wstring out;
  // Each byte becomes one wide character of the same value, without decoding.
  for (const char* c = text; *c != 0; ++c) out.push_back(static_cast<unsigned char>(*c));
  return out;
}

std::wstring ReasonOf(int error) {
  if (error == ECONNREFUSED) return L"refused";
  if (error == ETIMEDOUT) return L"timed out";
  return Widened(std::strerror(error));
}

// One address, within `wait_ms`: the socket, or -1 with `error` set.
int TryAddress(const addrinfo& address, int wait_ms, int& error) {
  const int fd = socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                        address.ai_protocol);
  if (fd < 0) return error = errno, -1;
  // EINPROGRESS only means the connection is under way; poll waits for it to finish.
  if (connect(fd, address.ai_addr, address.ai_addrlen) != 0 && errno != EINPROGRESS) {
    error = errno;
    close(fd);
    return -1;
  }
  pollfd p{fd, POLLOUT, 0};
  int ready;
  do {
    ready = poll(&p, 1, wait_ms);
  } while (ready < 0 && errno == EINTR);
  // Writable means the attempt finished either way; SO_ERROR gives 0 for success or the reason it
  // failed.
  socklen_t length = sizeof error;
  if (ready <= 0) {
    error = ready == 0 ? ETIMEDOUT : errno;
  } else if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
    error = errno;
  }
  if (error != 0) {
    close(fd);
    return -1;
  }
  // Back to blocking mode for the caller.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);  // small packets go at once
  return fd;
}

}  // namespace

SocketHandle ConnectTo(const std::string& host, std::uint16_t port, int timeout_ms,
                       std::wstring& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int looked = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (looked != 0) {
    // No such name, or no address for it, reads as an unknown host.
    error = looked == EAI_NONAME || looked == EAI_NODATA ? L"unknown host"
                                                         : Widened(gai_strerror(looked));
    return kNoSocket;
  }
  // One deadline covers all addresses: with 5000 ms, a first address that times out after 3200 ms
  // leaves the next about 1800.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // If the deadline passes before any try, the reason stays "timed out".
  int last = ETIMEDOUT;
  int fd = -1;
  for (const addrinfo* address = found; address != nullptr && fd < 0; address = address->ai_next) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) break;
    fd = TryAddress(*address, static_cast<int>(left), last);
  }
  freeaddrinfo(found);
  if (fd < 0) {
    error = ReasonOf(last);
    return kNoSocket;
  }
  return static_cast<SocketHandle>(fd);
}

}  // namespace platform
