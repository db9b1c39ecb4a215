#pragma once
// The kinds of reading the agent knows. The block holds the first three
// (temperatures, fans, voltages); our monitor publishes every kind beside it.
// Each kind has its word (ids, the published text, the settings file's
// keys), its unit in the JSON answers, and two scales: the integer our
// monitor publishes per natural unit (the driver's own: millidegrees,
// microwatts, ...) and the integer the history keeps per natural unit.
#include <cstdint>
#include <optional>
#include <string_view>

enum class ReadingKind {
  Temperature,  // degrees Celsius
  Fan,          // revolutions per minute
  Voltage,      // volts
  Current,      // amperes
  Power,        // watts
  Energy,       // joules, a counter that only grows
  Humidity,     // percent relative humidity
  Duty,         // a fan's duty, percent
  Frequency,    // hertz
  Intrusion,    // a flag: 1 once the case was opened
};
inline constexpr int kReadingKinds = 10;
inline constexpr int kBlockKinds = 3;  // the kinds the block holds

struct KindInfo {
  const char* word;           // "temperature"
  const char* key;            // "Temperature": the settings file's keys
  const char* unit;           // "celsius": the JSON answers' unit
  const char* hwmon_prefix;   // "temp": the kernel's attribute files
  double published_per_unit;  // 1000: millidegrees per degree (a duty's 255 is 100 %)
  double history_per_unit;    // 1000: what the history keeps per degree
};

const KindInfo& InfoOf(ReadingKind kind);
inline ReadingKind KindAt(int index) { return static_cast<ReadingKind>(index); }

// The kind whose word is `word` (exact), or nullopt.
std::optional<ReadingKind> KindOfWord(std::string_view word);

// A value in the history's integer unit, rounded to nearest and kept inside
// the 32-bit range (the lowest value stays free to mark a gap).
std::int32_t ToHistoryUnits(ReadingKind kind, double value);
double FromHistoryUnits(ReadingKind kind, std::int32_t stored);
// A value our monitor published (the driver's integer) in natural units.
double FromPublished(ReadingKind kind, std::int64_t raw);
