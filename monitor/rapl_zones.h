#pragma once
// The CPU's energy and power from the kernel's RAPL zones: a root folder
// (normally /sys/class/powercap) holding intel-rapl:0, its sub-zones such
// as intel-rapl:0:0, and so on, each with its "name" (package-0, core,
// dram), energy_uj (microjoules, wrapping at max_energy_range_uj) and
// max_energy_range_uj. Each zone is a chip: its folder name is the chip,
// its name the chip's name, and its inputs are "energy" (a counter in
// microjoules, carried across the wrap, that only grows) and "power" (the
// microwatts between two refreshes, from the second refresh on).
//
// Current kernels let only root read energy_uj: a zone that cannot be read
// gives nothing, and Notes says so once.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "monitor/hwmon_reader.h"
#include "platform/attribute_file.h"

class RaplZones {
 public:
  using Clock = std::chrono::steady_clock;
  // The zones under `root` that `keep` lets through, found once.
  RaplZones(const std::filesystem::path& root, const ChipFilter& keep);

  // Reads each zone's energy at `now` and appends its readings.
  void AddTo(HwmonReadings& readings, Clock::time_point now);
  // What is new to say about the zones (unreadable ones), once each.
  std::vector<std::string> TakeNotes();
  std::size_t Zones() const { return zones_.size(); }

 private:
  struct Zone {
    std::string folder_name, name;
    std::unique_ptr<platform::AttributeFile> energy;
    long long range_uj = 0;  // where energy_uj wraps; 0: unknown
    bool read = false;       // a first energy was read
    long long last_uj = 0;   // the last energy_uj read
    long long total_uj = 0;  // the counter, carried across wraps
    Clock::time_point last_time;
    bool has_power = false;
    long long power_uw = 0;
  };
  void ReadZone(Zone& zone, Clock::time_point now);
  std::vector<Zone> zones_;
  std::vector<std::string> notes_;
};

// A wrapped counter's step from `before` to `now`: a counter that went
// back wrapped at `range`. Never negative.
long long CounterStep(long long before, long long now, long long range);
