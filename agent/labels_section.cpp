/*
 * Reads the [Labels] section into per-kind lists of wide-string labels. ParseLabels trims each
 * line, skips comments and lines without '=', maps the key through ParseReadingKey and strips one
 * pair of surrounding quotes. It then converts the bytes to wide text, cleans it with CleanLabel
 * and stores it only into an empty slot. Of reads the result back, with bounds checks.
 */
#include "agent/labels_section.h"

#include <cctype>
#include <string_view>

#include "foundation/ascii_text.h"
#include "platform/profile.h"
#include "platform/text.h"

const std::wstring& ReadingLabels::Of(int kind, int index) const {
  static const std::wstring kNone;
  // Out-of-range lookups return a static empty string, so the reference stays valid for the
  // caller.
  if (kind < 0 || kind >= kReadingKinds || index < 0) return kNone;
  const auto& list = text[static_cast<std::size_t>(kind)];
  return static_cast<std::size_t>(index) < list.size() ? list[static_cast<std::size_t>(index)]
                                                       : kNone;
}

// The first kind whose word prefixes the key decides, and later kinds are not tried. The rest must
// be 1 to 4 digits without a leading zero and at most kMaxReadings, e.g. "fan12" gives Fan and
// index 11, while "Fan0" and "Fan012" fail.
bool ParseReadingKey(std::string_view key, int& kind, int& index) {
  for (kind = 0; kind < kReadingKinds; ++kind) {
    const std::string_view word = InfoOf(KindAt(kind)).word;
    if (!ascii::StartsWithNoCase(key, word)) continue;
    const std::string_view digits = key.substr(word.size());
    if (digits.empty() || digits.size() > 4 || digits.front() == '0') return false;
    int number = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return false;
      number = number * 10 + (c - '0');
    }
    if (number > static_cast<int>(kMaxReadings)) return false;
    index = number - 1;
    return true;
  }
  return false;
}

namespace {

// Drops the C0 controls, DEL and the C1 range.
bool IsControl(wchar_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Only a 2-byte wchar_t, as on Windows, has surrogates; elsewhere this is always false.
bool IsHighSurrogate(wchar_t c) { return sizeof(wchar_t) == 2 && c >= 0xD800 && c <= 0xDBFF; }

}  // namespace

std::wstring CleanLabel(std::wstring_view text, std::size_t max_chars) {
  std::wstring out;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size() && chars < max_chars; ++i) {
    if (IsControl(text[i])) continue;
    out += text[i];
    // The low half is copied with its high half, and the pair counts as one character, so the cut
    // never splits it.
    if (IsHighSurrogate(text[i]) && i + 1 < text.size()) out += text[++i];
    ++chars;
  }
  return out;
}

ReadingLabels ParseLabels(const std::vector<std::string>& lines) {
  ReadingLabels labels;
  for (const std::string& line : lines) {
    const std::string_view text = ascii::Trim(line);
    if (text.empty() || text.front() == ';' || text.front() == '#') continue;
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    int kind = 0, index = 0;
    if (!ParseReadingKey(ascii::Trim(text.substr(0, equals)), kind, index)) continue;
    std::string_view value = ascii::Trim(text.substr(equals + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    // The first call only measures the length; the second fills the string sized from it.
    std::wstring wide(platform::Utf8OrAnsiToWide(value, nullptr, 0), L'\0');
    platform::Utf8OrAnsiToWide(value, wide.data(), wide.size());
    auto& list = labels.text[static_cast<std::size_t>(kind)];
    if (list.size() <= static_cast<std::size_t>(index))
      list.resize(static_cast<std::size_t>(index) + 1);
    std::wstring& slot = list[static_cast<std::size_t>(index)];
    // Only a non-empty slot blocks a line, so a later line can still fill a key whose earlier
    // value cleaned to nothing.
    if (!slot.empty()) continue;  // the first line of a key counts
    slot = CleanLabel(wide);
    if (!slot.empty()) labels.empty = false;
  }
  return labels;
}

std::vector<std::string> ReadLabelLinesFrom(const std::wstring& settings_file) {
  return platform::ReadIniSectionLines(settings_file, kLabelsSection);
}

ReadingLabels ReadLabelsFrom(const std::wstring& settings_file) {
  return ParseLabels(ReadLabelLinesFrom(settings_file));
}
