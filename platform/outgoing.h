#pragma once
// Outgoing TCP connections (the agent as a client, to an MQTT broker): the
// host's name looked up, and each of its addresses tried in turn within one
// wait in all.
#include <cstdint>
#include <string>

#include "platform/socket.h"

namespace platform {

// A connected socket to `host` (a name or an address) at `port`, or
// kNoSocket with the reason in `error` ("unknown host", "refused", "timed
// out", or the system's words). The name lookup may wait on the resolver.
SocketHandle ConnectTo(const std::string& host, std::uint16_t port, int timeout_ms,
                       std::wstring& error);

}  // namespace platform
