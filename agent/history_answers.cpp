// The history's sampler, and ?format=history: the readings kept over time,
// with the names and states of the newest sample.
#include <memory>
#include <mutex>

#include "agent/agent_server.h"
#include "agent/readings_look.h"
#include "agent/renderers.h"
#include "agent/sensor_names.h"
#include "http/request.h"

namespace {

// How long a history request waits for one of the answers made at once.
constexpr int kHistoryGateWaitMs = 10000;
// Room for a few dozen readings, so the body grows without copying.
constexpr std::size_t kBodyReserve = 8192;

}  // namespace

void KelvaneHTTPAgentHTTPServer::StartHistory(std::size_t seconds, bool fill_for_tests) {
  if (seconds == 0 || history_ != nullptr) return;
  MonitorPath();  // the paths, worked out before the sampler reads them
  history_ = std::make_unique<HistorySampler>(
      seconds, [this](SampleRead& read) { ReadForHistory(read); }, SystemClockMs);
  if (fill_for_tests) history_->FillAtFirstSampleForTests();
  history_->Start();
}

void KelvaneHTTPAgentHTTPServer::StopHistory() {
  if (history_ != nullptr) history_->Stop();
}

void KelvaneHTTPAgentHTTPServer::ReadForHistory(SampleRead& read) {
  // The same rules as a request's, so the dashboard agrees with the page,
  // but nothing is started and no setting changes.
  const std::shared_ptr<const SettingsView> settings = settings_view_.Current(settings_path_);
  const bool tested = settings->stored.can_launch;
  ReadingsRead look = ReadReadings(monitor_path_, tested, true, false);
  read.valid = look.has_view && look.error.IsEmpty();
  read.error = look.error;
  if (read.valid) {
    std::shared_ptr<const SensorNames> names = NamesFor(settings->label_lines, look.list);
    auto statuses =
        std::make_shared<const ReadingStatuses>(StatusesOf(look.list, settings->limits));
    read.readings = std::move(look.list);
    std::lock_guard<std::mutex> hold(history_names_mutex_);
    history_names_ = std::move(names);
    history_statuses_ = statuses->any ? std::move(statuses) : nullptr;
  }
}

void KelvaneHTTPAgentHTTPServer::AnswerHistory(Request& request, bool tested) {
  // Each answer is bounded (kMaxValuesPerCopy), and so is how many are made
  // at once: the memory that history answers hold stays a few MiB.
  GateSlot slot(history_gate_, kHistoryGateWaitMs);
  if (!slot.Held()) {
    request.SetExtraHeaderLines(request.ExtraHeaderLines() + "Retry-After: 1\r\n");
    request.SetErrorResponse(kStatusServiceUnavailable);
    return;
  }
  HistoryAnswer answer;
  HistoryCopy copy;
  std::shared_ptr<const SensorNames> names;
  std::shared_ptr<const ReadingStatuses> statuses;
  const HistorySampler* sampler = history_.get();
  if (sampler == nullptr) {
    answer.error = L"History is off (History=0 in the settings file)";
  } else {
    // The sampler never starts the monitor; a request may, as every
    // request does, and its error text is the fresher one.
    CWString fresh_error;
    if (!sampler->LatestState().up) {
      fresh_error = ReadReadings(monitor_path_, tested, false, true).error;
    }
    HistorySampler::Snapshot snapshot =
        sampler->SnapshotSince(ParseSince(request.GetParam("since")));
    const HistorySampler::Latest& latest = snapshot.latest;
    answer.seconds = sampler->Seconds();
    answer.up = latest.up;
    answer.error = latest.sampled ? latest.error : CWString(L"No sample has been taken yet");
    if (!latest.up && !fresh_error.IsEmpty()) answer.error = fresh_error;
    copy = std::move(snapshot.copy);
    answer.copy = &copy;
    {
      std::lock_guard<std::mutex> hold(history_names_mutex_);
      names = history_names_;
      statuses = history_statuses_;
    }
    answer.names = names.get();
    answer.statuses = statuses.get();
  }
  std::string body;
  body.reserve(kBodyReserve);
  RenderHistory(body, answer);
  request.SetResponseOfType(kStatusOk, body, kSensorsContentType);
}
