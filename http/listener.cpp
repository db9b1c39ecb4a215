// The listener: the accept loop, the connection cap, and the handing on of
// each accepted connection to the workers or a waiting room.
#include <atomic>
#include <chrono>
#include <thread>

#include "http/debug_print.h"
#include "http/http_server.h"
#include "http/open_connections.h"
#include "http/rooms.h"
#include "http/server_limits.h"
#include "http/waiting_room.h"
#include "http/workers.h"

void HTTPServer::AcceptLoop() {
  TheWaitingRoom();  // started before the first connection needs it
  while (!stop_requested_) {
    if (!WaitBelowCap(stop_requested_, [this] { MakeRoomForAWaitingClient(); })) break;
    platform::IpAddress client;
    platform::SocketHandle connection = platform::AcceptConnection(socket_, &client);
    if (connection == platform::kNoSocket) {
      if (stop_requested_) break;
      int error = platform::SocketError();
      DebugPrint(L"Winsock Error: %ls, err=%d", L"accept() error", error);
      if (platform::IsResourceShortage(error)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kAcceptBackoffMs));
      }
      continue;
    }
    DebugPrint(L"Accepted request on socket %d", static_cast<int>(connection));
    ConnectionOpened();
    PassOn(connection, client);
  }
}

void HTTPServer::MakeRoomForAWaitingClient() {
  // Only for a client that is there: an idle connection is not closed
  // for one that may never come.
  const platform::SocketHandle listening = socket_;
  if (listening != platform::kNoSocket &&
      platform::WaitReadable(listening, 0) == platform::WaitResult::Ready) {
    CloseOldestIdleConnection();
  }
}

void HTTPServer::PassOn(platform::SocketHandle socket, const platform::IpAddress& client) {
  ReadyConnection ready;
  if (TakeIn(socket, client, ready)) QueueConnection(std::move(ready));
}

bool HTTPServer::TakeIn(platform::SocketHandle socket, const platform::IpAddress& client,
                        ReadyConnection& ready) {
  Connection connection;
  try {
    connection.stream = streams_->Make(socket);
  } catch (...) {
    DismissConnection(socket);  // no memory for it: closed, the server goes on
    return false;
  }
  connection.server_serial = serial_;
  connection.client = client;
  // A stream that opens first (a TLS handshake) opens in a room of its own.
  if (!connection.stream->Opened()) {
    WaitingRoom* room = NextOpeningRoom();
    if (room == nullptr) {
      DismissConnection(socket);
    } else {
      room->Admit(std::move(connection));
    }
    return false;
  }
  // A request is usually whole when its connection is accepted (Linux
  // accepts once the first bytes are in): it then goes straight to the
  // workers. Anything less waits in the room, with what has arrived.
  RequestText so_far;
  char piece[kReceiveChunk + 1];
  const int n = connection.stream->ReceiveNow(piece, kReceiveChunk);
  if (n == 0 || (n > 0 && so_far.Append(piece, n) != RequestText::State::Incomplete)) {
    ready = ReadyFrom(std::move(connection), so_far);
    return true;
  }
  if (n < 0 && n != platform::kReceiveTimedOut) {
    DebugPrint(L"Winsock Error: recv() on %d, err=%d", static_cast<int>(socket),
               platform::SocketError());
    DismissConnection(socket);
  } else if (WaitingRoom* room = TheWaitingRoom()) {
    room->Admit(std::move(connection), std::move(so_far));
  } else {
    DismissConnection(socket);  // nowhere to wait: closed, the server goes on
  }
  return false;
}

bool HTTPServer::AcceptWaiting(ReadyConnection& ready) {
  if (!platform::kAcceptsWithoutWaiting || stop_requested_) return false;
  // Another worker at the same socket: the listener is there too.
  std::unique_lock<std::mutex> hold(worker_accept_mutex_, std::try_to_lock);
  const platform::SocketHandle listening = socket_;
  if (!hold.owns_lock() || listening == platform::kNoSocket || !BelowCap()) return false;
  platform::IpAddress client;
  const platform::SocketHandle socket = platform::AcceptWaiting(listening, &client);
  hold.unlock();
  if (socket == platform::kNoSocket) return false;
  ConnectionOpened();
  DebugPrint(L"Accepted request on socket %d", static_cast<int>(socket));
  return TakeIn(socket, client, ready);
}

platform::SocketHandle HTTPServer::TakeListeningSocket() {
  std::lock_guard<std::mutex> hold(worker_accept_mutex_);
  return socket_.exchange(platform::kNoSocket);
}
