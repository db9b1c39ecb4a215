// The agent's readings for Home Assistant: the publisher's look at the
// block, by the same rules as a request's.
#include <atomic>
#include <chrono>

#include "agent/agent_server.h"
#include "agent/readings_look.h"

namespace {

// Without a browser, the publisher is the monitor's only client: it may
// start the monitor as a request does, but tries at most once a minute.
constexpr std::int64_t kStartEveryMs = 60000;
std::atomic<std::int64_t> last_start_try_ms{-kStartEveryMs};

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void KelvaneHTTPAgentHTTPServer::StartMqtt() {
  if (mqtt_ != nullptr) return;
  MonitorPath();  // the paths, worked out before the publisher reads them
  mqtt_ = StartMqttFrom(
      settings_path_, exe_path_, [this] { return LookForMqtt(); },
      [this] { return MqttStatesMayHaveChanged(); });
}

void KelvaneHTTPAgentHTTPServer::StopMqtt() {
  if (mqtt_ != nullptr) mqtt_->Stop();
}

HaLook KelvaneHTTPAgentHTTPServer::LookForMqtt() {
  const std::shared_ptr<const SettingsView> settings = settings_view_.Current(settings_path_);
  const std::int64_t now = NowMs();
  const bool may_start = now - last_start_try_ms.load() >= kStartEveryMs;
  ReadingsRead read = ReadReadings(monitor_path_, settings->stored.can_launch, true, may_start);
  if (may_start && !read.has_view) last_start_try_ms = now;
  HaLook look;
  look.up = read.has_view && read.error.IsEmpty();
  if (!look.up) return look;
  look.names = NamesFor(settings->label_lines, read.list);
  look.statuses = StatusesOf(read.list, settings->limits);
  mqtt_state_changes_ = look.statuses.state_changes;
  look.list = std::move(read.list);
  return look;
}

bool KelvaneHTTPAgentHTTPServer::MqttStatesMayHaveChanged() {
  if (history_ == nullptr) return true;
  return status_tracker_.StateChanges() != mqtt_state_changes_.load();
}
