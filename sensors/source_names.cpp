/*
 * Writes and reads the text the monitor publishes beside the block: the names-only form, with or
 * without limits, and the readings form whose last line carries the values. Writers drop control
 * bytes from each field, so no field can split a line or a column. Readers go in steps:
 * SplitPublished cuts off the values line, ParseSourceNames reads the names part, and
 * ParsePublishedValues reads the values against the number of names. Any parse failure returns
 * false, and ParseSourceNames also leaves `names` empty.
 */
#include "sensors/source_names.h"

#include <charconv>

namespace {

constexpr std::string_view kFirstLine = "kelvane-names 1";
constexpr std::string_view kFirstLineWithLimits = "kelvane-names 2";
constexpr std::string_view kFirstLineOfReadings = "kelvane-readings 1";
constexpr std::string_view kValuesWord = "values";
constexpr std::size_t kMaxLimitsPerEntry = 16;

// A field as the format allows it: no tab, line break or other control byte.
std::string CleanField(std::string_view text) {
  std::string out;
  for (char c : text) {
    // Bytes from 0x80 up pass, so UTF-8 text is kept whole; only C0 controls and DEL are dropped.
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) out += c;
  }
  return out;
}

// Splits a line at tabs into exactly `count` pieces, or false.
bool SplitFields(std::string_view line, std::array<std::string_view, 6>& fields,
                 std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t tab = line.find('\t');
    // A tab must follow every piece but the last, and the last must have none: with count 3,
    // "a\tb\tc" splits, while "a\tb" and "a\tb\tc\td" fail.
    if ((tab == std::string_view::npos) != (i + 1 == count)) return false;
    fields[i] = line.substr(0, tab);
    line.remove_prefix(tab == std::string_view::npos ? line.size() : tab + 1);
  }
  return true;
}

bool Clean(std::string_view field) {
  for (char c : field) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  }
  return true;
}

std::string FormatLimits(const std::vector<std::pair<std::string, double>>& limits) {
  std::string text;
  for (const auto& [name, value] : limits) {
    char number[32];
    // to_chars writes the shortest text that reads back as the same double, so 80.0 comes out as
    // 80.
    auto [end, error] = std::to_chars(number, number + sizeof number, value);
    if (error != std::errc() || name.empty()) continue;
    if (!text.empty()) text += ' ';
    text.append(CleanField(name)).append("=").append(number, end);
  }
  return text;
}

// "max=80 crit=95" into `limits`; false when malformed.
bool ParseLimits(std::string_view field, std::vector<std::pair<std::string, double>>& limits) {
  while (!field.empty()) {
    const std::size_t space = field.find(' ');
    const std::string_view item = field.substr(0, space);
    field.remove_prefix(space == std::string_view::npos ? field.size() : space + 1);
    const std::size_t equals = item.find('=');
    double value = 0;
    // Items are split at single spaces, so two spaces make an empty item and fail, while an empty
    // field means no limits. A name must be non-empty, the value must use the whole rest of the
    // item, and a 17th item fails.
    if (equals == 0 || equals == std::string_view::npos || limits.size() >= kMaxLimitsPerEntry) {
      return false;
    }
    const char* end = item.data() + item.size();
    auto [stop, error] = std::from_chars(item.data() + equals + 1, end, value);
    if (error != std::errc() || stop != end) return false;
    limits.emplace_back(std::string(item.substr(0, equals)), value);
  }
  return true;
}

void AppendEntry(std::string& text, ReadingKind kind, const SourceName& n, bool with_limits) {
  text.append(InfoOf(kind).word).append("\t").append(CleanField(n.chip)).append("\t");
  text.append(CleanField(n.chip_name)).append("\t").append(CleanField(n.input)).append("\t");
  text.append(CleanField(n.label));
  if (with_limits) text.append("\t").append(FormatLimits(n.limits));
  text += '\n';
}

bool StartsWithLine(std::string_view text, std::string_view line) {
  // The line must be followed by a line break, so "kelvane-names 12" does not pass for
  // "kelvane-names 1".
  return text.size() > line.size() && text.substr(0, line.size()) == line &&
         text[line.size()] == '\n';
}

}  // namespace

std::string FormatSourceNames(const SourceNames& names) {
  bool with_limits = false;
  for (const auto& kind : names.kinds) {
    // Limits on any entry of any kind switch to the second header, and then every written line
    // gets the sixth field, empty where an entry has none.
    for (const SourceName& n : kind) with_limits = with_limits || !n.limits.empty();
  }
  std::string text(with_limits ? kFirstLineWithLimits : kFirstLine);
  text += '\n';
  for (int kind = 0; kind < kBlockKinds; ++kind) {
    for (const SourceName& n : names.kinds[kind]) AppendEntry(text, KindAt(kind), n, with_limits);
  }
  return text;
}

std::string FormatPublishedReadings(const SourceNames& names,
                                    const std::vector<PublishedValue>& values) {
  std::string text = FormatPublishedNames(names);
  AppendPublishedValues(text, values);
  return text;
}

std::string FormatPublishedNames(const SourceNames& names) {
  std::string text(kFirstLineOfReadings);
  text += '\n';
  for (int kind = 0; kind < kReadingKinds; ++kind) {
    // This form always carries the limits field, for entries of every kind in ReadingKind order.
    for (const SourceName& n : names.kinds[kind]) AppendEntry(text, KindAt(kind), n, true);
  }
  return text;
}

void AppendPublishedValues(std::string& text, const std::vector<PublishedValue>& values) {
  text.append(kValuesWord);
  for (const PublishedValue& value : values) {
    char digits[24];
    // Values {45620, nullopt, 1234} give "values\t45620\t-\t1234\n"; each value is led by a tab,
    // which ParsePublishedValues expects.
    auto [end, error] = std::to_chars(digits, digits + sizeof digits, value.value_or(0));
    text += '\t';
    if (!value) {
      text += '-';
    } else if (error == std::errc()) {
      text.append(digits, end);
    }
  }
  text += '\n';
}

PublishedParts SplitPublished(std::string_view text) {
  if (!StartsWithLine(text, kFirstLineOfReadings) || text.back() != '\n') return {text, {}};
  // The search starts before the final break, so it finds the break that opens the last line; when
  // there is none, npos + 1 wraps to 0 and the whole text fails the values check. The values part
  // keeps its leading tab and trailing break, as in "\t45620\n".
  const std::size_t last = text.rfind('\n', text.size() - 2);
  const std::string_view line = text.substr(last + 1);
  if (line.substr(0, kValuesWord.size()) != kValuesWord) return {text, {}};
  return {text.substr(0, last + 1), line.substr(kValuesWord.size())};
}

bool ParsePublishedValues(std::string_view values, std::size_t count,
                          std::vector<PublishedValue>& parsed) {
  parsed.clear();
  // One trailing break is dropped and each field must then start with a tab: "\t45620\t-\t1234"
  // with count 3 gives {45620, nullopt, 1234}. Too many fields fail at once, too few fail at the
  // end, and an empty field fails.
  if (!values.empty() && values.back() == '\n') values.remove_suffix(1);
  parsed.reserve(count);
  while (!values.empty()) {
    if (values.front() != '\t' || parsed.size() >= count) return false;
    values.remove_prefix(1);
    const std::size_t tab = values.find('\t');
    const std::string_view field = values.substr(0, tab);
    values.remove_prefix(field.size());
    if (field == "-") {
      parsed.emplace_back();
      continue;
    }
    std::int64_t value = 0;
    const char* end = field.data() + field.size();
    auto [stop, error] = std::from_chars(field.data(), end, value);
    if (field.empty() || error != std::errc() || stop != end) return false;
    parsed.emplace_back(value);
  }
  return parsed.size() == count;
}

bool ParseSourceNames(std::string_view text, SourceNames& names) {
  names = SourceNames{};
  if (text.size() > kMaxSourceNamesBytes) return false;
  const bool whole = StartsWithLine(text, kFirstLineOfReadings);
  const bool with_limits = whole || StartsWithLine(text, kFirstLineWithLimits);
  if (!with_limits && !StartsWithLine(text, kFirstLine)) return false;
  // "kelvane-names 1" and "kelvane-names 2" are the same length, so kFirstLine's size skips
  // either.
  text.remove_prefix((whole ? kFirstLineOfReadings : kFirstLine).size() + 1);
  const std::size_t field_count = with_limits ? 6 : 5;
  const int kinds = whole ? kReadingKinds : kBlockKinds;
  std::size_t entries = 0;
  int kind = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return names = SourceNames{}, false;  // cut short
    std::array<std::string_view, 6> fields;
    if (!SplitFields(text.substr(0, end), fields, field_count)) {
      return names = SourceNames{}, false;
    }
    while (kind < kinds && fields[0] != InfoOf(KindAt(kind)).word) ++kind;  // kinds in order
    // `entries` counts lines across all kinds, so more than kMaxReadings fails, as do control
    // bytes in any field.
    bool clean = kind < kinds && ++entries <= kMaxReadings;
    for (std::string_view field : fields) clean = clean && Clean(field);
    if (!clean) return names = SourceNames{}, false;
    SourceName name{std::string(fields[1]), std::string(fields[2]), std::string(fields[3]),
                    std::string(fields[4])};
    if (with_limits && !ParseLimits(fields[5], name.limits)) return names = SourceNames{}, false;
    names.kinds[kind].push_back(std::move(name));
    text.remove_prefix(end + 1);
  }
  names.whole = whole;
  return true;
}
