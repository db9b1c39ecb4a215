#pragma once
// The [Labels] section of the settings file: names the user gives readings,
// keyed like the page's rows without the space ("Temperature1=CPU package",
// "Fan2=Rear fan", "Voltage3=+12V", "Power1=GPU"; letter case ignored, every
// kind of reading, 1 to as many as our monitor publishes). Read again
// whenever the file changes (agent/settings_view.h), so a change shows at
// the next request.
//
// A label is at most 64 characters (longer ones are cut); control characters
// are dropped; an unknown key, an empty value and a comment line are
// ignored; of two lines for one key the first counts. The bytes are UTF-8
// where they are valid UTF-8, else the ANSI code page (Windows).
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "sensors/reading_kinds.h"
#include "sensors/source_names.h"

inline constexpr std::size_t kMaxLabelChars = 64;
inline constexpr const wchar_t* kLabelsSection = L"Labels";

struct ReadingLabels {
  // By kind (ReadingKind), then position from 0; empty text for a reading
  // without a label (a list ends after its last label).
  std::array<std::vector<std::wstring>, kReadingKinds> text;
  bool empty = true;
  const std::wstring& Of(int kind, int index) const;
};

// "Temperature12", "Power1" and the like, in any letter case, as [Labels]
// and [Limits] key their lines: the kind (ReadingKind) and the position
// from 0 (below kMaxReadings), or false.
bool ParseReadingKey(std::string_view key, int& kind, int& index);

// The section's key lines, as the file's bytes.
std::vector<std::string> ReadLabelLinesFrom(const std::wstring& settings_file);
ReadingLabels ParseLabels(const std::vector<std::string>& lines);
ReadingLabels ReadLabelsFrom(const std::wstring& settings_file);

// Drops control characters and cuts to `max_chars` characters (a UTF-16
// surrogate pair counts as one and is never split).
std::wstring CleanLabel(std::wstring_view text, std::size_t max_chars = kMaxLabelChars);
