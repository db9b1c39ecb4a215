/*
 * Writes the agent's own Prometheus series after the readings: a build_info gauge labelled with
 * version, TLS library and target, six process_* series taken from platform::ReadProcessStats, and
 * two series about this answer's look at the readings. AppendSeries writes each series with its
 * HELP and TYPE lines, so the text follows the Prometheus exposition format.
 */
#include "agent/exporter_metrics.h"

#include <charconv>
#include <cstdint>

#include "agent/render_common.h"
#include "agent/renderers.h"
#include "platform/process_stats.h"
#include "tls/library_compat.h"

namespace {

#ifdef _WIN32
constexpr const char* kTarget = "windows";
#else
constexpr const char* kTarget = "linux";
#endif

// For name "x", type "gauge" and help "h", this appends "# HELP x h", then "# TYPE x gauge", then
// "x " followed by the value as render::AppendShortestNumber writes it, each line ending in a
// newline.
void AppendSeries(std::string& body, const char* name, const char* type, const char* help,
                  double value) {
  body.append("# HELP ").append(name).append(" ").append(help).append("\n# TYPE ");
  body.append(name).append(" ").append(type).append("\n").append(name).append(" ");
  render::AppendShortestNumber(body, value);
  body += '\n';
}

}  // namespace

void AppendExporterMetrics(std::string& body, const ExporterFacts& facts) {
  body.append(
      "# HELP kelvane_build_info The agent's version and build; always 1.\n"
      "# TYPE kelvane_build_info gauge\n"
      "kelvane_build_info{version=\"" KV_VERSION "\",tls_library=\"");
  // The library name goes through EscapeLabelValue because it sits inside a quoted label value.
  body.append(EscapeLabelValue(tls::library::LibraryName())).append("\",target=\"");
  body.append(kTarget).append("\"} 1\n");
  platform::ProcessStats stats;
  platform::ReadProcessStats(stats);
  AppendSeries(body, "process_cpu_seconds_total", "counter",
               "Total user and system CPU time spent in seconds.", stats.cpu_seconds);
  AppendSeries(body, "process_resident_memory_bytes", "gauge", "Resident memory size in bytes.",
               static_cast<double>(stats.resident_bytes));
  AppendSeries(body, "process_virtual_memory_bytes", "gauge", "Virtual memory size in bytes.",
               static_cast<double>(stats.virtual_bytes));
  AppendSeries(body, "process_start_time_seconds", "gauge",
               "Start time of the process since unix epoch in seconds.", stats.start_time_seconds);
  AppendSeries(body, "process_open_fds", "gauge", "Number of open file descriptors.",
               static_cast<double>(stats.open_fds));
  AppendSeries(body, "process_max_fds", "gauge", "Maximum number of open file descriptors.",
               static_cast<double>(stats.max_fds));
  AppendSeries(body, "kelvane_readings_look_duration_seconds", "gauge",
               "How long this answer's look at the monitor's readings took.", facts.look_seconds);
  // data_present is written as 1 or 0, since the series is a gauge.
  AppendSeries(body, "kelvane_readings_present", "gauge",
               "1 when the monitor's data was there at this answer's look, else 0.",
               facts.data_present ? 1 : 0);
}
