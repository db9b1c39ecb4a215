/*
 * Opens a TCP connection to a host name and port within one overall time limit. The name resolves
 * to a list of addresses, and each one is tried in turn with a non-blocking connect and a poll
 * bounded by the time still left. The first socket that connects is switched back to blocking
 * mode, with Nagle's algorithm off, and returned; otherwise the last failure comes back as short
 * text.
 */
#include "platform/outgoing.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>

namespace platform {

namespace {

// Turns a Winsock code into the short reason ConnectTo reports; any other code shows its number.
std::wstring ReasonOf(int error) {
  if (error == WSAECONNREFUSED) return L"refused";
  if (error == WSAETIMEDOUT) return L"timed out";
  return L"socket error " + std::to_wstring(error);
}

// One address, within `wait_ms`: the socket, or INVALID_SOCKET with `error`.
SOCKET TryAddress(const addrinfo& address, int wait_ms, int& error) {
  SOCKET s = socket(address.ai_family, address.ai_socktype, address.ai_protocol);
  if (s == INVALID_SOCKET) return error = WSAGetLastError(), INVALID_SOCKET;
  u_long non_blocking = 1;
  ioctlsocket(s, FIONBIO, &non_blocking);
  // A non-blocking connect reports WSAEWOULDBLOCK while it is in progress; any other failure is
  // immediate and ends this address.
  if (connect(s, address.ai_addr, static_cast<int>(address.ai_addrlen)) != 0 &&
      WSAGetLastError() != WSAEWOULDBLOCK) {
    error = WSAGetLastError();
    closesocket(s);
    return INVALID_SOCKET;
  }
  WSAPOLLFD p{s, POLLWRNORM, 0};
  const int ready = WSAPoll(&p, 1, wait_ms);
  error = 0;
  int length = sizeof error;
  // A poll result of 0 means the wait ran out, and a negative one means the poll failed; otherwise
  // SO_ERROR holds the connect outcome, 0 on success.
  if (ready <= 0) {
    error = ready == 0 ? WSAETIMEDOUT : WSAGetLastError();
  } else if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0) {
    error = WSAGetLastError();
  }
  if (error != 0) {
    closesocket(s);
    return INVALID_SOCKET;
  }
  // The caller gets a blocking socket that sends small writes at once.
  non_blocking = 0;
  ioctlsocket(s, FIONBIO, &non_blocking);
  const BOOL on = TRUE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  return s;
}

}  // namespace

SocketHandle ConnectTo(const std::string& host, std::uint16_t port, int timeout_ms,
                       std::wstring& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
    const int looked = WSAGetLastError();
    // Host-not-found and no-data both read as an unknown host; other resolver errors are described
    // by their code.
    error =
        looked == WSAHOST_NOT_FOUND || looked == WSANO_DATA ? L"unknown host" : ReasonOf(looked);
    return kNoSocket;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // This stays WSAETIMEDOUT when the deadline passes before any address is tried, so the reported
  // reason is then a time-out.
  int last = WSAETIMEDOUT;
  SOCKET s = INVALID_SOCKET;
  for (const addrinfo* address = found; address != nullptr && s == INVALID_SOCKET;
       address = address->ai_next) {
    // Each address gets only the time left: with a 3000 ms limit and 1200 ms spent on the first
    // address, the second may wait 1800 ms.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) break;
    s = TryAddress(*address, static_cast<int>(left), last);
  }
  freeaddrinfo(found);
  if (s == INVALID_SOCKET) {
    error = ReasonOf(last);
    return kNoSocket;
  }
  return static_cast<SocketHandle>(s);
}

}  // namespace platform
