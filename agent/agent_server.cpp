/*
 * Answers every agent HTTP request: it checks [Users] access, carries out a settings action when a
 * "port" parameter is present, then looks at the monitor's readings and renders them in the chosen
 * format. Settings come from settings_view_, which is fetched again after a successful store so
 * the answer shows the new values. MonitorPath must run before exe_path_ or settings_path_ is
 * read, since only ComputePaths fills them. The page, sensors and Prometheus answers go through
 * AnswerCache objects so unchanged inputs reuse a rendered body, while simple, xml and json are
 * rendered into a fresh string each time.
 */
#include "agent/agent_server.h"

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "agent/apply_settings.h"
#include "agent/labels_section.h"
#include "agent/limits_section.h"
#include "agent/readings_look.h"
#include "agent/renderers.h"
#include "agent/sensor_names.h"
#include "agent/settings_guard.h"
#include "agent/settings_section.h"
#include "foundation/conversions.h"
#include "foundation/exe_files.h"
#include "foundation/format.h"
#include "foundation/log.h"
#include "foundation/parse_int.h"
#include "http/debug_print.h"
#include "http/request.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "platform/socket.h"

namespace {

// Room for the page with all its tables, so the body grows without copying.
constexpr std::size_t kBodyReserve = 8192;

// True only for exactly "1" or a two-letter "on" in any case: "ON" and "On" pass, while "yes",
// "true" and "1 " do not. The unsigned char casts keep std::tolower defined for bytes above 0x7F.
bool IsOnOrOne(const std::string& value) {
  return value == "1" ||
         (value.size() == 2 && std::tolower(static_cast<unsigned char>(value[0])) == 'o' &&
          std::tolower(static_cast<unsigned char>(value[1])) == 'n');
}

// The dashboard loads nothing from another host, and says so to the browser.
constexpr const char* kDashboardPolicy =
    "Content-Security-Policy: default-src 'none'; script-src 'unsafe-inline'; "
    "style-src 'unsafe-inline'; img-src data:; connect-src 'self'\r\n";

// Gathers what SettingsActionAllowed weighs about where a request came from: whether it is a POST,
// its Origin, Referer and Host headers, and whether it arrived over TLS.
RequestOrigin OriginOf(const Request& request, bool tls) {
  return {request.IsPost(), request.Header("Origin"), request.Header("Referer"),
          request.Header("Host"), tls};
}

// The names by which this machine's own page is reached, beside the
// literal addresses and "localhost".
std::vector<std::string> OwnHostNames(const std::wstring& allowed_hosts) {
  // The configured AllowedHosts list plus this machine's own host name, so a request that names
  // the machine by that name counts as coming from its own page.
  std::vector<std::string> names = ParseAllowedHosts(WideToAnsi(allowed_hosts));
  names.push_back(platform::HostName());
  return names;
}

// A settings action under SettingsFrom: false (and traced) when refused.
bool SettingsActionPermitted(const Request& request, const StoredSettings& stored, bool tls) {
  const std::wstring& settings_from = stored.settings_from;
  // No SettingsFrom key means no limit, so every settings action goes on.
  if (settings_from.empty()) return true;
  const SettingsPolicy policy = ParseSettingsFrom(WideToAnsi(settings_from));
  // Malformed entries only produce a trace line; the rest of the policy still applies.
  for (const std::string& entry : policy.malformed) {
    DebugPrint(L"SettingsFrom: ignoring %ls (not an address or range)",
               AnsiToWide(entry).GetString());
  }
  if (SettingsActionAllowed(policy, request.ClientAddress(), OriginOf(request, tls),
                            OwnHostNames(stored.allowed_hosts))) {
    return true;
  }
  DebugPrint(L"Settings action refused for %ls",
             AnsiToWide(FormatIpAddress(Unmapped(request.ClientAddress()))).GetString());
  return false;
}

}  // namespace

// Keeps each byte from 0x20 up except 0x7F, so a value holding "\r\n" cannot add a header line:
// "a.example\r\nX: y" becomes "a.exampleX: y". A value left empty after this filter adds no line
// at all.
std::string AllowOriginLines(const std::wstring& value) {
  std::string text;
  for (char c : WideToAnsi(value)) {
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) text += c;
  }
  if (text.empty()) return text;
  return "Access-Control-Allow-Origin: " + text + "\r\n";
}

// Used for answers the base server makes itself, so they carry the same AllowOrigin line as
// HandleRequest's; settings_path_ is read only after MonitorPath has filled it.
std::string KelvaneHTTPAgentHTTPServer::OwnAnswerHeaderLines() {
  MonitorPath();  // the paths, worked out once
  return AllowOriginLines(settings_view_.Current(settings_path_)->stored.allow_origin);
}

// Reads the text with the same ParseLeadingInt32 as PortFromText, so only values its 16-bit cast
// keeps unchanged pass: "65535" passes, while "65536" and "-1" do not. "0" passes because
// PortFromText turns it into kDefaultPort.
bool PortTextInRange(const std::string& text) {
  const std::int32_t value = ParseLeadingInt32(text);
  return value >= 0 && value <= 65535;
}

// The uint16_t cast keeps only the low 16 bits, which is why HandleRequest checks PortTextInRange
// first; "8080" gives 8080 and "0" gives kDefaultPort.
std::uint16_t PortFromText(const std::string& text) {
  auto port = static_cast<std::uint16_t>(ParseLeadingInt32(text));
  return port == 0 ? kDefaultPort : port;
}

std::wstring KelvaneHTTPAgentHTTPServer::AgentExecutablePath() const {
  return platform::ExecutablePath();
}

std::wstring KelvaneHTTPAgentHTTPServer::SettingsFile() const {
  return SiblingFileName(AgentExecutablePath(), L".ini");
}

// The monitor's path is the agent's folder plus "kelvane" and the platform's executable suffix, so
// "dir/agent" gives "dir/kelvane" with that suffix appended. With no separator in the agent's
// path, the monitor path is the agent's path itself.
void KelvaneHTTPAgentHTTPServer::ComputePaths() {
  exe_path_ = AgentExecutablePath();
  settings_path_ = SettingsFile();
  std::size_t separator = exe_path_.rfind(platform::kDirSeparator);
  monitor_path_ = separator == std::wstring::npos ? exe_path_
                                                  : exe_path_.substr(0, separator + 1) +
                                                        L"kelvane" + platform::kExecutableSuffix;
}

// HandleRequest, OwnAnswerHeaderLines and StartHistory call this before touching exe_path_ or
// settings_path_, which are filled only by ComputePaths.
const std::wstring& KelvaneHTTPAgentHTTPServer::MonitorPath() {
  // Worked out once, and published whole to every thread.
  std::call_once(paths_once_, [this] { ComputePaths(); });
  return monitor_path_;
}

// Passes the client's raw address bytes along with the Authorization header to users_->Check.
// Allowed lets the request go on and Refused answers 401 with the Basic challenge. Throttled
// becomes 429 and Busy becomes 503, both with Retry-After set from result.retry_after_s, for
// example "Retry-After: 30". The allow_origin line is prepended in every refused case.
bool KelvaneHTTPAgentHTTPServer::RefusedAccess(Request& request, const std::string& allow_origin) {
  const platform::IpAddress& client = request.ClientAddress();
  const std::string_view client_bytes(reinterpret_cast<const char*>(client.bytes.data()),
                                      client.bytes.size());
  const AuthResult result = users_->Check(request.Header("Authorization"), client_bytes);
  switch (result.verdict) {
    case AuthResult::Verdict::Allowed:
      return false;
    case AuthResult::Verdict::Refused:
      request.SetExtraHeaderLines(allow_origin + kBasicChallengeLine);
      request.SetErrorResponse(kStatusUnauthorized);
      return true;
    case AuthResult::Verdict::Throttled:
    case AuthResult::Verdict::Busy:
      break;
  }
  request.SetExtraHeaderLines(allow_origin +
                              "Retry-After: " + std::to_string(result.retry_after_s) + "\r\n");
  request.SetErrorResponse(result.verdict == AuthResult::Verdict::Throttled
                               ? kStatusTooManyRequests
                               : kStatusServiceUnavailable);
  return true;
}

bool KelvaneHTTPAgentHTTPServer::HandleRequest(Request& request, const std::wstring&) {
  const std::wstring& monitor_path = MonitorPath();
  const std::wstring& settings = settings_path_;
  // One read of the settings file gives the tested flag and the port the
  // page shows; a settings action changes the file, so it is read again.
  std::shared_ptr<const SettingsView> view_of_settings = settings_view_.Current(settings);
  // Held as a copy because view_of_settings is replaced after a store, and stored is then
  // refreshed from the new view.
  StoredSettings stored = view_of_settings->stored;
  const std::string allow_origin = AllowOriginLines(stored.allow_origin);
  // Authentication comes before everything else, so an unauthenticated client can neither see
  // readings nor carry out a settings action; with no users configured, this step is skipped.
  if (users_ != nullptr && RefusedAccess(request, allow_origin)) return true;
  // From here on every answer, error ones included, carries the AllowOrigin line.
  request.SetExtraHeaderLines(allow_origin);
  // Starts as the stored CanLaunch flag and takes the request's canlaunch value only when a
  // settings action is applied.
  bool tested = stored.can_launch;
  std::string port_text = request.GetParam("port");
  if (!port_text.empty()) {
    // Whatever comes of it, a settings action ends its connection.
    request.CloseAfterAnswer();
    // SettingsFrom is checked before the port text is looked at, so a refused client gets 403
    // whatever it sent.
    if (!SettingsActionPermitted(request, stored, request.Secure())) {
      request.SetErrorResponse(kStatusForbidden);
      return true;
    }
    if (PortTextInRange(port_text)) {
      // Any canlaunch value other than "1" or "on", including none at all, stores the flag as off.
      tested = IsOnOrOne(request.GetParam("canlaunch"));
      const SettingsStore store =
          ApplySettingsTo(settings, exe_path_, PortFromText(port_text), tested);
      // Only kReadOnly and kFailed stop the request; kStored and kElevating both go on to answer
      // with the readings.
      if (store == SettingsStore::kReadOnly || store == SettingsStore::kFailed) {
        request.SetResponseOfType(
            store == SettingsStore::kReadOnly ? kStatusForbidden : kStatusServerError,
            store == SettingsStore::kReadOnly
                ? "The settings file is read-only: settings not changed\n"
                : "The settings could not be stored: see the event log\n",
            "text/plain; charset=utf-8");
        return true;
      }
      // The file was just written, so the view is fetched again and the page shows the new port
      // and flag.
      view_of_settings = settings_view_.Current(settings);
      stored = view_of_settings->stored;
    } else {
      // Never stored as another number (its low 16 bits): nothing changes.
      ReportToEventLog(L"Port %s is not between 1 and 65535: settings not changed",
                       port_text.c_str());
    }
  }
  OutputFormat format = ChooseFormat(request.GetParam("format"));
  if (format == OutputFormat::Dashboard) {
    // The dashboard is a fixed page sent with its Content-Security-Policy line, so it needs no
    // look at the readings.
    request.SetExtraHeaderLines(allow_origin + kDashboardPolicy);
    request.SetResponseOfType(kStatusOk, std::string(DashboardPage()), kDashboardContentType);
    return true;
  }
  if (format == OutputFormat::History) {
    // History answers come from the sampler's ring, so they are handled before the look below.
    AnswerHistory(request, tested);
    return true;
  }
  const bool with_names = ShowsNames(format);
  // The look is timed for the exporter series; facts is built for every format, but only
  // AnswerWithStatuses receives it.
  const auto look_started = std::chrono::steady_clock::now();
  // The final true lets this look start the monitor, unlike ReadForHistory's look, which passes
  // false.
  ReadingsRead read = ReadReadings(monitor_path, tested, with_names, true);
  const ExporterFacts facts{
      std::chrono::duration<double>(std::chrono::steady_clock::now() - look_started).count(),
      read.has_view && read.error.IsEmpty()};
  const SensorSnapshot* view = read.has_view ? &read.readings : nullptr;
  std::shared_ptr<const SensorNames> names;
  // Names are made only when the format shows them and the look found a view with no error;
  // otherwise names stays null.
  if (with_names && view != nullptr && read.error.IsEmpty()) {
    names = NamesFor(view_of_settings->label_lines, read.list);
  }
  if (format == OutputFormat::Sensors || format == OutputFormat::Prometheus ||
      format == OutputFormat::Html) {
    AnswerInputs inputs;
    inputs.settings = std::move(view_of_settings);
    inputs.names = std::move(names);
    inputs.has_view = read.has_view;
    inputs.readings = read.readings;
    inputs.list = std::move(read.list);
    inputs.error = read.error;
    // Only the page's inputs carry tested and port, because its form shows them; for sensors and
    // Prometheus these stay false and 0 and never cause a cache miss.
    if (format == OutputFormat::Html) {
      inputs.tested = tested;
      inputs.port = stored.port;
      AnswerPage(request, std::move(inputs));
    } else {
      AnswerWithStatuses(request, format, std::move(inputs), facts);
    }
    return true;
  }
  const CWString& error = read.error;
  std::string body;
  body.reserve(kBodyReserve);
  // Only simple, xml and json reach this switch; the other cases are listed so the switch names
  // every OutputFormat.
  switch (format) {
    case OutputFormat::Simple:
      RenderSimple(body, view, error);
      break;
    case OutputFormat::Xml:
      RenderXml(body, view, error);
      break;
    case OutputFormat::Json:
      RenderJson(body, view, error);
      break;
    case OutputFormat::Html:
    case OutputFormat::Prometheus:
    case OutputFormat::Sensors:
    case OutputFormat::History:
    case OutputFormat::Dashboard:
      break;  // answered above
  }
  request.SetResponseText(kStatusOk, body.c_str(), FormatExtension(format));
  return true;
}

void KelvaneHTTPAgentHTTPServer::AnswerPage(Request& request, AnswerInputs inputs) {
  // The block leaves out readings asleep: its rows take the names of the
  // readings it holds.
  if (inputs.names != nullptr && inputs.list.whole) {
    bool asleep = false;
    // Scans every reading of all kBlockKinds kinds; one asleep reading anywhere is enough to
    // rebuild the names.
    for (int kind = 0; kind < kBlockKinds; ++kind) {
      for (const ReadingValue& reading : inputs.list.kinds[static_cast<std::size_t>(kind)]) {
        asleep = asleep || reading.asleep;
      }
    }
    if (asleep) {
      inputs.names = std::make_shared<const SensorNames>(BlockNames(*inputs.names, inputs.list));
    }
  }
  // A hit reuses the body made for equal inputs. On a miss the page is rendered into a new string,
  // kept with its inputs and then sent; two requests that miss at once each render, and the later
  // Keep replaces the earlier one.
  std::shared_ptr<const std::string> body = page_answer_.Find(inputs);
  if (body == nullptr) {
    auto made = std::make_shared<std::string>();
    made->reserve(kBodyReserve);
    RenderHtml(*made, inputs.has_view ? &inputs.readings : nullptr, inputs.error, inputs.tested,
               inputs.port, inputs.names.get());
    body = made;
    page_answer_.Keep(std::move(inputs), body);
  }
  request.SetResponseText(kStatusOk, body->c_str(), FormatExtension(OutputFormat::Html));
}
