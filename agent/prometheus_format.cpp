// The Prometheus text exposition format (version 0.0.4): one gauge family per
// kind of reading, plus whether there were readings and, if not, why.
#include <algorithm>
#include <charconv>
#include <string>
#include <string_view>

#include "agent/reading_status.h"
#include "agent/render_common.h"
#include "agent/renderers.h"
#include "foundation/conversions.h"

namespace {

struct Family {
  ReadingKind kind;
  const char* name;
  const char* help;
  const char* type;
  const char* limit_stem;  // the limit families' name: stem + "high_warning_" + unit
  const char* unit;
  bool percent;  // the kind's percent is the family's ratio
};

// Short help texts keep the answer small: a handful of each kind fits in one
// 1024-byte send on Windows.
constexpr Family kFamilies[kReadingKinds] = {
    {ReadingKind::Temperature, "kelvane_temperature_celsius", "Temperature, degrees Celsius.",
     "gauge", "kelvane_temperature_", "celsius", false},
    {ReadingKind::Fan, "kelvane_fan_rpm", "Fan speed, revolutions per minute.", "gauge",
     "kelvane_fan_", "rpm", false},
    {ReadingKind::Voltage, "kelvane_voltage_volts", "Voltage, volts.", "gauge", "kelvane_voltage_",
     "volts", false},
    {ReadingKind::Current, "kelvane_current_amperes", "Current, amperes.", "gauge",
     "kelvane_current_", "amperes", false},
    {ReadingKind::Power, "kelvane_power_watts", "Power, watts.", "gauge", "kelvane_power_", "watts",
     false},
    {ReadingKind::Energy, "kelvane_energy_joules_total", "Energy counted by the sensor, joules.",
     "counter", "kelvane_energy_", "joules", false},
    {ReadingKind::Humidity, "kelvane_humidity_ratio", "Relative humidity, 0 to 1.", "gauge",
     "kelvane_humidity_", "ratio", true},
    {ReadingKind::Duty, "kelvane_fan_duty_ratio", "Fan duty, 0 to 1.", "gauge", "kelvane_fan_duty_",
     "ratio", true},
    {ReadingKind::Frequency, "kelvane_frequency_hertz", "Frequency, hertz.", "gauge",
     "kelvane_frequency_", "hertz", false},
    {ReadingKind::Intrusion, "kelvane_intrusion_alarm", "1 once the case was opened.", "gauge",
     "kelvane_intrusion_", "alarm", false},
};

void AppendHeader(std::string& body, const char* name, const char* help,
                  const char* type = "gauge") {
  body.append("# HELP ").append(name).append(" ").append(help).append("\n# TYPE ");
  body.append(name).append(" ").append(type).append("\n");
}

// In base units: a percent is a ratio (41 % is 0.41, divided, never
// multiplied by an inexact 0.01).
double BaseValue(const Family& family, double value) {
  return family.percent ? value / 100 : value;
}

void AppendFamily(std::string& body, const Readings& list, const Family& family) {
  const int count = list.Count(family.kind);
  bool headed = false;
  for (int i = 0; i < count; ++i) {
    const ReadingValue& reading = list.At(family.kind, i);
    if (reading.asleep) continue;
    if (!headed) AppendHeader(body, family.name, family.help, family.type);
    headed = true;
    body.append(family.name).append("{sensor=\"");
    render::AppendIndex(body, i);
    body.append("\"} ");
    render::AppendShortestNumber(body, BaseValue(family, reading.value));
    body += '\n';
  }
}

void AppendLabel(std::string& body, const char* name, const NameText& value) {
  if (value.empty()) return;  // unknown: left out
  body.append(",").append(name).append("=\"").append(value.label_value).append("\"");
}

// {kind="...",sensor="N": how the series of every kind name a reading (the
// caller adds more labels, or closes it).
void AppendKindLabels(std::string& body, ReadingKind kind, int i) {
  body.append("{kind=\"").append(render::KindWord(kind)).append("\",sensor=\"");
  render::AppendIndex(body, i);
  body += '"';
}

// One info series per named reading, joining on `sensor` with the readings'
// own series, which keep their labels (a rename never breaks their history).
void AppendInfo(std::string& body, const Readings& list, const SensorNames& names) {
  AppendHeader(body, "kelvane_sensor_info", "Names of the readings; always 1.");
  for (const Family& family : kFamilies) {
    const auto& named = names.kinds[static_cast<std::size_t>(family.kind)];
    const int count = std::min(list.Count(family.kind), static_cast<int>(named.size()));
    for (int i = 0; i < count; ++i) {
      const SensorName& n = named[static_cast<std::size_t>(i)];
      if (n.name.empty()) continue;
      body.append("kelvane_sensor_info");
      AppendKindLabels(body, family.kind, i);
      AppendLabel(body, "name", n.name);
      AppendLabel(body, "chip", n.chip);
      AppendLabel(body, "chip_name", n.chip_name);
      AppendLabel(body, "input", n.input);
      AppendLabel(body, "label", n.label);
      body += "} 1\n";
    }
  }
}

// The readings whose devices sleep: they have no value series meanwhile.
void AppendAsleep(std::string& body, const Readings& list) {
  std::string series;
  for (const Family& family : kFamilies) {
    for (int i = 0; i < list.Count(family.kind); ++i) {
      if (!list.At(family.kind, i).asleep) continue;
      series.append("kelvane_sensor_asleep");
      AppendKindLabels(series, family.kind, i);
      series += "} 1\n";
    }
  }
  if (series.empty()) return;
  AppendHeader(body, "kelvane_sensor_asleep", "1 while the reading's device sleeps, unread.");
  body += series;
}

struct LimitFamily {
  std::optional<double> limits::ReadingLimits::*member;
  const char* word;
};
constexpr LimitFamily kLimitFamilies[] = {
    {&limits::ReadingLimits::high_warning, "high_warning"},
    {&limits::ReadingLimits::high_critical, "high_critical"},
    {&limits::ReadingLimits::low_warning, "low_warning"},
    {&limits::ReadingLimits::low_critical, "low_critical"},
};

// One family per kind of limit that some reading of the family's kind has.
void AppendLimitFamilies(std::string& body, const Readings& list, const Family& family,
                         const ReadingStatuses& statuses) {
  const int count = list.Count(family.kind);
  const int k = static_cast<int>(family.kind);
  for (const LimitFamily& limit_family : kLimitFamilies) {
    std::string series;
    const std::string name = std::string(family.limit_stem) + limit_family.word + "_" + family.unit;
    for (int i = 0; i < count; ++i) {
      const ReadingStatus* status = statuses.Of(k, i);
      if (status == nullptr) continue;
      const std::optional<double>& limit = status->limits.*limit_family.member;
      if (!limit) continue;
      series.append(name).append("{sensor=\"");
      render::AppendIndex(series, i);
      series.append("\"} ");
      render::AppendShortestNumber(series, BaseValue(family, *limit));
      series += '\n';
    }
    if (series.empty()) continue;
    AppendHeader(body, name.c_str(), "Limit of the reading, from its driver or [Limits].");
    body += series;
  }
}

// The state of every reading that has limits or an alarm flag, and the flags.
void AppendStates(std::string& body, const Readings& list, const ReadingStatuses& statuses) {
  AppendHeader(body, "kelvane_sensor_state", "0 ok, 1 warning, 2 critical, 3 alarm.");
  std::string alarms;
  for (const Family& family : kFamilies) {
    const int k = static_cast<int>(family.kind);
    for (int i = 0; i < list.Count(family.kind); ++i) {
      const ReadingStatus* status = statuses.Of(k, i);
      if (status == nullptr || !status->Shown()) continue;
      std::string labels;
      AppendKindLabels(labels, family.kind, i);
      labels += "} ";
      body.append("kelvane_sensor_state").append(labels);
      body += static_cast<char>('0' + static_cast<int>(status->state));
      body += '\n';
      if (status->alarm) {
        alarms.append("kelvane_sensor_alarm").append(labels).append(*status->alarm ? "1\n" : "0\n");
      }
    }
  }
  if (alarms.empty()) return;
  AppendHeader(body, "kelvane_sensor_alarm", "1 while the driver raises an alarm.");
  body += alarms;
}

}  // namespace

std::string EscapeLabelValue(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    switch (text[i]) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\r':
        // Only \n is an escape here, and a bare CR would end the line for
        // some readers: CR LF and a lone CR both become one escaped line feed.
        out += "\\n";
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        out += text[i];
    }
  }
  return out;
}

void RenderPrometheus(std::string& body, const Readings* list, const CWString& error,
                      const SensorNames* names, const ReadingStatuses* statuses) {
  AppendHeader(body, "kelvane_up", "1 when the monitor's readings were read, else 0.");
  if (!error.IsEmpty() || list == nullptr) {
    body += "kelvane_up 0\n";
    AppendHeader(body, "kelvane_error_info", "Why there are no readings.");
    body.append("kelvane_error_info{error=\"")
        .append(EscapeLabelValue(WideToUtf8(error.View())))
        .append("\"} 1\n");
    return;
  }
  body += "kelvane_up 1\n";
  for (const Family& family : kFamilies) AppendFamily(body, *list, family);
  if (names != nullptr && names->any) AppendInfo(body, *list, *names);
  AppendAsleep(body, *list);
  if (statuses == nullptr || !statuses->any) return;
  for (const Family& family : kFamilies) AppendLimitFamilies(body, *list, family, *statuses);
  AppendStates(body, *list, *statuses);
}
