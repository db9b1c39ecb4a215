/*
 * Finds the intel-rapl zone folders under a root once, opens each one's energy_uj, and on every
 * AddTo reads each counter. It appends a growing energy reading and, from the second read on, a
 * power reading worked out from the step and the time between reads. Zones are sorted by the
 * numbers in their folder names, so their readings keep one order from refresh to refresh. A zone
 * whose energy file does not open is dropped when it is found, with a note that TakeNotes hands
 * over once.
 */
#include "monitor/rapl_zones.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "foundation/ascii_text.h"

namespace {

namespace fs = std::filesystem;

// "intel-rapl:2:1" as {2, 1}: zones sort as their numbers do.
std::vector<long long> ZoneNumbers(const std::string& folder) {
  std::vector<long long> numbers;
  // Each number starts after a colon, and atoll stops at the next colon. "intel-rapl:2:1" gives
  // {2, 1}, and ":10" sorts after ":2", unlike in a plain string comparison.
  for (std::size_t colon = folder.find(':'); colon != std::string::npos;
       colon = folder.find(':', colon + 1)) {
    numbers.push_back(std::atoll(folder.c_str() + colon + 1));
  }
  return numbers;
}

bool ZoneBefore(const std::string& a, const std::string& b) {
  const auto na = ZoneNumbers(a), nb = ZoneNumbers(b);
  // Equal numbers fall back to comparing the names as text, so the order stays strict.
  return na != nb ? na < nb : a < b;
}

std::optional<long long> ReadInteger(const fs::path& file) {
  platform::AttributeFile attribute;
  if (!attribute.Open(file.string())) return std::nullopt;
  long long value = 0;
  auto text = attribute.ReadFromStart(64);
  // A missing or unparsable file gives nullopt; for max_energy_range_uj this becomes 0, meaning
  // the range is unknown.
  if (!text || !ParseSysfsInteger(*text, value)) return std::nullopt;
  return value;
}

}  // namespace

long long CounterStep(long long before, long long now, long long range) {
  if (now >= before) return now - before;
  // With before 990, now 10 and range 1000, the step is 1000 − 990 + 10 = 20. A range of 0 or one
  // not above before gives 0, so the total never goes back.
  return range > before ? range - before + now : 0;  // wrapped; an unknown range counts none
}

RaplZones::RaplZones(const fs::path& root, const ChipFilter& keep) {
  std::vector<std::string> folders;
  std::error_code error;
  // The error_code form makes a missing or unreadable root give no zones instead of throwing; the
  // listing stops at the first error.
  for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    // The filter sees the folder name, the same identifier used as the zone's chip.
    if (name.starts_with("intel-rapl:") && (!keep || keep(name))) folders.push_back(name);
  }
  std::sort(folders.begin(), folders.end(), ZoneBefore);
  for (const std::string& folder : folders) {
    Zone zone;
    zone.folder_name = folder;
    platform::AttributeFile name_file;
    if (name_file.Open((root / folder / "name").string())) {
      zone.name = std::string(ascii::TrimEnd(name_file.ReadFromStart(256).value_or(""), " \t\r\n"));
    }
    zone.range_uj = ReadInteger(root / folder / "max_energy_range_uj").value_or(0);
    // The open file lives behind a pointer, so moving the Zone into zones_ moves only the pointer.
    zone.energy = std::make_unique<platform::AttributeFile>();
    const fs::path energy = root / folder / "energy_uj";
    if (!zone.energy->Open(energy.string())) {
      notes_.push_back("cannot read " + energy.string() + " (" + std::strerror(errno) +
                       "): no energy or power readings of " + folder +
                       "; the kernel lets only root read them");
      continue;
    }
    zones_.push_back(std::move(zone));
  }
}

void RaplZones::ReadZone(Zone& zone, Clock::time_point now) {
  long long energy = 0;
  auto text = zone.energy->ReadFromStart(64);
  // An unreadable or negative value skips this round and keeps the last values. A zone whose reads
  // keep failing stays unread and adds nothing.
  if (!text || !ParseSysfsInteger(*text, energy) || energy < 0) return;
  if (!zone.read) {
    zone.read = true;
    // The first read carries the kernel's counter as it is, and gives no power because there is no
    // interval yet.
    zone.total_uj = energy;
  } else {
    const long long step = CounterStep(zone.last_uj, energy, zone.range_uj);
    zone.total_uj += step;
    const auto elapsed = std::chrono::duration<double>(now - zone.last_time).count();
    // Two reads at the same time point give no power for that round, which avoids dividing by
    // zero.
    zone.has_power = elapsed > 0;
    // A step of 5,000,000 µJ over 2.0 s gives 2,500,000 µW; adding 0.5 rounds to the nearest
    // microwatt.
    if (zone.has_power) zone.power_uw = static_cast<long long>(step / elapsed + 0.5);
  }
  zone.last_uj = energy;
  zone.last_time = now;
}

void RaplZones::AddTo(HwmonReadings& readings, Clock::time_point now) {
  for (Zone& zone : zones_) {
    ReadZone(zone, now);
    if (!zone.read) continue;
    HwmonInput energy{SensorKind::Energy, 0, zone.name, "energy", "", 0, zone.folder_name};
    energy.raw = zone.total_uj;
    readings.Of(SensorKind::Energy).push_back(std::move(energy));
    if (!zone.has_power) continue;
    HwmonInput power{SensorKind::Power, 0, zone.name, "power", "", 0, zone.folder_name};
    power.raw = zone.power_uw;
    readings.Of(SensorKind::Power).push_back(std::move(power));
  }
}

std::vector<std::string> RaplZones::TakeNotes() {
  std::vector<std::string> notes;
  // The swap empties notes_, so each note is returned only once.
  notes.swap(notes_);
  return notes;
}
