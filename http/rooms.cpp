#include "http/rooms.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "http/debug_print.h"
#include "http/server_limits.h"
#include "http/waiting_room.h"
#include "http/workers.h"

namespace {

std::int64_t MonotonicMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// A waiting room of the process, and its thread, started at first use.
// Null when the system refused either.
WaitingRoom* MakeWaitingRoom(std::size_t crowd, std::size_t max_secure, bool serves = false) {
  auto* made = new WaitingRoom(QueueConnection, DismissConnection, MonotonicMs, crowd, max_secure);
  if (serves) made->ServeKeptHere(ServeKept);  // before its thread starts
  if (made->Valid() && made->StartThread()) return made;
  DebugPrint(L"Cannot start the waiting room");
  delete made;
  return nullptr;
}

// The rooms of streams that open first (TLS), and of connections that stay
// open, one per processor: a handshake's key exchange and signature run on
// its room's thread, and so do the answers on a connection kept open, so
// that they use every processor while waiting still costs no thread, and a
// kept connection's request costs no hand-over to a worker.
const std::vector<WaitingRoom*>& ServingRooms() {
  static const std::vector<WaitingRoom*> rooms = [] {
    std::vector<WaitingRoom*> made;
    const unsigned count = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxOpeningRooms);
    for (unsigned i = 0; i < count; ++i) {
      if (WaitingRoom* room =
              MakeWaitingRoom(WaitingRoom::kOpeningCrowd, kMaxOpeningStreams / count, true)) {
        made.push_back(room);
      }
    }
    return made;
  }();
  return rooms;
}

WaitingRoom* NextServingRoom() {
  static std::atomic<std::size_t> next{0};
  const std::vector<WaitingRoom*>& rooms = ServingRooms();
  return rooms.empty() ? nullptr : rooms[next++ % rooms.size()];
}

}  // namespace

WaitingRoom* TheWaitingRoom() {
  static WaitingRoom* room = MakeWaitingRoom(WaitingRoom::kCrowd, 0);
  return room;
}

WaitingRoom* NextOpeningRoom() { return NextServingRoom(); }

void KeepWaiting(Connection connection, RequestText so_far) {
  WaitingRoom* room = NextServingRoom();
  if (room == nullptr) {
    DismissConnection(connection.Socket());
    return;
  }
  room->AdmitKept(std::move(connection), std::move(so_far));
}

void CloseOldestIdleConnection() {
  WaitingRoom* holder = nullptr;  // of the connection idle longest
  for (WaitingRoom* room : ServingRooms()) {
    if (room->OldestIdleSince() != WaitingRoom::kNeverIdle &&
        (holder == nullptr || room->OldestIdleSince() < holder->OldestIdleSince())) {
      holder = room;
    }
  }
  if (holder != nullptr) holder->CloseOldestIdle();
}
