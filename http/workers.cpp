#include "http/workers.h"

#include <chrono>
#include <new>
#include <string_view>
#include <system_error>
#include <thread>

#include "http/answer.h"
#include "http/connection_queue.h"
#include "http/debug_print.h"
#include "http/draining_sockets.h"
#include "http/http_server.h"
#include "http/live_servers.h"
#include "http/open_connections.h"
#include "http/request.h"
#include "http/rooms.h"
#include "http/server_limits.h"
#include "platform/clock.h"

namespace {

// Takes one from the finishing count if there is one. False when none was
// left: a queued connection was counted on a finishing worker meanwhile.
bool TakeFinishing(ConnectionQueue& queue) {
  int count = queue.finishing.load();
  while (count > 0 && !queue.finishing.compare_exchange_weak(count, count - 1)) {
  }
  return count > 0;
}

// The graceful close, for a worker counted as finishing. Should the close
// have to wait for the peer here, a connection counted on this worker goes
// to a sleeper instead. True while the worker is still counted.
bool CloseAsFinishing(ConnectionQueue& queue, platform::SocketHandle socket) {
  if (CloseWithoutWaiting(socket)) return true;
  if (!TakeFinishing(queue)) queue.work_event.Set();
  DrainAndClose(socket, platform::TickCount());
  return false;
}

// Sends `bytes` of an answer, within the wait for each piece (0: what the
// socket takes at once), and for a connection that closes the stream's
// goodbye once all went. The count sent, or -1.
int SendAnswer(Stream& stream, std::string_view bytes, int wait_ms, bool closing) {
  const int size = static_cast<int>(bytes.size());
  const int sent = stream.SendWithin(bytes.data(), size, wait_ms, closing);
  if (closing && sent == size) stream.Finish();
  return sent;
}

// Answers the request of `ready`. A room (`at_once`) sends without waiting:
// what does not go out at once is left in `ready.unsent` for a worker.
Served AnswerOne(HTTPServer& server, ReadyConnection& ready, bool at_once) {
  Connection& connection = ready.connection;
  Stream& stream = *connection.stream;
  Request request(connection.client, stream.Secure());
  request.AllowKeepOpen(ready.whole && server.KeepsConnectionsOpen() &&
                        connection.answered + 1 < ServerTimeouts().keep_alive_requests);
  Answer(server, request, ready.text, ready.too_long);
  ++connection.answered;
  const bool keep = request.KeepsOpen();
  const std::string& response = request.Response();
  const int sent = SendAnswer(stream, response, at_once ? 0 : ServerTimeouts().io_wait_ms, !keep);
  if (sent == static_cast<int>(response.size())) return keep ? Served::Open : Served::Closed;
  if (!at_once || sent < 0) return Served::Closed;
  ready.unsent = response.substr(static_cast<std::size_t>(sent));
  ready.keep_after = keep;
  return Served::Unfinished;
}

// The next request from what came after the last one (pipelined): true,
// in `ready`, when it is whole; else what came of it is in `next`.
bool NextIsWhole(ReadyConnection& ready, RequestText& next) {
  next = RequestText();
  if (!ready.rest.empty()) next.Append(ready.rest.data(), static_cast<int>(ready.rest.size()));
  if (next.state() == RequestText::State::Incomplete) return false;
  ready = ReadyFrom(std::move(ready.connection), next);
  return true;
}

// Answers the requests of `ready` in order, as long as its connection
// stays open and the next request has come whole. Open: `next` holds what
// came of the next request.
Served AnswerInTurn(HTTPServer& server, ReadyConnection& ready, RequestText& next, bool at_once) {
  for (;;) {
    const Served served = AnswerOne(server, ready, at_once);
    if (served != Served::Open || !NextIsWhole(ready, next)) return served;
  }
}

// For a worker: the rest of an answer a room could not send at once, then
// the requests that came after it.
Served FinishAndGoOn(HTTPServer& server, ReadyConnection& ready, RequestText& next) {
  const std::string unsent = std::move(ready.unsent);
  const int sent =
      SendAnswer(*ready.connection.stream, unsent, ServerTimeouts().io_wait_ms, !ready.keep_after);
  if (sent != static_cast<int>(unsent.size()) || !ready.keep_after) return Served::Closed;
  if (!NextIsWhole(ready, next)) return Served::Open;
  return AnswerInTurn(server, ready, next, false);
}

// Serves one connection: `kept` when it stays open, waiting for its next
// request. True when the worker is still counted as finishing.
bool ServeConnection(ConnectionQueue& queue, ReadyConnection& ready, bool& kept) {
  const platform::SocketHandle socket = ready.connection.Socket();
  DebugPrint(L"HandleRequest for %d", static_cast<int>(socket));
  std::uint32_t started = platform::TickCount();
  const std::uint64_t serial = ready.connection.server_serial;
  kept = false;
  if (HTTPServer* server = live_servers::BeginServing(serial)) {
    RequestText next;
    try {
      const Served served = ready.unsent.empty() ? AnswerInTurn(*server, ready, next, false)
                                                 : FinishAndGoOn(*server, ready, next);
      kept = served == Served::Open;
    } catch (...) {
      // A failure while handling or sending costs this connection only.
    }
    live_servers::EndServing(serial);
    if (kept) KeepWaiting(std::move(ready.connection), std::move(next));
  } else {
    DebugPrint(L"The server of %d is gone: not answered", static_cast<int>(socket));
  }
  // From here on the worker looks at the queue within moments.
  ++queue.finishing;
  if (kept) {
    DebugPrint(L"Keeping connection: %d", static_cast<int>(socket));
    return true;
  }
  DebugPrint(L"Closing connection: %d", static_cast<int>(socket));
  bool counted = CloseAsFinishing(queue, socket);
  DebugPrint(L"Handled %d in %d ms", static_cast<int>(socket),
             static_cast<int>(platform::TickCount() - started));
  return counted;
}

// Ends an idle worker beyond the kept ones, so that a burst of connections
// does not leave its threads (and their memory) behind for good. Decided
// under the queue mutex: an entry queued meanwhile is seen and served.
bool RetireIdleWorker(ConnectionQueue& queue) {
  std::lock_guard<std::timed_mutex> hold(queue.mutex);
  if (!queue.entries.empty() || queue.idle_workers.load() <= kKeptIdleWorkers) return false;
  --queue.idle_workers;
  --queue.workers;
  return true;
}

// Takes the next connection, waiting for the work event while there is none.
// False when this worker should end.
bool TakeConnection(ConnectionQueue& queue, ReadyConnection& entry) {
  for (;;) {
    while (!queue.mutex.try_lock_for(std::chrono::milliseconds(ServerTimeouts().worker_mutex_ms))) {
    }
    entry = ReadyConnection{};
    if (queue.entries.empty()) {
      queue.work_event.Reset();
    } else {
      // Every queued entry is a connection: no sentinel value, since the OS
      // may hand out any descriptor (0 too, with standard input closed).
      entry = std::move(queue.entries.front());
      queue.entries.pop_front();
      --queue.idle_workers;
    }
    queue.mutex.unlock();
    if (entry.connection.stream != nullptr) return true;
    if (!queue.work_event.WaitFor(ServerTimeouts().idle_worker_exit_ms) &&
        RetireIdleWorker(queue)) {
      return false;
    }
  }
}

// After an answer, with nothing queued: a connection already waiting at the
// same server's socket, taken here instead of through the listener and the
// queue, which would cost a wake-up of another thread.
bool AcceptNext(ConnectionQueue& queue, std::uint64_t serial, ReadyConnection& entry) {
  if (!platform::kAcceptsWithoutWaiting) return false;
  {
    std::unique_lock<std::timed_mutex> hold(queue.mutex, std::try_to_lock);
    if (!hold.owns_lock() || !queue.entries.empty()) return false;
  }
  HTTPServer* server = live_servers::BeginServing(serial);
  if (server == nullptr) return false;
  const bool accepted = server->AcceptWaiting(entry);
  live_servers::EndServing(serial);
  return accepted;
}

void WorkerThread() {
  ConnectionQueue& queue = TheConnectionQueue();
  ++queue.idle_workers;
  // A worker started for a burst may find every connection taken before it
  // first waits: it too must end when idle beyond the kept ones, or it would
  // wait for good.
  while (!queue.work_event.WaitFor(ServerTimeouts().idle_worker_exit_ms)) {
    if (RetireIdleWorker(queue)) return;
  }
  ReadyConnection entry;
  while (TakeConnection(queue, entry)) {
    std::uint64_t serial = 0;
    do {
      // Uncounted before the look: the look serves whatever was counted on
      // this worker (or on another that has not looked yet).
      bool kept = false;
      serial = entry.connection.server_serial;
      if (ServeConnection(queue, entry, kept)) TakeFinishing(queue);
      entry = ReadyConnection{};  // its stream's buffers go now, not at the next connection
      if (!kept) ConnectionEnded();
    } while (AcceptNext(queue, serial, entry));
    ++queue.idle_workers;
  }
}

bool StartWorker() {
  // Counted before it starts, so that no one sees it at work uncounted.
  ++TheConnectionQueue().workers;
  try {
    std::thread(WorkerThread).detach();
    return true;
  } catch (const std::system_error&) {
    // No thread now: the connection stays queued for the next free worker.
    --TheConnectionQueue().workers;
    return false;
  }
}

}  // namespace

ConnectionQueue& TheConnectionQueue() {
  // Never destroyed: workers wait on it until the process is gone, and
  // destroying a condition variable with waiters blocks the exit.
  static ConnectionQueue* queue = new ConnectionQueue;
  return *queue;
}

Served ServeKept(ReadyConnection& ready, RequestText& next) {
  const std::uint64_t serial = ready.connection.server_serial;
  HTTPServer* server = live_servers::BeginServing(serial);
  if (server == nullptr) return Served::Closed;
  Served served = Served::Closed;
  try {
    served = AnswerInTurn(*server, ready, next, true);
  } catch (...) {
    // A failure while handling or sending costs this connection only.
  }
  live_servers::EndServing(serial);
  return served;
}

void DismissConnection(platform::SocketHandle socket) {
  CloseGracefully(socket);
  ConnectionEnded();
}

void QueueConnection(ReadyConnection&& ready) {
  ConnectionQueue& queue = TheConnectionQueue();
  const platform::SocketHandle socket = ready.connection.Socket();
  if (!queue.mutex.try_lock_for(std::chrono::milliseconds(ServerTimeouts().queue_mutex_ms))) {
    DismissConnection(socket);
    return;
  }
  bool start_thread = false;
  try {
    queue.entries.push_back(std::move(ready));
    start_thread = static_cast<int>(queue.entries.size()) > queue.idle_workers.load();
  } catch (const std::bad_alloc&) {
    // No room to queue it: this connection is closed, the server goes on.
    queue.mutex.unlock();
    DebugPrint(L"Out of memory queueing socket %d", static_cast<int>(socket));
    DismissConnection(socket);
    return;
  }
  queue.mutex.unlock();
  // Signalled after the unlock, so the woken worker does not block at once on
  // the mutex still held here. A worker about to look at the queue takes
  // this entry, so a sleeper is woken only when none is on its way. A worker
  // that takes this entry first and finds the queue empty only makes the
  // next waiter look once more.
  if (TakeFinishing(queue)) {
    queue.work_event.SetQuietly();
  } else {
    queue.work_event.Set();
  }
  DebugPrint(L"Set event for %d, startthread=%d", static_cast<int>(socket), start_thread ? 1 : 0);
  if (start_thread) StartWorker();
}
