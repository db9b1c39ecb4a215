#pragma once
// The stand-in monitor's options: kelvaneparams.cfg beside its executable,
// one Key=Value a line. Keys match in any letter case; values are trimmed;
// lines without "=" are ignored; a later line wins over an earlier one.
#include <functional>
#include <map>
#include <string>
#include <vector>

class MonitorOptions {
 public:
  MonitorOptions() = default;
  explicit MonitorOptions(const std::string& text);

  // The leading decimal integer of the value (as strtol reads it), or
  // `fallback` when the key is missing.
  long Number(const std::string& key, long fallback) const;
  // The trimmed value, or `fallback` when the key is missing.
  std::string Text(const std::string& key, const std::string& fallback) const;

 private:
  std::map<std::string, std::string> values_;  // keys in lower case
};

// Where the readings come from.
enum class ReadingSource {
  Auto,       // the kernel's sensors when there are any, else simulated
  Hwmon,      // the kernel's sensors only (no sensors: zero counts)
  Simulated,  // drifting made-up numbers
};

// "auto", "hwmon" or "simulated" in any letter case; false for anything else.
bool ParseReadingSource(const std::string& text, ReadingSource& source);

// ChipInclude and ChipExclude: regular expressions that must match a chip's
// whole identifier ("platform_coretemp_0", "intel-rapl:0"). A chip is read
// when it matches ChipInclude (if given) and not ChipExclude (if given).
// An expression that does not compile matches every chip for ChipExclude
// and none for ChipInclude, so that a device meant to be left alone is
// never read; `problems` says so.
std::function<bool(const std::string&)> ChipFilterOf(const MonitorOptions& options,
                                                     std::vector<std::string>& problems);
