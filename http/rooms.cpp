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
WaitingRoom* MakeWaitingRoom(std::size_t crowd, std::size_t max_secure) {
  auto* made = new WaitingRoom(QueueConnection, DismissConnection, MonotonicMs, crowd, max_secure);
  if (made->Valid() && made->StartThread()) return made;
  DebugPrint(L"Cannot start the waiting room");
  delete made;
  return nullptr;
}

}  // namespace

WaitingRoom* TheWaitingRoom() {
  static WaitingRoom* room = MakeWaitingRoom(WaitingRoom::kCrowd, kMaxIdleSecureStreams);
  return room;
}

// The rooms of streams that open first (TLS), one per processor: a
// handshake's key exchange and signature run on its room's thread, so that
// handshakes use every processor while their waiting still costs no thread.
// Taken in turn.
WaitingRoom* NextOpeningRoom() {
  static const std::vector<WaitingRoom*> rooms = [] {
    std::vector<WaitingRoom*> made;
    const unsigned count = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxOpeningRooms);
    for (unsigned i = 0; i < count; ++i) {
      if (WaitingRoom* room =
              MakeWaitingRoom(WaitingRoom::kOpeningCrowd, kMaxOpeningStreams / count)) {
        made.push_back(room);
      }
    }
    return made;
  }();
  static std::atomic<std::size_t> next{0};
  return rooms.empty() ? nullptr : rooms[next++ % rooms.size()];
}

void KeepWaiting(Connection connection, RequestText so_far) {
  WaitingRoom* room = TheWaitingRoom();
  if (room == nullptr) {
    DismissConnection(connection.Socket());
    return;
  }
  room->AdmitKept(std::move(connection), std::move(so_far));
}

void CloseOldestIdleConnection() {
  WaitingRoom* room = TheWaitingRoom();
  if (room != nullptr && room->Idle() > 0) room->CloseOldestIdle();
}
