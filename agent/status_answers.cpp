// The answers whose readings carry their limits and states: ?format=sensors
// and Prometheus, made from every reading the look found.
#include <memory>
#include <mutex>
#include <vector>

#include "agent/agent_server.h"
#include "agent/renderers.h"
#include "foundation/log.h"
#include "http/debug_print.h"
#include "http/request.h"

namespace {

// Room for a few dozen readings, so the body grows without copying.
constexpr std::size_t kBodyReserve = 8192;

}  // namespace

void KelvaneHTTPAgentHTTPServer::AnswerWithStatuses(Request& request, OutputFormat format,
                                                    AnswerInputs inputs,
                                                    const ExporterFacts& facts) {
  const bool sensors = format == OutputFormat::Sensors;
  const bool exporter = !sensors && inputs.settings->stored.exporter_metrics;
  AnswerCache& cache = sensors ? sensors_answer_ : prometheus_answer_;
  if (sensors && history_ != nullptr) {
    inputs.extremes = history_->History().SharedExtremesSinceStart();
  }
  inputs.state_changes = status_tracker_.StateChanges();
  std::shared_ptr<const std::string> body = cache.Find(inputs);
  if (body != nullptr && !exporter) {
    if (auto whole = cache.FindWhole(body, request.ExtraHeaderLines(), request.WouldKeepOpen())) {
      request.SetSharedResponse(std::move(whole));
      return;
    }
  }
  if (body == nullptr) {
    ReadingStatuses statuses;
    const bool up = inputs.has_view && inputs.error.IsEmpty();
    if (up) {
      statuses = StatusesOf(inputs.list, inputs.settings->limits);
      // Counted with the states these statuses hold, not any made since.
      inputs.state_changes = statuses.state_changes;
    }
    auto made = std::make_shared<std::string>();
    made->reserve(kBodyReserve);
    const Readings* list = up ? &inputs.list : nullptr;
    if (sensors) {
      RenderSensors(*made, list, inputs.error, inputs.names.get(), inputs.extremes.get(),
                    &statuses);
    } else {
      RenderPrometheus(*made, list, inputs.error, inputs.names.get(), &statuses);
    }
    body = made;
    cache.Keep(std::move(inputs), body);
  }
  if (exporter) {
    // These change at every answer: the readings' part is kept, they are not.
    std::string own;
    AppendExporterMetrics(own, facts);
    request.SetResponseOfType(kStatusOk, *body, own, kPrometheusContentType);
    return;
  }
  request.SetResponseOfType(kStatusOk, *body,
                            sensors ? kSensorsContentType : kPrometheusContentType);
  cache.KeepWhole(body, request.ExtraHeaderLines(), request.KeepsOpen(),
                  std::make_shared<const std::string>(request.Response()));
}

std::shared_ptr<const DriverLimits> KelvaneHTTPAgentHTTPServer::DriverLimitsOf(
    const std::shared_ptr<const SourceNames>& source) {
  std::lock_guard<std::mutex> hold(driver_limits_mutex_);
  if (driver_limits_ == nullptr || driver_limits_source_ != source) {
    driver_limits_source_ = source;
    driver_limits_ = std::make_shared<const DriverLimits>(
        source != nullptr ? DriverLimitsFrom(*source) : DriverLimits{});
  }
  return driver_limits_;
}

ReadingStatuses KelvaneHTTPAgentHTTPServer::StatusesOf(const Readings& readings,
                                                       const LimitsSection& yours) {
  std::vector<std::wstring> notes;
  const std::shared_ptr<const DriverLimits> driver = DriverLimitsOf(readings.source);
  ReadingStatuses statuses = status_tracker_.Update(readings, yours, driver.get(), notes);
  for (const std::wstring& note : notes) {
    ReportToEventLog(L"%ls", note.c_str());
    DebugPrint(L"%ls", note.c_str());
  }
  return statuses;
}
