#include "http/open_connections.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "foundation/log.h"
#include "http/server_limits.h"
#include "platform/socket.h"

namespace {

struct OpenConnections {
  std::mutex mutex;
  std::condition_variable ended;
  std::size_t open = 0;
};

OpenConnections& TheOpenConnections() {
  static OpenConnections* connections = new OpenConnections;  // used until the end
  return *connections;
}

std::size_t DescriptorCap() {
  // The limit is raised once at start (SocketsStartup), before the first
  // accept, and read once then: not again at every connection.
  static const std::size_t limit = platform::OpenFileLimit();
  if (limit == 0) return kCapWithoutDescriptorLimit;
  return limit > 2 * kDescriptorReserve ? limit - kDescriptorReserve : limit / 2;
}

}  // namespace

std::size_t ConnectionCap() {
  const std::size_t wanted = ServerTimeouts().max_connections;
  const std::size_t most = DescriptorCap();
  if (wanted == 0) return most;
  if (wanted <= most) return wanted;
  // More connections than descriptors would leave none for the settings
  // file, the monitor or the poller: said once, and held to what fits.
  static std::atomic<bool> said{false};
  if (!said.exchange(true)) {
    ReportToEventLog(L"MaxConnections=%u is more than the open-file limit allows: %u instead",
                     static_cast<unsigned>(wanted), static_cast<unsigned>(most));
  }
  return most;
}

bool WaitBelowCap(const std::atomic<bool>& stop, const std::function<void()>& at_cap) {
  OpenConnections& connections = TheOpenConnections();
  std::unique_lock<std::mutex> hold(connections.mutex);
  // At the cap the kernel's backlog holds the next connections; the stop
  // step is seen within one wait.
  while (connections.open >= ConnectionCap()) {
    if (stop) return false;
    if (at_cap) {
      hold.unlock();
      at_cap();
      hold.lock();
      if (connections.open < ConnectionCap()) break;
    }
    connections.ended.wait_for(hold, std::chrono::milliseconds(kAcceptBackoffMs));
  }
  return !stop;
}

void ConnectionOpened() {
  std::lock_guard<std::mutex> hold(TheOpenConnections().mutex);
  ++TheOpenConnections().open;
}

bool BelowCap() {
  std::lock_guard<std::mutex> hold(TheOpenConnections().mutex);
  return TheOpenConnections().open < ConnectionCap();
}

void ConnectionEnded() {
  OpenConnections& connections = TheOpenConnections();
  {
    std::lock_guard<std::mutex> hold(connections.mutex);
    if (connections.open > 0) --connections.open;
  }
  connections.ended.notify_one();
}
