#pragma once
// Where each published reading came from, as our monitor publishes it beside
// the block (Linux): per entry the chip (node_exporter's identifier), the
// chip's name, the input, and the driver's label.
//
// Two forms of text. The first names only the block's entries: a first
// line "kelvane-names 1", then one line per published entry in the block's
// order (temperatures, then fans, then voltages), each the kind word and
// four fields separated by tabs, a field empty when unknown. When some entry
// has driver limits, the first line is "kelvane-names 2" and every line has
// a fifth field: the limits, "name=value" separated by spaces ("max=80
// crit=95 crit_alarm=0"), in natural units.
//
// The second is every reading of every kind and its value, under the same
// sequence word as the block: a first line "kelvane-readings 1", one line
// per reading as in "kelvane-names 2" (kinds in ReadingKind order, any
// count), and a last line "values" followed by one field per reading, each
// the driver's integer (sensors/reading_kinds.h) or "-" for a reading whose
// device sleeps.
//
// UTF-8; fields never hold tabs, line breaks or control characters. The
// agent refuses anything larger than kMaxSourceNamesBytes, and anything
// malformed, as if there were no names.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sensors/reading_kinds.h"

inline constexpr std::size_t kMaxSourceNamesBytes = 1024 * 1024;
// The most readings our monitor publishes: thousands, far past any machine
// with every core, disk and GPU sensor, and a bound on what a look copies.
inline constexpr std::size_t kMaxReadings = 4096;

struct SourceName {
  std::string chip, chip_name, input, label;  // UTF-8, empty when unknown
  // The driver's limits and flags by attribute name ("max", "crit_alarm").
  std::vector<std::pair<std::string, double>> limits = {};
};

struct SourceNames {
  std::array<std::vector<SourceName>, kReadingKinds> kinds;  // by ReadingKind
  bool whole = false;  // every reading of the machine ("kelvane-readings")
};

// A published value: the driver's integer, or nullopt while its device sleeps.
using PublishedValue = std::optional<std::int64_t>;

// The first form, of the block's kinds.
std::string FormatSourceNames(const SourceNames& names);
// The second form: `values` has one entry per reading of `names`, in order.
std::string FormatPublishedReadings(const SourceNames& names,
                                    const std::vector<PublishedValue>& values);
// Its two parts: the names (made again only when they change), then the
// values line appended to them at every refresh.
std::string FormatPublishedNames(const SourceNames& names);
void AppendPublishedValues(std::string& text, const std::vector<PublishedValue>& values);

// Splits the second form at its "values" line: the text before it (which
// changes only when a reading's identity or limits do) and the values. The
// first form is all names, with no values.
struct PublishedParts {
  std::string_view names, values;
};
PublishedParts SplitPublished(std::string_view text);

// False (and `names` empty) for text that is not such a publication; of the
// second form, give the names part.
bool ParseSourceNames(std::string_view text, SourceNames& names);
// The values line's `count` values, or false.
bool ParsePublishedValues(std::string_view values, std::size_t count,
                          std::vector<PublishedValue>& parsed);
