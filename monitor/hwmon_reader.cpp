/*
 * Turns a hwmon tree into HwmonReadings. ReadHwmon lists the hwmonN folders, gives each chip an
 * identifier and sorts the chips by it, then, for each chip the filter keeps, lists its input
 * files from its own folder and its device/ folder and reads each input's value, label and the
 * limit files found beside it. All file text goes through one AttributeRead, so a caller can put a
 * deadline on each read; folder listings use std::filesystem directly. The parsing helpers are
 * also used by the round code that rereads kept-open files.
 */
#include "monitor/hwmon_reader.h"

#include "foundation/ascii_text.h"
#include "monitor/attribute_reader.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>
#include <map>
#include <optional>
#include <system_error>
#include <utility>

namespace {

namespace fs = std::filesystem;

// Trims only the end, so leading white space stays; ParseSysfsInteger then rejects it.
std::string TrimmedLine(std::string_view text) {
  return std::string(ascii::TrimEnd(text, " \t\r\n"));
}

// The number after `prefix` in names such as "hwmon12"; nullopt when the rest
// is not all digits.
std::optional<int> NumberAfter(const std::string& name, const std::string& prefix) {
  // The strict <= rejects the bare prefix ("hwmon" alone), which would otherwise give from_chars
  // an empty range.
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) {
    return std::nullopt;
  }
  int number = 0;
  const char* first = name.data() + prefix.size();
  const char* last = name.data() + name.size();
  auto [end, error] = std::from_chars(first, last, number);
  // from_chars accepts a leading '-' for int, so the sign check is what rejects "hwmon-1". A
  // number too big for int fails through error, and trailing text such as the "_max" of
  // "temp1_max" fails through end != last.
  if (error != std::errc() || end != last || *first == '-' || *first == '+') return std::nullopt;
  return number;
}

// One input as ListInputs found it: channel is the number after the kind's prefix, and together
// with kind it is the input's key.
struct InputFile {
  SensorKind kind;
  int channel;
  std::string input;                     // "temp1"
  fs::path folder;                       // where its files are
  std::string value_file;                // "temp1_input", "pwm1"
  std::vector<std::string> limits = {};  // the LimitAttributes beside it
};

// Flags are returned as the driver's plain integer and never scaled by the kind's unit;
// "max_alarm" and "crit_alarm" match through ends_with.
bool IsFlag(const std::string& attribute) {
  return attribute == "fault" || attribute == "enable" || attribute.ends_with("alarm");
}

// Each kind's value files: the prefix, then the channel, then the suffix.
struct ValueFileForm {
  SensorKind kind;
  const char* suffix;
};
// ParseInputName takes the first row whose suffix and the kind's prefix both fit. Duty's empty
// suffix tests the whole name, so "pwm1" matches, while "pwm1_enable" fails because "1_enable" is
// not all digits. Power has two rows, so that either of its value files is found.
constexpr ValueFileForm kValueFiles[] = {
    {SensorKind::Temperature, "_input"},
    {SensorKind::Fan, "_input"},
    {SensorKind::Voltage, "_input"},
    {SensorKind::Current, "_input"},
    {SensorKind::Power, "_input"},
    {SensorKind::Power, "_average"},
    {SensorKind::Energy, "_input"},
    {SensorKind::Humidity, "_input"},
    {SensorKind::Duty, ""},
    {SensorKind::Frequency, "_input"},
    {SensorKind::Intrusion, "_alarm"},
};

// "temp3_input", "power1_average", "pwm2" and the like.
std::optional<InputFile> ParseInputName(const std::string& name, const fs::path& folder) {
  for (const ValueFileForm& form : kValueFiles) {
    const std::string_view suffix = form.suffix;
    // The strict size test keeps a name that equals the suffix from giving an empty input.
    if (name.size() <= suffix.size() || !std::string_view(name).ends_with(suffix)) continue;
    const std::string input = name.substr(0, name.size() - suffix.size());
    if (auto channel = NumberAfter(input, InfoOf(form.kind).hwmon_prefix)) {
      return InputFile{form.kind, *channel, input, folder, name};
    }
  }
  return std::nullopt;
}

// A chip's input files, from its own folder and then its device/ folder; an
// input found in both is taken from the chip's folder. With each, the limit
// attributes its folder has for it, so that only files that are there are
// read.
std::vector<InputFile> ListInputs(const fs::path& chip) {
  // Keyed by (kind, channel), the map both merges the two folders and gives the returned order.
  std::map<std::pair<SensorKind, int>, InputFile> found;
  for (const fs::path& folder : {chip, chip / "device"}) {
    std::error_code error;
    std::vector<std::string> names;
    // A listing error quietly ends that folder's listing, so a chip without a device/ folder
    // simply adds nothing from it.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
      names.push_back(it->path().filename().string());
      if (auto file = ParseInputName(names.back(), folder)) {
        // try_emplace keeps the first entry found, so the chip's own folder wins over device/.
        auto [at, added] = found.try_emplace({file->kind, file->channel}, *file);
        // A power input's instant value over its average, in either order.
        if (!added && at->second.folder == folder && file->value_file.ends_with("_input")) {
          at->second = *file;
        }
      }
    }
    // Limits are matched per folder because names holds only this folder's entries; inputs taken
    // from the other folder are skipped here.
    for (auto& [key, file] : found) {
      if (file.folder != folder) continue;
      for (const std::string& attribute : LimitAttributes(file.kind)) {
        // For example, "temp1" with "crit" looks for "temp1_crit" among the folder's names.
        if (std::find(names.begin(), names.end(), file.input + "_" + attribute) != names.end()) {
          file.limits.push_back(attribute);
        }
      }
    }
  }
  std::vector<InputFile> inputs;
  for (auto& [key, file] : found) inputs.push_back(std::move(file));
  return inputs;  // ordered by kind, then channel
}

// The limits and flags of `file` that read as integers, in natural units.
std::vector<std::pair<std::string, double>> ReadLimits(const InputFile& file,
                                                       const AttributeRead& read) {
  std::vector<std::pair<std::string, double>> limits;
  for (const std::string& attribute : file.limits) {
    // A limit whose file no longer reads, or no longer parses, is dropped; the rest stay in
    // LimitAttributes order.
    auto text = read(file.folder / (file.input + "_" + attribute));
    if (!text) continue;
    if (auto value = LimitFromText(file.kind, attribute, *text)) {
      limits.emplace_back(attribute, *value);
    }
  }
  return limits;
}

// hwmonN folders of the root, by N as a number.
std::vector<std::pair<int, fs::path>> ListChips(const fs::path& root) {
  std::vector<std::pair<int, fs::path>> chips;
  std::error_code error;
  for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
    if (auto number = NumberAfter(it->path().filename().string(), "hwmon")) {
      chips.emplace_back(*number, it->path());
    }
  }
  // The pairs sort by number first, so hwmon10 comes after hwmon9, not after hwmon1 as a string
  // sort would put it.
  std::sort(chips.begin(), chips.end());
  return chips;
}

// The chip's "name" text, or empty without one.
std::string NameFileText(const fs::path& chip, const AttributeRead& read) {
  // The chip's folder is tried before device/; a name file that is empty after trimming falls
  // through to the next one.
  for (const fs::path& file : {chip / "name", chip / "device" / "name"}) {
    if (auto text = read(file)) {
      std::string name = TrimmedLine(*text);
      if (!name.empty()) return name;
    }
  }
  return {};
}

std::string Sanitized(std::string text) {
  for (char& c : text) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // For example, "Core Temp.0" becomes "core_temp_0".
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ':' || c == '_')) c = '_';
  }
  return text;
}

struct Chip {
  int number;
  fs::path folder;
  std::string name;  // the name file's text
  std::string id;    // ChipId, made unique
};

// The chips of the root, ordered by identifier (then number); a second chip
// with an identifier already taken gets "_1", a third "_2", ...
std::vector<Chip> OrderedChips(const fs::path& root, const AttributeRead& read) {
  std::vector<Chip> chips;
  for (const auto& [number, folder] : ListChips(root)) {
    std::string name = NameFileText(folder, read);
    std::string id = ChipId(folder, name, number);
    chips.push_back({number, folder, std::move(name), std::move(id)});
  }
  // stable_sort keeps ListChips' number order among equal identifiers, so the lowest-numbered chip
  // keeps the bare identifier.
  std::stable_sort(chips.begin(), chips.end(),
                   [](const Chip& a, const Chip& b) { return a.id < b.id; });
  std::map<std::string, int> seen;
  for (Chip& chip : chips) {
    // seen[id]++ gives the count before this chip: chips sharing the identifier "x" at hwmon0 and
    // hwmon3 get 0 then 1, so they become "x" and "x_1".
    const int earlier = seen[chip.id]++;
    if (earlier > 0) {
      chip.id += '_';
      chip.id += std::to_string(earlier);
    }
  }
  return chips;
}

std::optional<long long> ReadRaw(const InputFile& file, const AttributeRead& read) {
  auto text = read(file.folder / file.value_file);
  long long raw = 0;
  // A value that parses but does not fit the block is treated like an unreadable one.
  if (!text || !ParseSysfsInteger(*text, raw) || !BlockValue(file.kind, raw)) return std::nullopt;
  return raw;
}

// The file that says whether the chip's device sleeps, or empty.
std::string SleepStatusFile(const fs::path& chip) {
  std::error_code error;
  const fs::path file = chip / "device" / "power" / "runtime_status";
  // With an error_code, is_regular_file gives false on any error, so a chip without device/ gets
  // an empty path.
  return fs::is_regular_file(file, error) ? file.string() : std::string();
}

}  // namespace

std::size_t HwmonReadings::Count() const {
  std::size_t count = 0;
  // Sums the inputs of every kind.
  for (const auto& list : kinds) count += list.size();
  return count;
}

bool DeviceSleeps(const std::optional<std::string>& status_text) {
  // A status file that could not be read (nullopt) counts as awake.
  return status_text && TrimmedLine(*status_text) == "suspended";
}

std::optional<std::int32_t> ValueFromText(SensorKind kind, const std::string& text) {
  long long raw = 0;
  if (!ParseSysfsInteger(text, raw)) return std::nullopt;
  return BlockValue(kind, raw);
}

std::optional<std::int32_t> BlockValue(SensorKind kind, long long raw) {
  std::int32_t value = 0;
  // Kinds at or past kBlockKinds give 0 rather than nullopt, so their inputs are kept with value 0
  // and the driver's number in raw.
  if (static_cast<int>(kind) >= kBlockKinds) return value;  // not in the block
  if (kind == SensorKind::Fan) {
    // Fan speeds are already whole RPM: they are only range-checked, never scaled.
    if (raw < std::numeric_limits<std::int32_t>::min() ||
        raw > std::numeric_limits<std::int32_t>::max()) {
      return std::nullopt;
    }
    value = static_cast<std::int32_t>(raw);
  } else if (!ThousandthsToHundredths(raw, value)) {
    return std::nullopt;
  }
  return value;
}

std::optional<double> LimitFromText(SensorKind kind, const std::string& attribute,
                                    const std::string& text) {
  long long raw = 0;
  if (!ParseSysfsInteger(text, raw)) return std::nullopt;
  // Limits are divided by the kind's published_per_unit; flags keep the raw integer.
  if (IsFlag(attribute)) return static_cast<double>(raw);
  return static_cast<double>(raw) / InfoOf(kind).published_per_unit;
}

// The lists are function-local statics, so the returned reference stays valid for the whole
// program. Current shares Voltage's list, and Energy, Frequency and Intrusion get the empty kNone.
const std::vector<std::string>& LimitAttributes(SensorKind kind) {
  static const std::vector<std::string> kTemperature = {
      "max",   "crit",      "crit_hyst",  "emergency", "min",         "lcrit",
      "alarm", "max_alarm", "crit_alarm", "min_alarm", "lcrit_alarm", "emergency_alarm",
      "fault"};
  static const std::vector<std::string> kVoltage = {"min",       "max",         "lcrit",
                                                    "crit",      "alarm",       "min_alarm",
                                                    "max_alarm", "lcrit_alarm", "crit_alarm"};
  static const std::vector<std::string> kFan = {"min",       "max",       "alarm",
                                                "min_alarm", "max_alarm", "fault"};
  static const std::vector<std::string> kPower = {
      "max",       "crit",       "cap",       "min",       "lcrit",      "alarm",
      "max_alarm", "crit_alarm", "cap_alarm", "min_alarm", "lcrit_alarm"};
  static const std::vector<std::string> kHumidity = {"min",       "max",       "alarm",
                                                     "min_alarm", "max_alarm", "fault"};
  static const std::vector<std::string> kDuty = {"enable"};  // its mode
  static const std::vector<std::string> kNone;
  switch (kind) {
    case SensorKind::Temperature:
      return kTemperature;
    case SensorKind::Fan:
      return kFan;
    case SensorKind::Voltage:
    case SensorKind::Current:
      return kVoltage;
    case SensorKind::Power:
      return kPower;
    case SensorKind::Humidity:
      return kHumidity;
    case SensorKind::Duty:
      return kDuty;
    case SensorKind::Energy:
    case SensorKind::Frequency:
    case SensorKind::Intrusion:
      break;
  }
  return kNone;
}

std::string ChipId(const std::filesystem::path& chip, const std::string& name_file_text,
                   int number) {
  std::error_code error;
  const fs::path link = chip / "device";
  if (fs::is_symlink(link, error)) {
    // canonical follows every link in the chain; any error falls through to the name text.
    const fs::path target = fs::canonical(link, error);
    // A target such as /sys/devices/pci0000:00/0000:00:18.3 gives "pci0000:00_0000:00:18_3", with
    // ':' kept and '.' replaced. A target directly under "/" has a parent with an empty name and
    // falls through.
    if (!error && target.has_parent_path() && !target.parent_path().filename().empty()) {
      return Sanitized(target.parent_path().filename().string() + "_" + target.filename().string());
    }
  }
  if (!name_file_text.empty()) return Sanitized(name_file_text);
  return "hwmon" + std::to_string(number);
}

bool ParseSysfsInteger(const std::string& text, long long& value) {
  const std::string trimmed = TrimmedLine(text);
  // Only a '-' sign is accepted: "5\n" parses, while " 5", "+5", "5 x" and numbers beyond long
  // long all give false.
  if (trimmed.empty() || trimmed[0] == '+') return false;
  const char* last = trimmed.data() + trimmed.size();
  auto [end, error] = std::from_chars(trimmed.data(), last, value);
  return error == std::errc() && end == last;
}

bool ThousandthsToHundredths(long long thousandths, std::int32_t& hundredths) {
  // kLimit leaves room for the +5, and the symmetric lower bound keeps -thousandths from
  // overflowing at the most negative long long.
  constexpr long long kLimit = std::numeric_limits<long long>::max() - 5;
  if (thousandths > kLimit || thousandths < -kLimit) return false;
  // Halves round away from zero: 15 gives 2, -15 gives -2, and 14 gives 1.
  const long long rounded = thousandths >= 0 ? (thousandths + 5) / 10 : -((-thousandths + 5) / 10);
  if (rounded < std::numeric_limits<std::int32_t>::min() ||
      rounded > std::numeric_limits<std::int32_t>::max()) {
    return false;
  }
  hundredths = static_cast<std::int32_t>(rounded);
  return true;
}

HwmonReadings ReadHwmon(const std::filesystem::path& root, const AttributeRead& read_given,
                        const ChipFilter& keep) {
  // With no reader given, every attribute is read directly by ReadAttributeFile.
  const AttributeRead read = read_given ? read_given : AttributeRead(ReadAttributeFile);
  HwmonReadings readings;
  for (const Chip& chip : OrderedChips(root, read)) {
    // The filter sees the unique identifier, with any "_1" suffix already added.
    if (keep && !keep(chip.id)) continue;
    std::vector<InputFile> inputs = ListInputs(chip.folder);
    // A chip with no recognised input files is left out entirely, name and all.
    if (inputs.empty()) continue;
    const std::string name = chip.name.empty() ? "hwmon" + std::to_string(chip.number) : chip.name;
    const std::string sleep_status = SleepStatusFile(chip.folder);
    // The status file is read once per chip, and every input of the chip shares the answer.
    const bool asleep = !sleep_status.empty() && DeviceSleeps(read(sleep_status));
    for (const InputFile& file : inputs) {
      // Aggregate initialisation in member order: label stays empty and value 0 until the input is
      // read.
      HwmonInput input{file.kind, chip.number, name, file.input, "", 0, chip.id, {}, file.folder};
      input.value_file = file.value_file;
      input.sleep_status = sleep_status;
      input.asleep = asleep;
      // A sleeping chip's inputs are still listed, with value and raw 0 and no label or limits.
      if (!asleep) {
        std::optional<long long> raw = ReadRaw(file, read);
        // An awake input whose value cannot be read, or does not fit, is left out of the readings.
        if (!raw) continue;
        input.raw = *raw;
        input.value = BlockValue(file.kind, *raw).value_or(0);
        // A missing label file gives an empty label.
        input.label = TrimmedLine(read(file.folder / (file.input + "_label")).value_or(""));
        input.limits = ReadLimits(file, read);
      }
      readings.Of(file.kind).push_back(std::move(input));
    }
  }
  return readings;
}
