/*
 * Parses Key=Value option text into a map with trimmed, lower-cased keys and trimmed values, then
 * answers lookups as text or as a leading integer. Number and Text lower-case the key they are
 * given, so a lookup matches in any letter case. ChipFilterOf compiles ChipInclude and ChipExclude
 * once and returns a function that captures both compiled expressions.
 */
#include "monitor/monitor_options.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <regex>

#include "foundation/ascii_text.h"

namespace {

// Includes \r, so files with CRLF line ends parse the same as LF ones.
constexpr std::string_view kLineBlanks = " \t\r\n";

}  // namespace

MonitorOptions::MonitorOptions(const std::string& text) {
  for (std::size_t start = 0; start < text.size();) {
    // The last line may have no newline, so find returns npos; min clamps it to the text's end.
    // For "a=1": end is 3, the line is "a=1", and start becomes 4, which ends the loop.
    std::size_t end = std::min(text.find('\n', start), text.size());
    std::string_view line = std::string_view(text).substr(start, end - start);
    start = end + 1;
    std::size_t eq = line.find('=');
    // Blank lines and lines with no "=" add nothing.
    if (eq == std::string_view::npos) continue;
    // Splits at the first "=", so "A = x=y" stores key "a" with value "x=y". Assigning rather than
    // inserting lets a later line replace an earlier one.
    values_[ascii::Lower(ascii::Trim(line.substr(0, eq), kLineBlanks))] =
        std::string(ascii::Trim(line.substr(eq + 1), kLineBlanks));
  }
}

long MonitorOptions::Number(const std::string& key, long fallback) const {
  auto found = values_.find(ascii::Lower(key));
  // A present value is never replaced by the fallback: "12abc" gives 12, and "abc" or an empty
  // value gives 0.
  return found == values_.end() ? fallback : std::strtol(found->second.c_str(), nullptr, 10);
}

std::string MonitorOptions::Text(const std::string& key, const std::string& fallback) const {
  auto found = values_.find(ascii::Lower(key));
  return found == values_.end() ? fallback : found->second;
}

bool ParseReadingSource(const std::string& text, ReadingSource& source) {
  const std::string word = ascii::Lower(text);
  if (word == "auto") {
    source = ReadingSource::Auto;
  } else if (word == "hwmon") {
    source = ReadingSource::Hwmon;
  } else if (word == "simulated") {
    source = ReadingSource::Simulated;
  } else {
    return false;
  }
  return true;
}

namespace {

// The option's expression; nullopt when it is not given; `fallback` (every
// or no chip) when it does not compile.
std::optional<std::function<bool(const std::string&)>> Matcher(const MonitorOptions& options,
                                                               const std::string& key,
                                                               bool fallback,
                                                               std::vector<std::string>& problems) {
  // An empty value counts the same as a missing key.
  const std::string text = options.Text(key, "");
  if (text.empty()) return std::nullopt;
  try {
    // Held through a shared pointer, so copies of the returned function share one compiled
    // expression.
    auto expression = std::make_shared<const std::regex>(text, std::regex::ECMAScript);
    // regex_match needs the whole identifier to match, so "coretemp" alone does not match
    // "platform_coretemp_0".
    return [expression](const std::string& chip) { return std::regex_match(chip, *expression); };
  } catch (const std::regex_error& error) {
    problems.push_back(key + "=" + text + " is not a regular expression (" + error.what() +
                       "): it matches " + (fallback ? "every chip" : "no chip"));
    return [fallback](const std::string&) { return fallback; };
  }
}

}  // namespace

std::function<bool(const std::string&)> ChipFilterOf(const MonitorOptions& options,
                                                     std::vector<std::string>& problems) {
  auto include = Matcher(options, "ChipInclude", false, problems);
  auto exclude = Matcher(options, "ChipExclude", true, problems);
  // An empty function means "no filter"; callers test for this, as in keep being empty or
  // keep(name).
  if (!include && !exclude) return {};
  return [include, exclude](const std::string& chip) {
    // With ChipInclude=platform_.* and ChipExclude=.*_1, "platform_coretemp_0" is kept,
    // "platform_coretemp_1" is excluded, and "intel-rapl:0" fails the include.
    return (!include || (*include)(chip)) && !(exclude && (*exclude)(chip));
  };
}
