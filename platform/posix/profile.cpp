/*
 * Reads and writes settings in INI-style text files the way Windows does: sections in brackets,
 * key=value lines, case-insensitive names, and the first of any duplicate section or key is the
 * one that counts. Reads load the file once, split it into lines that keep their own breaks, and
 * look each key up with Locate. WriteIniString rebuilds the whole text line by line, keeping the
 * byte-order mark and line breaks, changes or inserts a single key, and replaces the file in one
 * step. Read failures other than a missing file are counted per thread.
 */
#include "platform/profile.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "platform/posix/file_io.h"
#include "platform/posix/file_read_cache.h"
#include "platform/text.h"

namespace platform {
namespace {

// Both views point into the content that was split, so that text must outlive the lines.
struct Line {
  std::string_view text;    // without its line break
  std::string_view ending;  // "\r\n", "\n" or "" at the end of the file
};

// A line ends at "\r\n", "\n" or a lone "\r", as Windows reads them.
std::vector<Line> SplitLines(std::string_view content) {
  // Example: "a\r\nb\rc" gives "a" with "\r\n", "b" with "\r", and "c" with "". Empty content
  // gives no lines, and a final break adds no empty line after it.
  std::vector<Line> lines;
  while (!content.empty()) {
    // find_first_of returns npos when there is no break, so min turns that into the end of the
    // content.
    const size_t end = std::min(content.find_first_of("\r\n"), content.size());
    size_t taken = end;
    if (end < content.size()) {
      const bool crlf =
          content[end] == '\r' && end + 1 < content.size() && content[end + 1] == '\n';
      taken = end + (crlf ? 2 : 1);
    }
    lines.push_back({content.substr(0, end), content.substr(end, taken - end)});
    content.remove_prefix(taken);
  }
  return lines;
}

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

// The byte-order mark a file may start with, kept apart from its lines.
std::string_view MarkOf(std::string_view content) {
  // Either the three mark bytes or an empty view at the start.
  return content.substr(0, content.starts_with(kUtf8Mark) ? kUtf8Mark.size() : 0);
}

// Text that is no settings file of ours: UTF-16 or UTF-32 (a zero byte).
bool Unparsable(std::string_view content) { return content.find('\0') != std::string_view::npos; }

// Per thread, so IniReadFailures reports only the failures of the calling thread.
thread_local std::uint64_t read_failures = 0;

// The file's text without its mark; false, counted, when it exists but cannot
// be read or parsed (out of descriptors, no permission, a directory, UTF-16),
// and false alone when it is missing.
bool ReadSettingsText(const std::wstring& file, std::string& content) {
  if (!ReadUnchangedOrWholeFile(file, content)) {
    // A missing file or folder is normal and is not counted.
    if (errno != ENOENT && errno != ENOTDIR) ++read_failures;
    return false;
  }
  if (Unparsable(content)) {
    ++read_failures;
    return false;
  }
  // The mark is dropped before splitting so that it does not become part of the first line's text.
  content.erase(0, MarkOf(content).size());
  return true;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// ASCII case-insensitive, comparing each byte through tolower.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// The name of a section line ("[name]"), or false for any other line.
bool SectionName(std::string_view line, std::string_view& name) {
  line = Trim(line);
  if (line.empty() || line.front() != '[') return false;
  // The name runs up to the first ']', and anything after it is ignored: "[ Main ] x" gives
  // "Main".
  size_t close = line.find(']');
  if (close == std::string_view::npos) return false;
  name = Trim(line.substr(1, close - 1));
  return true;
}

bool KeyLine(std::string_view line, std::string_view& key, std::string_view& value) {
  std::string_view trimmed = Trim(line);
  // Comment lines starting with ';' are not keys. A line without '=' is a key with an empty value.
  if (trimmed.empty() || trimmed.front() == ';' || trimmed.front() == '[') return false;
  size_t eq = trimmed.find('=');
  key = Trim(trimmed.substr(0, eq));
  // " Width = 80 " gives key "Width" and value "80".
  value = eq == std::string_view::npos ? std::string_view() : Trim(trimmed.substr(eq + 1));
  return true;
}

// Where a key lives in the parsed file: the section's first line (or -1), the
// key's line (or -1), and the line after which a new key goes.
struct Place {
  int section = -1, key = -1, insert_after = -1;
};

Place Locate(const std::vector<Line>& lines, std::string_view section, std::string_view key) {
  Place place;
  for (int i = 0; i < static_cast<int>(lines.size()); ++i) {
    std::string_view name, k, v;
    if (SectionName(lines[i].text, name)) {
      // The first section header after the matched one ends the search, so a later section with
      // the same name is never read or written.
      if (place.section >= 0) break;  // only the first section of a name counts
      if (SameName(name, section)) place.section = place.insert_after = i;
      continue;
    }
    // Lines before the section, including keys outside any section, are skipped.
    if (place.section < 0) continue;
    if (KeyLine(lines[i].text, k, v)) {
      // insert_after follows the last key line, or stays on the header, so a new key goes before
      // any comments or blank lines that trail the section.
      place.insert_after = i;
      if (place.key < 0 && SameName(k, key)) place.key = i;
    }
  }
  return place;
}

// WideToAnsi is called twice: the first result sizes the string, and the second call fills it. A
// null text becomes empty.
std::string Narrow(const wchar_t* text) {
  std::wstring_view view(text == nullptr ? L"" : text);
  std::string out(WideToAnsi(view, nullptr, 0), '\0');
  WideToAnsi(view, out.data(), out.size());
  return out;
}

// Only an empty value gives the default. "12px" gives 12, and "abc" or "-" gives 0.
std::int32_t ParseInt(std::string_view value, std::int32_t default_value) {
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    value = value.substr(1, value.size() - 2);
  }
  if (value.empty()) return default_value;
  size_t i = 0;
  bool negative = false;
  if (value[i] == '-' || value[i] == '+') negative = value[i++] == '-';
  std::uint32_t result = 0;
  for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
    // Overflow wraps modulo 2^32, so "4294967297" gives 1.
    result = result * 10u + static_cast<std::uint32_t>(value[i] - '0');  // wraps like Windows
  }
  return static_cast<std::int32_t>(negative ? 0u - result : result);
}

// A file with no line breaks at all, such as an empty one, gets "\n".
std::string_view DominantEnding(const std::vector<Line>& lines) {
  for (const Line& line : lines) {
    if (!line.ending.empty()) return line.ending;
  }
  return "\n";
}

}  // namespace

std::uint64_t IniReadFailures() { return read_failures; }

// Reads the file directly rather than through ReadUnchangedOrWholeFile, and counts no failure.
IniFileState CheckIniFile(const std::wstring& file) {
  std::string content;
  if (!ReadWholeFile(file, content)) {
    return errno == ENOENT || errno == ENOTDIR ? IniFileState::kMissing : IniFileState::kUnreadable;
  }
  return Unparsable(content) ? IniFileState::kUnparsable : IniFileState::kReadable;
}

std::int32_t ReadIniInt(const std::wstring& file, const wchar_t* section, const wchar_t* key,
                        std::int32_t default_value) {
  std::int32_t value = default_value;
  ReadIniInts(file, section, &key, &default_value, &value, 1);
  return value;
}

void ReadIniInts(const std::wstring& file, const wchar_t* section, const wchar_t* const* keys,
                 const std::int32_t* defaults, std::int32_t* values, std::size_t count) {
  ReadIniSection(file, section, keys, defaults, values, count, nullptr, nullptr, 0);
}

void ReadIniSection(const std::wstring& file, const wchar_t* section,
                    const wchar_t* const* int_keys, const std::int32_t* int_defaults,
                    std::int32_t* ints, std::size_t int_count, const wchar_t* const* text_keys,
                    std::wstring* texts, std::size_t text_count) {
  // Defaults are filled in first, so a missing or unreadable file still leaves every output set.
  std::copy(int_defaults, int_defaults + int_count, ints);
  for (std::size_t i = 0; i < text_count; ++i) texts[i].clear();
  std::string content;
  if (!ReadSettingsText(file, content)) return;
  std::vector<Line> lines = SplitLines(content);
  std::string section_name = Narrow(section);
  auto value_of = [&](const wchar_t* key, std::string_view& value) {
    // Each key searches all the lines again, so the cost grows with keys times lines.
    Place place = Locate(lines, section_name, Narrow(key));
    if (place.key < 0) return false;
    std::string_view k;
    KeyLine(lines[place.key].text, k, value);
    return true;
  };
  std::string_view value;
  for (std::size_t i = 0; i < int_count; ++i) {
    // A key that exists but holds no digits gives 0, not the default.
    if (value_of(int_keys[i], value)) ints[i] = ParseInt(value, int_defaults[i]);
  }
  for (std::size_t i = 0; i < text_count; ++i) {
    if (!value_of(text_keys[i], value)) continue;
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    // Limited to 1023 bytes after the surrounding quotes are removed.
    value = value.substr(0, 1023);
    texts[i].assign(AnsiToWide(value, nullptr, 0), L'\0');
    AnsiToWide(value, texts[i].data(), texts[i].size());
  }
}

std::vector<std::string> ReadIniSectionLines(const std::wstring& file, const wchar_t* section) {
  std::vector<std::string> found;
  std::string content;
  if (!ReadSettingsText(file, content)) return found;
  const std::string section_name = Narrow(section);
  bool inside = false;
  for (const Line& line : SplitLines(content)) {
    std::string_view name, key, value;
    if (SectionName(line.text, name)) {
      if (inside) break;  // only the first section of a name counts
      inside = SameName(name, section_name);
    } else if (inside && KeyLine(line.text, key, value)) {
      // The whole trimmed line, "key=value", is kept. Comments and blank lines are left out.
      found.emplace_back(Trim(line.text));
    }
  }
  return found;
}

bool WriteIniString(const std::wstring& file, const wchar_t* section, const wchar_t* key,
                    const wchar_t* value) {
  if (FileIsReadOnly(file)) {
    errno = EACCES;  // as Windows refuses a read-only file
    return false;
  }
  std::string content;
  // A missing file counts as empty and is created. Any other read failure returns false with the
  // read's errno.
  if (!ReadWholeFile(file, content) && errno != ENOENT) return false;
  if (Unparsable(content)) {
    errno = EILSEQ;
    return false;
  }
  // A copy is needed because the lines are views into content, and result is built separately.
  const std::string mark(MarkOf(content));
  std::vector<Line> lines = SplitLines(std::string_view(content).substr(mark.size()));
  std::string section_name = Narrow(section), key_name = Narrow(key);
  Place place = Locate(lines, section_name, key_name);
  std::string_view ending = DominantEnding(lines);
  std::string result = mark;
  result.reserve(content.size() + key_name.size() + section_name.size() + 64);
  for (int i = 0; i < static_cast<int>(lines.size()); ++i) {
    // The stored spelling of the key is kept, spaces around '=' are dropped, and the line keeps
    // its own break, or gets the dominant one if it was the unterminated last line.
    if (i == place.key) {
      std::string_view stored_key, old_value;
      KeyLine(lines[i].text, stored_key, old_value);
      result.append(stored_key).append("=").append(Narrow(value));
      result.append(lines[i].ending.empty() ? ending : lines[i].ending);
      continue;
    }
    result.append(lines[i].text).append(lines[i].ending);
    // When the key is missing but the section exists, the key is added right after insert_after.
    // If that line was the unterminated last line, a break is added first.
    if (i == place.insert_after && place.key < 0) {
      if (lines[i].ending.empty()) result.append(ending);
      result.append(key_name).append("=").append(Narrow(value)).append(ending);
    }
  }
  if (place.section < 0) {
    // When there is text after the mark that does not end in a break, a break is added so the new
    // header starts on its own line.
    if (result.size() > mark.size() && !result.ends_with('\n') && !result.ends_with('\r')) {
      result.append(ending);
    }
    result.append("[").append(section_name).append("]").append(ending);
    result.append(key_name).append("=").append(Narrow(value)).append(ending);
  }
  // The whole rebuilt text replaces the file at once.
  return ReplaceFileAtomically(file, result);
}

}  // namespace platform
