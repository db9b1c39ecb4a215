/*
 * Reads the [Limits] section into per-kind lists of ReadingLimits. Each line's key goes through
 * ParseReadingKey; its value is split at commas by ParseValue, and each item is parsed by
 * ParseItem as "warning" or "critical" followed by a range, a side or a plain number. Any failure
 * drops the whole line and records an error text. As with labels, the first usable line for a
 * reading is kept, and Of reads the result back, with bounds checks.
 */
#include "agent/limits_section.h"

#include <charconv>
#include <string_view>

#include "foundation/ascii_text.h"
#include "foundation/conversions.h"
#include "platform/profile.h"

namespace {

using limits::ReadingLimits;

bool ParseNumber(std::string_view text, double& value) {
  text = ascii::Trim(text);
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  // The whole trimmed text must be the number: "80" passes, while "80C" and "1,5" fail because
  // from_chars stops early.
  return error == std::errc() && stop == end;
}

// One "warning SPEC" or "critical SPEC" item into `limits`.
bool ParseItem(std::string_view item, int kind, ReadingLimits& limits) {
  item = ascii::Trim(item);
  // The word ends at the first space. For example, "critical 11..13" sets low_critical 11 and
  // high_critical 13, and a reversed "13..11" is rejected, though equal ends are allowed.
  const std::size_t space = item.find_first_of(ascii::kSpaces);
  if (space == std::string_view::npos) return false;
  const std::string word = ascii::Lower(item.substr(0, space));
  if (word != "warning" && word != "critical") return false;
  const bool critical = word == "critical";
  std::optional<double>& high = critical ? limits.high_critical : limits.high_warning;
  std::optional<double>& low = critical ? limits.low_critical : limits.low_warning;
  const std::string_view spec = ascii::Trim(item.substr(space));
  double value = 0, upper = 0;
  if (const std::size_t dots = spec.find(".."); dots != std::string_view::npos) {
    if (!ParseNumber(spec.substr(0, dots), value) || !ParseNumber(spec.substr(dots + 2), upper) ||
        upper < value) {
      return false;
    }
    low = value, high = upper;
  } else if (!spec.empty() && (spec.front() == '>' || spec.front() == '<')) {
    if (!ParseNumber(spec.substr(1), value)) return false;
    (spec.front() == '>' ? high : low) = value;
  } else {
    // A plain number: above for a temperature, below for a fan.
    const auto k = static_cast<limits::Kind>(kind);
    const bool above = k == limits::Kind::Temperature || k == limits::Kind::Current ||
                       k == limits::Kind::Power || k == limits::Kind::Frequency;
    if ((!above && k != limits::Kind::Fan) || !ParseNumber(spec, value)) return false;
    (above ? high : low) = value;
  }
  return true;
}

bool ParseValue(std::string_view value, int kind, ReadingLimits& limits) {
  bool any = false;
  // The `<=` lets an empty value or a trailing comma produce an empty item, which fails and drops
  // the line. A later item of the same level overwrites an earlier one.
  for (std::size_t start = 0; start <= value.size();) {
    std::size_t comma = value.find(',', start);
    if (comma == std::string_view::npos) comma = value.size();
    if (!ParseItem(value.substr(start, comma - start), kind, limits)) return false;
    any = true;
    start = comma + 1;
  }
  return any;
}

}  // namespace

const limits::ReadingLimits& LimitsSection::Of(int kind, int index) const {
  static const limits::ReadingLimits kNone;
  if (kind < 0 || kind >= kReadingKinds || index < 0) return kNone;
  const auto& list = limits[static_cast<std::size_t>(kind)];
  return static_cast<std::size_t>(index) < list.size() ? list[static_cast<std::size_t>(index)]
                                                       : kNone;
}

LimitsSection ParseLimits(const std::vector<std::string>& lines) {
  LimitsSection section;
  for (const std::string& line : lines) {
    const std::string_view text = ascii::Trim(line);
    if (text.empty() || text.front() == ';' || text.front() == '#') continue;
    const std::size_t equals = text.find('=');
    int kind = 0, index = 0;
    ReadingLimits limits;
    if (equals == std::string_view::npos ||
        !ParseReadingKey(ascii::Trim(text.substr(0, equals)), kind, index) ||
        !ParseValue(text.substr(equals + 1), kind, limits)) {
      // The error quotes the trimmed line, converted from the ANSI code page.
      section.errors.push_back(L"[Limits] line not understood, ignored: " +
                               std::wstring(AnsiToWide(text).View()));
      continue;
    }
    auto& list = section.limits[static_cast<std::size_t>(kind)];
    if (list.size() <= static_cast<std::size_t>(index))
      list.resize(static_cast<std::size_t>(index) + 1);
    ReadingLimits& slot = list[static_cast<std::size_t>(index)];
    // A slot already holding limits keeps them, so the later line is neither used nor reported as
    // an error.
    if (!slot.Empty()) continue;  // of two lines for one reading the first counts
    slot = limits;
    section.empty = false;
  }
  return section;
}

LimitsSection ReadLimitsFrom(const std::wstring& settings_file) {
  return ParseLimits(platform::ReadIniSectionLines(settings_file, kLimitsSection));
}
