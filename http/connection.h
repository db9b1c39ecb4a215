#pragma once
// Connection: an accepted connection on its way through the server, from
// the listener through the waiting room to a worker. Whoever holds it ends
// it: served and closed, or dismissed.
#include <cstdint>
#include <memory>
#include <string>

#include "http/request_text.h"
#include "http/stream.h"
#include "platform/net_address.h"

struct Connection {
  std::unique_ptr<Stream> stream;
  // The server it came to, by its serial in the live servers' registry:
  // a connection may outlive its server.
  std::uint64_t server_serial = 0;
  platform::IpAddress client;
  // Requests answered on it so far: a connection that stays open carries
  // at most ServerTimeouts().keep_alive_requests.
  std::uint32_t answered = 0;

  platform::SocketHandle Socket() const noexcept {
    return stream != nullptr ? stream->Socket() : platform::kNoSocket;
  }
};

// A connection whose request has arrived, or ended short of it: ready to be
// served.
struct ReadyConnection {
  Connection connection;
  std::string text;       // the request as received
  bool too_long = false;  // beyond kMaxRequestBytes: answered 400
  int received = 0;       // bytes received
  // Its end known for sure (RequestText::EndsWhereItSays): the connection
  // may then stay open, and `rest` holds what came after it.
  bool whole = false;
  std::string rest;
  // The part of its last answer that did not go out at once (a waiting
  // room sends without waiting), for a worker to send; `keep_after`: the
  // connection stays open once it has gone.
  std::string unsent;
  bool keep_after = false;
};

// What became of a connection after its answers.
enum class Served {
  Open,        // it waits for its next request
  Closed,      // its last answer ended it, or sending failed
  Unfinished,  // an answer did not go out at once: `unsent` is for a worker
};

// The ready connection of `connection`, with its request as received.
ReadyConnection ReadyFrom(Connection connection, RequestText& text);
