// ?format=sensors: every reading typed, named and placed, in one JSON
// document (RFC 8259, UTF-8), the stable answer for programs.
#include <string_view>

#include "agent/reading_status.h"
#include "agent/render_common.h"
#include "agent/renderers.h"
#include "foundation/conversions.h"

namespace {

void AppendText(std::string& body, const char* key, const NameText& value) {
  // The key always follows an earlier one, so it starts with a comma; `json` is already escaped.
  if (value.empty()) return;  // unknown: left out
  body.append(",\"").append(key).append("\":\"").append(value.json).append("\"");
}

// The lowest and highest value since the agent started, the one shown now
// included (the last sample may be up to a second old).
void AppendExtremes(std::string& body, ReadingKind kind, const ReadingValue& reading,
                    const Extremes& seen) {
  // A copy, so the history's extremes stay unchanged. The value shown now is converted to history
  // units and added unless the reading sleeps; a sleeping reading with no history writes neither
  // key. With min 40 and max 55 seen and 57 now, max becomes 57.
  Extremes extremes = seen;
  if (!reading.asleep) extremes.Add(ToHistoryUnits(kind, reading.value));
  if (!extremes.any) return;
  body.append(",\"min\":");
  render::AppendHistoryValue(body, kind, extremes.min);
  body.append(",\"max\":");
  render::AppendHistoryValue(body, kind, extremes.max);
}

// A fan duty's mode, from its driver's pwmN_enable.
void AppendMode(std::string& body, const SourceName* source) {
  if (source == nullptr) return;
  // Every "enable" entry appends a mode: 0 is "full", 1 is "manual", and any other value (2, 5,
  // ...) is "automatic".
  for (const auto& [name, value] : source->limits) {
    if (name != "enable") continue;
    const char* mode = value == 0 ? "full" : value == 1 ? "manual" : "automatic";
    body.append(",\"mode\":\"").append(mode).append("\"");
  }
}

// One reading's inputs for AppendSensor. `reading` is a reference into the list, so a One must not
// outlive it; `name`, `seen`, `status` and `source` may be null.
struct One {
  ReadingKind kind;
  int index;
  const ReadingValue& reading;
  const SensorName* name;
  const Extremes* seen;
  const ReadingStatus* status;
  const SourceName* source;
};

// The id is the kind word with the 1-based index, so index 2 of temperatures is "temperature3".
// Keys come in this order: id, kind, index, name, value or asleep, min/max, unit, mode, status,
// then the source's fields.
void AppendSensor(std::string& body, const One& one) {
  const char* word = render::KindWord(one.kind);
  body.append("{\"id\":\"").append(word);
  render::AppendIndex(body, one.index);
  body.append("\",\"kind\":\"").append(word).append("\",\"index\":");
  render::AppendIndex(body, one.index);
  if (one.name != nullptr) AppendText(body, "name", one.name->name);
  if (one.reading.asleep) {
    body.append(",\"asleep\":true");
  } else {
    // Natural units at full precision: fans in RPM as stored, never / 100.
    body.append(",\"value\":");
    render::AppendShortestNumber(body, one.reading.value);
  }
  if (one.seen != nullptr) AppendExtremes(body, one.kind, one.reading, *one.seen);
  body.append(",\"unit\":\"").append(render::UnitWord(one.kind)).append("\"");
  if (one.kind == ReadingKind::Duty) AppendMode(body, one.source);
  if (one.status != nullptr && one.status->Shown()) render::AppendStatus(body, *one.status);
  if (one.name != nullptr) {
    AppendText(body, "chip", one.name->chip);
    AppendText(body, "chip_name", one.name->chip_name);
    AppendText(body, "input", one.name->input);
    AppendText(body, "label", one.name->label);
  }
  body += '}';
}

template <typename T>
const T* Nth(const std::vector<T>& list, int i) {
  return static_cast<std::size_t>(i) < list.size() ? &list[static_cast<std::size_t>(i)] : nullptr;
}

}  // namespace

void RenderSensors(std::string& body, const Readings* list, const CWString& error,
                   const SensorNames* names, const ReadingExtremes* extremes,
                   const ReadingStatuses* statuses) {
  // With an error or no list, the document still has the same keys: up false, the error escaped,
  // and an empty sensors array.
  if (!error.IsEmpty() || list == nullptr) {
    body.append("{\"up\":false,\"error\":\"").append(EscapeJson(WideToUtf8(error.View())));
    body.append("\",\"sensors\":[]}");
    return;
  }
  body += "{\"up\":true,\"error\":null,\"sensors\":[";
  bool first = true;
  for (int k = 0; k < kReadingKinds; ++k) {
    const ReadingKind kind = KindAt(k);
    const auto at = static_cast<std::size_t>(k);
    for (int i = 0; i < list->Count(kind); ++i) {
      if (!first) body += ',';
      first = false;
      const One one{kind,
                    i,
                    list->At(kind, i),
                    names != nullptr ? Nth(names->kinds[at], i) : nullptr,
                    extremes != nullptr ? Nth((*extremes)[at], i) : nullptr,
                    statuses != nullptr ? statuses->Of(k, i) : nullptr,
                    list->SourceOf(kind, i)};
      // When the history is on but has no entry for this reading, an empty Extremes stands in, so
      // min and max still come from the value shown now.
      static const Extremes kNone;
      if (extremes != nullptr && one.seen == nullptr) {
        One none = one;
        none.seen = &kNone;
        AppendSensor(body, none);
      } else {
        AppendSensor(body, one);
      }
    }
  }
  body += "]}";
}
