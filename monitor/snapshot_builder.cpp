/*
 * Turns a round of readings into the fixed block and the named list published beside it.
 * ForEachPublished sets one order, kind by kind with each kind's main readings before the extra
 * ones, capped at kMaxReadings in all. PublishedNamesOf, PublishedValuesOf and DescribeReadings
 * all walk that order, so the n-th name, value and line describe the same reading.
 * BuildHwmonSnapshot and BuildHwmonNames take only the block's kinds, with each kind's first
 * kMaxSensorEntries awake readings in matching order. The Simulate functions make values from a
 * time in seconds.
 */
#include "monitor/snapshot_builder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// The published readings: every kind in order, each kind's readings of
// `readings` and then of `more`, at most kMaxReadings.
template <typename Visit>
void ForEachPublished(const HwmonReadings& readings, const HwmonReadings* more, Visit visit) {
  // One counter across all kinds, so the cap applies to the total and not to each kind.
  std::size_t published = 0;
  for (std::size_t kind = 0; kind < readings.kinds.size(); ++kind) {
    // A null `more` is skipped, so one source alone walks the same way.
    for (const HwmonReadings* source : {&readings, more}) {
      if (source == nullptr) continue;
      for (const HwmonInput& input : source->kinds[kind]) {
        // The check comes before the increment, so readings 0 to kMaxReadings−1 are visited. The
        // first one past the cap ends the whole walk, including later kinds.
        if (published++ >= kMaxReadings) return;
        visit(input);
      }
    }
  }
}

// The block's slots of one kind: its first 32 awake readings.
std::uint16_t FillSlots(const std::vector<HwmonInput>& inputs, std::int32_t (&slots)[32]) {
  std::uint16_t count = 0;
  for (const HwmonInput& input : inputs) {
    // Asleep readings take no slot, so the slots of later readings move up; filling stops once
    // kMaxSensorEntries slots are used.
    if (count == kMaxSensorEntries) break;
    if (!input.asleep) slots[count++] = input.value;
  }
  return count;
}

}  // namespace

SensorSnapshot BuildHwmonSnapshot(const HwmonReadings& readings) {
  SensorSnapshot snapshot;
  // Zeroing first makes every unused slot, and any padding, 0.
  std::memset(&snapshot, 0, sizeof snapshot);
  snapshot.version = 1;
  snapshot.memSize = static_cast<std::int32_t>(kSnapshotSize);
  // Filled in aligned arrays and copied in: the packed record's members may
  // not be bound to a reference.
  std::int32_t slots[kBlockKinds][kMaxSensorEntries] = {};
  snapshot.numTemps = FillSlots(readings.Temps(), slots[0]);
  snapshot.numFans = FillSlots(readings.Fans(), slots[1]);
  snapshot.numVolts = FillSlots(readings.Volts(), slots[2]);
  // Copied by byte offset because a packed member cannot be bound to the array reference that
  // FillSlots takes.
  std::memcpy(reinterpret_cast<char*>(&snapshot) + offsetof(SensorSnapshot, temps), slots[0],
              sizeof slots[0]);
  std::memcpy(reinterpret_cast<char*>(&snapshot) + offsetof(SensorSnapshot, fans), slots[1],
              sizeof slots[1]);
  std::memcpy(reinterpret_cast<char*>(&snapshot) + offsetof(SensorSnapshot, volts), slots[2],
              sizeof slots[2]);
  return snapshot;
}

SourceNames PublishedNamesOf(const HwmonReadings& readings, const HwmonReadings* more) {
  SourceNames names;
  names.whole = true;
  ForEachPublished(readings, more, [&](const HwmonInput& input) {
    names.kinds[static_cast<std::size_t>(input.kind)].push_back(
        {input.chip_id, input.chip_name, input.input, input.label, input.limits});
  });
  return names;
}

std::vector<PublishedValue> PublishedValuesOf(const HwmonReadings& readings,
                                              const HwmonReadings* more) {
  std::vector<PublishedValue> values;
  // Reserves the count the walk can reach, so the vector does not reallocate while filling.
  values.reserve(std::min(readings.Count() + (more != nullptr ? more->Count() : 0), kMaxReadings));
  ForEachPublished(readings, more, [&](const HwmonInput& input) {
    // An asleep reading still takes its position with an empty value, so the values stay aligned
    // with PublishedNamesOf's names.
    values.push_back(input.asleep ? PublishedValue() : PublishedValue(input.raw));
  });
  return values;
}

std::string BuildHwmonNames(const HwmonReadings& readings) {
  SourceNames names;
  for (int kind = 0; kind < kBlockKinds; ++kind) {
    for (const HwmonInput& input : readings.kinds[static_cast<std::size_t>(kind)]) {
      // The same cap and skipping as FillSlots, so the n-th name of a kind matches the block's
      // n-th slot.
      if (names.kinds[kind].size() == kMaxSensorEntries) break;
      if (input.asleep) continue;
      names.kinds[kind].push_back(
          {input.chip_id, input.chip_name, input.input, input.label, input.limits});
    }
  }
  return FormatSourceNames(names);
}

std::vector<std::string> DescribeReadings(const HwmonReadings& readings,
                                          const HwmonReadings* more) {
  std::vector<std::string> lines;
  // Numbers count per kind across both sources, from 1. With one hwmon power and one RAPL zone
  // power, the zone's line reads "Power 2".
  std::array<int, kReadingKinds> numbers{};
  ForEachPublished(readings, more, [&](const HwmonInput& input) {
    const int kind = static_cast<int>(input.kind);
    std::string line = std::string(InfoOf(input.kind).key) + " " +
                       std::to_string(++numbers[static_cast<std::size_t>(kind)]) + " = " +
                       input.chip_name + " " + input.input;
    if (!input.label.empty()) line += " \"" + input.label + "\"";
    lines.push_back(std::move(line));
  });
  return lines;
}

void SimulateReadings(SensorSnapshot& s, double t) {
  static const std::int32_t kRails[4] = {120, 330, 500, 1200};
  for (int i = 0; i < kMaxSensorEntries; ++i) {
    // At t=0, slot 0 gives 4200 and slot 1 gives 4500 + 250·sin 1 ≈ 4710.4, which truncates to
    // 4710. The per-slot phase i keeps the slots from moving in step.
    s.temps[i] = static_cast<std::int32_t>(4200 + 300 * i + 250 * std::sin(t / 20 + i));
    s.fans[i] = static_cast<std::int32_t>(1200 + 150 * i + 80 * std::sin(t / 15 + i));
    // The four rail values repeat every four slots.
    s.volts[i] = static_cast<std::int32_t>(kRails[i % 4] + 2 * std::sin(t / 10 + i));
  }
}

void SimulateOtherKinds(HwmonReadings& readings, double t) {
  struct Made {
    SensorKind kind;
    const char* input;
    const char* label;
    double base, swing;  // in the driver's integers
  };
  static const Made kMade[] = {
      {SensorKind::Current, "curr1", "CPU current", 18000, 4000},
      {SensorKind::Power, "power1", "CPU package", 35e6, 10e6},
      {SensorKind::Power, "power2", "GPU", 60e6, 25e6},
      {SensorKind::Humidity, "humidity1", "Case", 41000, 1500},
      {SensorKind::Duty, "pwm1", "CPU fan", 110, 30},
      {SensorKind::Duty, "pwm2", "Case fan", 80, 10},
      {SensorKind::Frequency, "freq1", "GPU core", 1.2e9, 3e8},
      {SensorKind::Intrusion, "intrusion0", "", 0, 0},
  };
  // Only the kinds past the block's are cleared, so calling this each round replaces them instead
  // of adding more, and the block's readings are kept.
  for (int i = kBlockKinds; i < kReadingKinds; ++i)
    readings.kinds[static_cast<std::size_t>(i)].clear();
  for (const Made& made : kMade) {
    HwmonInput input{made.kind, 0, "simulated", made.input, made.label, 0, "simulated"};
    // Every made reading follows the same sin(t/25), so they rise and fall together. The intrusion
    // entry, with base 0 and swing 0, stays 0.
    input.raw = static_cast<std::int64_t>(made.base + made.swing * std::sin(t / 25));
    if (made.kind == SensorKind::Duty) input.limits = {{"enable", 2}};
    readings.Of(made.kind).push_back(std::move(input));
  }
  // A counter that only grows: the first power's energy since the start.
  HwmonInput energy{SensorKind::Energy, 0, "simulated", "energy1", "CPU package", 0, "simulated"};
  // Grows at power1's base rate of 35e6 per second: at t=2 it is 70e6.
  energy.raw = static_cast<std::int64_t>(35e6 * t);
  readings.Of(SensorKind::Energy).push_back(std::move(energy));
}
