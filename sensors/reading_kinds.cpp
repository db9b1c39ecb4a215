#include "sensors/reading_kinds.h"

#include <cmath>
#include <limits>

namespace {

// The history keeps the driver's precision where 32 bits hold every value a
// machine has: thousandths of a degree, volt, ampere, watt, percent; whole
// joules, kilohertz and rpm.
constexpr KindInfo kKinds[kReadingKinds] = {
    {"temperature", "Temperature", "celsius", "temp", 1000, 1000},
    {"fan", "Fan", "rpm", "fan", 1, 1},
    {"voltage", "Voltage", "volts", "in", 1000, 1000},
    {"current", "Current", "amperes", "curr", 1000, 1000},
    {"power", "Power", "watts", "power", 1e6, 1000},
    {"energy", "Energy", "joules", "energy", 1e6, 1},
    {"humidity", "Humidity", "percent", "humidity", 1000, 1000},
    {"duty", "Duty", "percent", "pwm", 2.55, 1000},
    {"frequency", "Frequency", "hertz", "freq", 1, 0.001},
    {"intrusion", "Intrusion", "flag", "intrusion", 1, 1},
};

}  // namespace

const KindInfo& InfoOf(ReadingKind kind) {
  const int index = static_cast<int>(kind);
  return kKinds[index >= 0 && index < kReadingKinds ? index : 0];
}

std::optional<ReadingKind> KindOfWord(std::string_view word) {
  for (int k = 0; k < kReadingKinds; ++k) {
    if (word == kKinds[k].word) return KindAt(k);
  }
  return std::nullopt;
}

std::int32_t ToHistoryUnits(ReadingKind kind, double value) {
  constexpr double kHighest = std::numeric_limits<std::int32_t>::max();
  constexpr double kLowest = std::numeric_limits<std::int32_t>::min() + 1.0;
  const double scaled = std::round(value * InfoOf(kind).history_per_unit);
  if (std::isnan(scaled)) return static_cast<std::int32_t>(kLowest);
  if (scaled >= kHighest) return std::numeric_limits<std::int32_t>::max();
  if (scaled <= kLowest) return static_cast<std::int32_t>(kLowest);
  return static_cast<std::int32_t>(scaled);
}

double FromHistoryUnits(ReadingKind kind, std::int32_t stored) {
  const double per_unit = InfoOf(kind).history_per_unit;
  // Divided, not multiplied by the inverse: thousandths read back as the
  // same double as the block's hundredths divided by 100.
  return per_unit >= 1 ? static_cast<double>(stored) / per_unit
                       : static_cast<double>(stored) * std::round(1 / per_unit);
}

double FromPublished(ReadingKind kind, std::int64_t raw) {
  // A duty of 0-255 as percent: 128 is 12800 / 255, one correctly rounded
  // division, never a product with an inexact 1 / 2.55.
  if (kind == ReadingKind::Duty) return static_cast<double>(raw) * 100 / 255;
  return static_cast<double>(raw) / InfoOf(kind).published_per_unit;
}
