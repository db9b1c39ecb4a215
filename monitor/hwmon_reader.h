#pragma once
// Reads the kernel's hardware sensors as sysfs publishes them: a root folder
// (normally /sys/class/hwmon) holding one folder per chip, hwmon0, hwmon1, ...
// Each chip has inputs of every kind: tempN_input (millidegrees Celsius),
// fanN_input (RPM), inN_input (millivolts), currN_input (milliamperes),
// powerN_input or powerN_average (microwatts), energyN_input (microjoules),
// humidityN_input (milli-percent), pwmN (0-255), freqN_input (hertz) and
// intrusionN_alarm (a flag); optional tempN_label and friends, and its name
// in "name"; older drivers keep these files in the chip's device/ folder.
//
// A chip whose device is runtime-suspended (device/power/runtime_status
// says "suspended") is not read, so that it stays asleep: its folders are
// listed, and of its files only "name" is read; its inputs are asleep.
//
// Plain standard-library file access: no state, safe on any thread. A missing
// root, chip or file, and a value that does not parse, are left out.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sensors/reading_kinds.h"

using SensorKind = ReadingKind;

struct HwmonInput {
  SensorKind kind;
  int chip;                  // N of hwmonN
  std::string chip_name;     // the chip's "name" file, or "hwmonN" without one
  std::string input;         // "temp1", "fan2", "in0", "pwm1", "intrusion0"
  std::string label;         // the driver's label, empty without one
  std::int32_t value;        // the block's kinds in its units: 1/100 degree, RPM, 1/100 volt
  std::string chip_id = {};  // Whether a runtime_status file's text says its device sleeps.
  bool DeviceSleeps(const std::optional<std::string>& status_text);

  // node_exporter's chip identifier (see ChipId), unique per chip
  // The driver's limits and flags beside the input ("max", "crit",
  // "crit_hyst", "min", "alarm", ...: the attribute's name after "temp1_"),
  // in natural units: degrees Celsius, RPM, volts; flags 0 or 1. Those it
  // has, in the order of LimitAttributes.
  std::vector<std::pair<std::string, double>> limits = {};
  std::filesystem::path folder = {};  // where its files are (the chip's, or its device/)
  std::int64_t raw = 0;               // the driver's integer (sensors/reading_kinds.h)
  bool asleep = false;                // its device is suspended: not read
  std::string value_file = {};        // "temp1_input", "power1_average", "pwm1"
  std::string sleep_status = {};      // its device's runtime_status file, empty without one
};

// The limit and flag attributes read beside each input of a kind.
const std::vector<std::string>& LimitAttributes(SensorKind kind);

// Each kind in its own list, chips by their identifier (the same hardware
// keeps its place whatever hwmonN numbers the kernel gave this boot; two
// chips with one identifier by number), then inputs by channel number.
struct HwmonReadings {
  std::array<std::vector<HwmonInput>, kReadingKinds> kinds;

  std::vector<HwmonInput>& Of(SensorKind kind) { return kinds[static_cast<std::size_t>(kind)]; }
  const std::vector<HwmonInput>& Of(SensorKind kind) const {
    return kinds[static_cast<std::size_t>(kind)];
  }
  const std::vector<HwmonInput>& Temps() const { return Of(SensorKind::Temperature); }
  const std::vector<HwmonInput>& Fans() const { return Of(SensorKind::Fan); }
  const std::vector<HwmonInput>& Volts() const { return Of(SensorKind::Voltage); }
  std::size_t Count() const;
  bool Empty() const { return Count() == 0; }
};

// Which chips are read, by their identifier: ChipInclude and ChipExclude.
using ChipFilter = std::function<bool(const std::string& chip_id)>;

// Reads one attribute file: its text, or nullopt when it cannot be read.
using AttributeRead = std::function<std::optional<std::string>(const std::filesystem::path&)>;

// Every attribute read goes through `read` (the monitor gives each read a
// deadline); without one, files are read directly.
// A chip that `keep` refuses is left out.
HwmonReadings ReadHwmon(const std::filesystem::path& root, const AttributeRead& read = {},
                        const ChipFilter& keep = {});

// An input file's text as the block's value (1/100 degree, RPM, 1/100 volt);
// nullopt when it does not parse or fit.
std::optional<std::int32_t> ValueFromText(SensorKind kind, const std::string& text);
// The block's value of a driver's integer, or nullopt when it does not fit.
std::optional<std::int32_t> BlockValue(SensorKind kind, long long raw);
// A limit or flag file's text in natural units (degrees, RPM, volts; a flag
// 0 or 1); nullopt when it does not parse.
std::optional<double> LimitFromText(SensorKind kind, const std::string& attribute,
                                    const std::string& text);

// Whether a runtime_status file's text says its device sleeps.
bool DeviceSleeps(const std::optional<std::string>& status_text);

// node_exporter's chip identifier: the last two folder names of the target
// of the chip's `device` link joined by "_" (/sys/devices/platform/coretemp.0
// gives "platform_coretemp_0"); without that link the `name` text (empty:
// "hwmonN"); lower-cased, every character outside [a-z0-9:_] made "_".
std::string ChipId(const std::filesystem::path& chip, const std::string& name_file_text,
                   int number);

// A sysfs integer: optional "-", decimal digits, optional trailing white
// space (the kernel ends each value with a line feed). False otherwise.
bool ParseSysfsInteger(const std::string& text, long long& value);

// Thousandths to hundredths, rounded to nearest (halves away from zero).
// False when the result does not fit the block's 32-bit field.
bool ThousandthsToHundredths(long long thousandths, std::int32_t& hundredths);
