#include "limits/reading_limits.h"

#include <cmath>
#include <cstdio>

namespace limits {
namespace {

using Limit = std::optional<double> ReadingLimits::*;

struct NamedLimit {
  Limit member;
  const wchar_t* name;
  Side side;
};
constexpr NamedLimit kLimits[] = {
    {&ReadingLimits::high_warning, L"high warning", Side::High},
    {&ReadingLimits::high_critical, L"high critical", Side::High},
    {&ReadingLimits::low_warning, L"low warning", Side::Low},
    {&ReadingLimits::low_critical, L"low critical", Side::Low},
};

std::wstring Number(double value) {
  wchar_t text[32];
  std::swprintf(text, 32, L"%g", value);
  return text;
}

void Drop(ReadingLimits& limits, Limit member, const std::wstring& why, const std::wstring& what,
          const wchar_t* name, std::vector<std::wstring>& notes) {
  notes.push_back(what + L": " + name + L" limit " + Number(*(limits.*member)) + L" " + why +
                  L": not used");
  limits.*member = std::nullopt;
}

// Past a high limit: above it; past a low one: below it. `margin`: how far
// back a reading that was past must come to count as back.
bool PastHigh(const std::optional<double>& limit, double value, double margin) {
  return limit && value > *limit - margin;
}
bool PastLow(const std::optional<double>& limit, double value, double margin) {
  return limit && value < *limit + margin;
}

}  // namespace

Range PlausibleRange(Kind kind, Side side) {
  const bool high = side == Side::High;
  switch (kind) {
    case Kind::Temperature:
      // A running machine is warmer than 30 °C somewhere: a high limit at or
      // below that (an NVMe drive's critical of 0 °C) would be past at once.
      // No consumer part is specified past 150 °C, nor works below -60 °C.
      return high ? Range{30, 150} : Range{-60, 30};
    case Kind::Fan:
      return {1, 30000};  // a limit of 0 rpm is the driver's "unset"
    case Kind::Voltage:
      return {-60, 60};
    case Kind::Current:
      // A high limit of 0 A (unset) would be past at once; no board rail
      // carries a kiloampere.
      return high ? Range{0.001, 1000} : Range{-1000, 1000};
    case Kind::Power:
      // Power caps and critical limits of parts and supplies: a milliwatt
      // sensor to a 10 kW server supply. A cap of 0 W is "none".
      return high ? Range{0.001, 10000} : Range{0, 10000};
    case Kind::Humidity:
    case Kind::Duty:
      return {0, 100};
    case Kind::Frequency:
      return {1, 1e11};
    case Kind::Energy:
    case Kind::Intrusion:
      break;
  }
  return {1, 0};
}

double MaxHysteresis(Kind kind) {
  switch (kind) {
    case Kind::Temperature:
      return 20;
    case Kind::Fan:
      return 2000;
    case Kind::Voltage:
      return 1;
    case Kind::Current:
      return 10;
    case Kind::Power:
      return 100;
    case Kind::Humidity:
    case Kind::Duty:
      return 20;
    case Kind::Frequency:
      return 1e9;
    case Kind::Energy:
    case Kind::Intrusion:
      break;
  }
  return 0;
}

double DefaultHysteresis(Kind kind) {
  switch (kind) {
    case Kind::Temperature:
      return 2;
    case Kind::Fan:
      return 50;
    case Kind::Voltage:
      return 0.05;
    case Kind::Current:
      return 0.1;
    case Kind::Power:
      return 1;
    case Kind::Humidity:
    case Kind::Duty:
      return 2;
    case Kind::Frequency:
      return 1e6;
    case Kind::Energy:
    case Kind::Intrusion:
      break;
  }
  return 0;
}

ReadingLimits Checked(Kind kind, ReadingLimits limits, const std::wstring& what,
                      std::vector<std::wstring>& notes) {
  for (const NamedLimit& named : kLimits) {
    const Range range = PlausibleRange(kind, named.side);
    const std::optional<double>& value = limits.*named.member;
    if (value && range.low > range.high) {
      Drop(limits, named.member, L"is given for a kind of reading that has none", what, named.name,
           notes);
    } else if (value && (!std::isfinite(*value) || *value < range.low || *value > range.high)) {
      Drop(limits, named.member, L"is outside " + Number(range.low) + L".." + Number(range.high),
           what, named.name, notes);
    }
  }
  if (limits.high_warning && limits.high_critical && *limits.high_critical < *limits.high_warning) {
    Drop(limits, &ReadingLimits::high_critical, L"is below the warning", what, L"high critical",
         notes);
  }
  if (limits.low_warning && limits.low_critical && *limits.low_critical > *limits.low_warning) {
    Drop(limits, &ReadingLimits::low_critical, L"is above the warning", what, L"low critical",
         notes);
  }
  // A driver's crit_hyst of 0 under a critical of 100 °C would keep the
  // state critical down to 0 °C: past the width, the default serves.
  if (limits.hysteresis && *limits.hysteresis > MaxHysteresis(kind)) {
    notes.push_back(what + L": hysteresis " + Number(*limits.hysteresis) + L" is wider than " +
                    Number(MaxHysteresis(kind)) + L": " + Number(DefaultHysteresis(kind)) +
                    L" used");
  }
  if (limits.hysteresis && !(*limits.hysteresis > 0 && *limits.hysteresis <= MaxHysteresis(kind))) {
    limits.hysteresis = std::nullopt;
  }
  return limits;
}

ReadingLimits Merged(const ReadingLimits& driver, const ReadingLimits& yours) {
  ReadingLimits merged = driver;
  for (const NamedLimit& named : kLimits) {
    if (yours.*named.member) merged.*named.member = yours.*named.member;
  }
  if (yours.hysteresis) merged.hysteresis = yours.hysteresis;
  return merged;
}

State NextState(Kind kind, State before, double value, const ReadingLimits& limits, bool alarm) {
  if (alarm) return State::Alarm;
  const double hysteresis = limits.hysteresis.value_or(DefaultHysteresis(kind));
  const bool was_critical = before == State::Critical || before == State::Alarm;
  const double critical_margin = was_critical ? hysteresis : 0;
  if (PastHigh(limits.high_critical, value, critical_margin) ||
      PastLow(limits.low_critical, value, critical_margin)) {
    return State::Critical;
  }
  const double warning_margin = before != State::Ok ? hysteresis : 0;
  if (PastHigh(limits.high_warning, value, warning_margin) ||
      PastLow(limits.low_warning, value, warning_margin)) {
    return State::Warning;
  }
  return State::Ok;
}

const char* StateName(State state) {
  switch (state) {
    case State::Ok:
      return "ok";
    case State::Warning:
      return "warning";
    case State::Critical:
      return "critical";
    case State::Alarm:
      return "alarm";
  }
  return "ok";
}

}  // namespace limits
