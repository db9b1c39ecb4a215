#include "http/waiting_room.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

#include "http/debug_print.h"
#include "http/refusal_report.h"
#include "http/server_limits.h"
#include "platform/heap.h"

namespace {

// Readable sockets taken per wait; more are reported at the next one.
constexpr std::size_t kReadyPerWait = 256;
// Receives one guest is given per round: a TLS record may carry a single
// byte, so without a share one client's stream of tiny records would hold
// the room from every other socket. What is left is read next round.
constexpr int kReceivesPerRound = 16;

// When each guest became idle, in turns counted across the rooms, so that
// the one idle longest is known among them all (milliseconds may tie).
std::atomic<std::int64_t> idle_turns{0};

}  // namespace

struct WaitingRoom::Guest {
  Connection connection;
  RequestText request;
  bool counted_secure = false;  // among secure_
  bool idle = false;            // kept, and no bytes of its next request yet
  bool kept = false;            // kept open after an answer
  // Idle guests, longest idle first, linked through themselves.
  Guest* idle_before = nullptr;
  Guest* idle_after = nullptr;
  std::int64_t idle_since = 0;
  std::int64_t scheduled = 0;  // when its entry in deadlines_ comes due; 0: none
  std::uint64_t serial = 0;
  std::uint64_t last_round = 0;       // the round it was last read in
  std::int64_t silence_deadline = 0;  // the read wait, from the last bytes
  std::int64_t request_deadline = 0;  // the whole request, from admission
};

WaitingRoom::WaitingRoom(Deliver deliver, Dismiss dismiss, Clock clock, std::size_t crowd,
                         std::size_t max_secure)
    : deliver_(std::move(deliver)),
      dismiss_(std::move(dismiss)),
      clock_(std::move(clock)),
      crowd_(crowd),
      max_secure_(max_secure) {}

WaitingRoom::~WaitingRoom() = default;

void WaitingRoom::Admit(Connection connection, RequestText so_far) {
  {
    std::lock_guard<std::mutex> hold(admitted_mutex_);
    admitted_.push_back({std::move(connection), std::move(so_far)});
  }
  poller_.Wake();
}

void WaitingRoom::AdmitKept(Connection connection, RequestText so_far) {
  {
    std::lock_guard<std::mutex> hold(admitted_mutex_);
    admitted_.push_back({std::move(connection), std::move(so_far), true});
  }
  poller_.Wake();
}

void WaitingRoom::CloseOldestIdle() {
  ++closes_asked_;
  poller_.Wake();
}

bool WaitingRoom::StartThread() {
  try {
    std::thread([this] {
      for (;;) RunOnce(-1);
    }).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

void WaitingRoom::RunOnce(int max_wait_ms) {
  TakeInAdmitted();
  // Guests with bytes left from their last share go on at once.
  const int budget = unfinished_.empty() ? WaitBudget(max_wait_ms, clock_()) : 0;
  const int ready = poller_.Wait(ready_, kReadyPerWait, budget);
  ++round_;
  unfinished_.swap(carried_over_);
  unfinished_.clear();
  if (ready > 0) {
    for (platform::SocketHandle socket : ready_) ReadFrom(socket, 0);
  }
  for (const GuestRef& left : carried_over_) ReadFrom(left.socket, left.serial);
  if (ready < 0) {
    // Not expected of a valid poller; never a busy loop all the same.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  TakeInAdmitted();  // a connection admitted during the wait starts its clock now
  CloseIdleAsAsked();
  EndDue(clock_());
  ReleaseAfterACrowd();
}

void WaitingRoom::ReleaseAfterACrowd() {
  peak_ = std::max(peak_, waiting_.size());
  if (!waiting_.empty() || peak_ < crowd_) return;
  // A flood has passed: its tables and their freed memory go back, so that
  // the agent returns to its usual size instead of keeping the flood's.
  peak_ = 0;
  decltype(waiting_)().swap(waiting_);
  decltype(deadlines_)().swap(deadlines_);
  decltype(secure_)().swap(secure_);
  platform::ReturnFreeMemory();
}

void WaitingRoom::TakeInAdmitted() {
  std::vector<Admitted> admitted;
  {
    std::lock_guard<std::mutex> hold(admitted_mutex_);
    admitted.swap(admitted_);
  }
  const std::int64_t now = clock_();
  for (Admitted& one : admitted) {
    TakeInOne(std::move(one.connection), std::move(one.so_far), one.kept, now);
  }
}

void WaitingRoom::TakeInOne(Connection connection, RequestText so_far, bool kept,
                            std::int64_t now) {
  const platform::SocketHandle socket = connection.Socket();
  if (!poller_.Add(socket)) {
    DebugPrint(L"Cannot wait for socket %d", static_cast<int>(socket));
    dismiss_(socket);
    return;
  }
  auto owned = std::make_unique<Guest>();
  Guest& guest = *owned;
  guest.connection = std::move(connection);
  guest.serial = ++next_serial_;
  waiting_[socket] = std::move(owned);
  if (!kept) {
    guest.request = std::move(so_far);
    guest.silence_deadline = now + ServerTimeouts().io_wait_ms;
    guest.request_deadline = now + ServerTimeouts().request_deadline_ms;
    Schedule(socket, guest);
    return;
  }
  if (guest.connection.stream->Secure()) CountSecure(socket, guest);
  WaitForNext(socket, guest, std::move(so_far), now);
  // A secure stream may hold the next request's bytes already, which its
  // socket no longer shows: read at once.
  unfinished_.push_back({socket, guest.serial});
}

void WaitingRoom::WaitForNext(platform::SocketHandle socket, Guest& guest, RequestText so_far,
                              std::int64_t now) {
  guest.kept = true;
  guest.request = std::move(so_far);
  guest.idle = guest.request.received() == 0;
  // An idle guest's request deadline starts with its first bytes.
  const int first_wait =
      guest.idle ? ServerTimeouts().keep_alive_timeout_ms : ServerTimeouts().io_wait_ms;
  guest.silence_deadline = now + first_wait;
  guest.request_deadline =
      now + (guest.idle ? first_wait : 0) + ServerTimeouts().request_deadline_ms;
  Schedule(socket, guest);
  if (guest.idle) LinkIdle(guest);
}

void WaitingRoom::Schedule(platform::SocketHandle socket, Guest& guest) {
  // One entry per guest: a deadline that moves later is found when the
  // earlier entry comes due, so that a connection carrying many requests
  // does not leave an entry behind for each.
  const std::int64_t at = std::min(guest.silence_deadline, guest.request_deadline);
  if (guest.scheduled != 0 && guest.scheduled <= at) return;
  guest.scheduled = at;
  deadlines_.push({at, socket, guest.serial});
}

void WaitingRoom::LinkIdle(Guest& guest) {
  guest.idle_since = ++idle_turns;
  if (idle_oldest_ == nullptr) oldest_idle_since_ = guest.idle_since;
  guest.idle_before = idle_newest_;
  guest.idle_after = nullptr;
  (idle_newest_ != nullptr ? idle_newest_->idle_after : idle_oldest_) = &guest;
  idle_newest_ = &guest;
  ++idle_count_;
}

void WaitingRoom::UnlinkIdle(Guest& guest) {
  (guest.idle_before != nullptr ? guest.idle_before->idle_after : idle_oldest_) = guest.idle_after;
  (guest.idle_after != nullptr ? guest.idle_after->idle_before : idle_newest_) = guest.idle_before;
  guest.idle_before = guest.idle_after = nullptr;
  guest.idle = false;
  --idle_count_;
  oldest_idle_since_ = idle_oldest_ != nullptr ? idle_oldest_->idle_since : kNeverIdle;
}

bool WaitingRoom::ServeHere(platform::SocketHandle socket, Guest& guest) {
  // The socket stays in the poller meanwhile: a connection that stays open
  // costs no change to it.
  ReadyConnection ready = ReadyFrom(std::move(guest.connection), guest.request);
  RequestText next;
  switch (serve_kept_(ready, next)) {
    case Served::Open:
      guest.connection = std::move(ready.connection);
      WaitForNext(socket, guest, std::move(next), clock_());
      return true;
    case Served::Closed:
      guest.connection = std::move(ready.connection);
      Leave(socket, false);
      return false;
    case Served::Unfinished:
      // A client slow to read holds a worker, never the room: out of the
      // poller first, so that no two threads ever use the socket at once.
      Remove(socket);
      deliver_(std::move(ready));
      return false;
  }
  return false;
}

void WaitingRoom::EndIdle(Guest& guest, std::int64_t now) {
  UnlinkIdle(guest);
  guest.request_deadline = now + ServerTimeouts().request_deadline_ms;
  Schedule(guest.connection.Socket(), guest);
}

void WaitingRoom::CloseIdleAsAsked() {
  for (std::size_t asked = closes_asked_.exchange(0); asked > 0 && idle_oldest_ != nullptr;
       --asked) {
    const platform::SocketHandle socket = idle_oldest_->connection.Socket();
    DebugPrint(L"Connections at the cap: idle %d closed", static_cast<int>(socket));
    Leave(socket, false);
  }
}

int WaitingRoom::WaitBudget(int max_wait_ms, std::int64_t now) const {
  if (deadlines_.empty()) return max_wait_ms;
  const std::int64_t until = std::max<std::int64_t>(0, deadlines_.top().at - now);
  if (max_wait_ms >= 0 && until > max_wait_ms) return max_wait_ms;
  return static_cast<int>(std::min<std::int64_t>(until, 0x7FFFFFFF));
}

void WaitingRoom::ReadFrom(platform::SocketHandle socket, std::uint64_t serial) {
  auto found = waiting_.find(socket);
  if (found == waiting_.end()) return;
  Guest& guest = *found->second;
  if ((serial != 0 && guest.serial != serial) || guest.last_round == round_) return;
  guest.last_round = round_;
  if (!Opened(socket, guest)) return;
  // A stream can hold more than one receive's worth (TLS records), and bytes
  // the socket no longer shows: read until it has none, or until this
  // round's share is used, when the guest goes on next round.
  Stream& stream = *guest.connection.stream;
  char piece[kReceiveChunk + 1];
  for (int receives = 0; receives < kReceivesPerRound; ++receives) {
    const int n = stream.ReceiveNow(piece, kReceiveChunk);
    if (n == platform::kReceiveTimedOut) return;  // nothing (more) after all
    if (n < 0) {
      DebugPrint(L"Receive on %d failed: %ls", static_cast<int>(socket), stream.Failure().c_str());
    }
    if (!TakeIn(socket, guest, piece, n)) return;
  }
  unfinished_.push_back({socket, guest.serial});
}

bool WaitingRoom::TakeIn(platform::SocketHandle socket, Guest& guest, const char* piece, int n) {
  if (n < 0) {
    DebugPrint(L"Winsock Error: recv() on %d, err=%d", static_cast<int>(socket),
               platform::SocketError());
    Leave(socket, false);
    return false;
  }
  const bool was_idle = guest.idle;
  if (n > 0 && was_idle) EndIdle(guest, clock_());
  if (n == 0 || guest.request.Append(piece, n) != RequestText::State::Incomplete) {
    if (n > 0 && guest.kept && serve_kept_) return ServeHere(socket, guest);
    // Whole, too long, or the peer closed its side: an idle guest that
    // closes has nothing to answer.
    Leave(socket, !(was_idle && n == 0));
    return false;
  }
  guest.silence_deadline = clock_() + ServerTimeouts().io_wait_ms;
  Schedule(socket, guest);
  return true;
}

bool WaitingRoom::Opened(platform::SocketHandle socket, Guest& guest) {
  Stream& stream = *guest.connection.stream;
  if (stream.Opened()) return true;
  if (!guest.counted_secure) CountSecure(socket, guest);
  // The opening's bytes do not extend the read wait: it must end within the
  // wait from admission. Then the request has a whole wait of its own.
  const Stream::Opening step = stream.Open();
  if (step == Stream::Opening::Waiting) return false;
  if (step == Stream::Opening::Failed) {
    DebugPrint(L"Opening the stream of %d failed: %ls", static_cast<int>(socket),
               stream.Failure().c_str());
    const std::wstring refusal = stream.Refusal();
    if (!refusal.empty()) ReportRefusal(guest.connection.client, refusal);
    Leave(socket, false);
    return false;
  }
  DebugPrint(L"Stream of %d opened", static_cast<int>(socket));
  guest.silence_deadline = clock_() + ServerTimeouts().io_wait_ms;
  Schedule(socket, guest);
  return true;
}

void WaitingRoom::CountSecure(platform::SocketHandle socket, Guest& guest) {
  // A secure stream holds its buffers: without a cap, connections that
  // start a handshake and stop, or sit open, would hold memory without bound.
  while (max_secure_ != 0 && live_secure_ >= max_secure_ && !secure_.empty()) {
    const GuestRef oldest = secure_.front();
    secure_.pop_front();
    auto found = waiting_.find(oldest.socket);
    if (found == waiting_.end() || found->second->serial != oldest.serial) continue;  // left
    DebugPrint(L"Secure streams at the cap: %d closed for %d", static_cast<int>(oldest.socket),
               static_cast<int>(socket));
    Leave(oldest.socket, false);
  }
  guest.counted_secure = true;
  secure_.push_back({socket, guest.serial});
  ++live_secure_;
  if (secure_.size() > 2 * live_secure_ + 64) {
    // Mostly guests that left: the list keeps to the live ones.
    std::erase_if(secure_, [this](const GuestRef& entry) {
      auto found = waiting_.find(entry.socket);
      return found == waiting_.end() || found->second->serial != entry.serial;
    });
  }
}

void WaitingRoom::EndDue(std::int64_t now) {
  while (!deadlines_.empty() && deadlines_.top().at <= now) {
    const Deadline due = deadlines_.top();
    deadlines_.pop();
    auto found = waiting_.find(due.socket);
    if (found == waiting_.end() || found->second->serial != due.serial) continue;  // left
    Guest& guest = *found->second;
    if (due.at != guest.scheduled) continue;  // an earlier entry replaced it
    guest.scheduled = 0;
    if (guest.request_deadline <= now) {
      DebugPrint(L"Request on %d took too long", static_cast<int>(due.socket));
      Leave(due.socket, false);
    } else if (guest.silence_deadline <= now) {
      // Silent since its last bytes: served with what it sent, as ever;
      // silent from the start: closed without an answer.
      Leave(due.socket, guest.request.received() > 0);
    } else {
      Schedule(due.socket, guest);  // its deadlines moved on since
    }
  }
}

std::unique_ptr<WaitingRoom::Guest> WaitingRoom::Remove(platform::SocketHandle socket) {
  auto found = waiting_.find(socket);
  std::unique_ptr<Guest> guest = std::move(found->second);
  waiting_.erase(found);
  poller_.Remove(socket);
  if (guest->counted_secure) {
    --live_secure_;
    if (live_secure_ == 0) secure_.clear();  // what is left of it is stale
  }
  if (guest->idle) UnlinkIdle(*guest);
  return guest;
}

void WaitingRoom::Leave(platform::SocketHandle socket, bool deliver) {
  std::unique_ptr<Guest> guest = Remove(socket);
  if (!deliver) {
    dismiss_(socket);
    return;
  }
  deliver_(ReadyFrom(std::move(guest->connection), guest->request));
}
