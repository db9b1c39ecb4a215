/*
 * Builds a status for each reading from the readings and their limits. DriverLimitsFrom turns each
 * source entry's driver attributes into limits, a hysteresis and an alarm flag.
 * StatusTracker::Update merges those with the user's section limits, checks the result, and moves
 * the state of each shown reading with limits::NextState. The tracker keeps the last state of
 * every reading in states_ and counts each change in state_changes_, both under mutex_, so a
 * sleeping reading keeps its state. Notes from checking and the section's errors are each passed
 * out only once, and no more are added after kMaxNotes.
 */
#include "agent/reading_status.h"

#include <array>
#include <string>

namespace {

// "temperature 3": how a note names a reading.
std::wstring ReadingWhat(int kind, int index) {
  const char* word = InfoOf(KindAt(kind)).word;
  // The index is shown counting from 1, so reading 0 of a kind ends in " 1".
  return std::wstring(word, word + std::char_traits<char>::length(word)) + L" " +
         std::to_wstring(index + 1);
}

// One driver attribute into `limits` or `alarm`; others are left alone.
void TakeAttribute(const std::string& name, double value, limits::ReadingLimits& limits,
                   std::optional<bool>& alarm) {
  if (name == "fault" || name.ends_with("alarm")) {
    // Alarms accumulate: once any alarm or fault attribute is non-zero, later zero values keep it
    // true.
    alarm = alarm.value_or(false) || value != 0;
  } else if (name == "max" || (name == "cap" && !limits.high_warning)) {
    limits.high_warning = value;
  } else if (name == "crit") {
    limits.high_critical = value;
  } else if (name == "min") {
    limits.low_warning = value;
  } else if (name == "lcrit") {
    limits.low_critical = value;
  }
}

}  // namespace

const ReadingStatus* ReadingStatuses::Of(int kind, int index) const {
  // A kind or index out of range gives null.
  if (kind < 0 || kind >= kReadingKinds || index < 0) return nullptr;
  const auto& list = kinds[static_cast<std::size_t>(kind)];
  return static_cast<std::size_t>(index) < list.size() ? &list[static_cast<std::size_t>(index)]
                                                       : nullptr;
}

DriverLimits DriverLimitsFrom(const SourceNames& source) {
  DriverLimits driver;
  for (std::size_t kind = 0; kind < source.kinds.size(); ++kind) {
    const auto& entries = source.kinds[kind];
    driver.limits[kind].resize(entries.size());
    driver.alarms[kind].resize(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
      limits::ReadingLimits& limits = driver.limits[kind][i];
      std::optional<double> hysteresis_at;
      // A power's max wins over its cap, whichever the driver lists first.
      for (const auto& [name, value] : entries[i].limits) {
        if (name == "max") limits.high_warning = value;
      }
      for (const auto& [name, value] : entries[i].limits) {
        if (name == "crit_hyst") hysteresis_at = value;
        TakeAttribute(name, value, limits, driver.alarms[kind][i]);
      }
      // The driver's crit_hyst is where the critical state clears.
      if (hysteresis_at && limits.high_critical) {
        // For example, crit 90 and crit_hyst 85 give a hysteresis of 5.
        limits.hysteresis = *limits.high_critical - *hysteresis_at;
      }
    }
  }
  return driver;
}

ReadingStatuses StatusTracker::Update(const Readings& readings, const LimitsSection& yours,
                                      const DriverLimits* driver,
                                      std::vector<std::wstring>& notes) {
  ReadingStatuses statuses;
  std::vector<std::wstring> found;
  std::lock_guard<std::mutex> hold(mutex_);
  for (int kind = 0; kind < kReadingKinds; ++kind) {
    const auto k = static_cast<std::size_t>(kind);
    const int count = readings.Count(KindAt(kind));
    statuses.kinds[k].resize(static_cast<std::size_t>(count));
    // states_ only grows, so a reading that disappears and comes back keeps its last state.
    if (states_[k].size() < static_cast<std::size_t>(count)) states_[k].resize(count);
    for (int i = 0; i < count; ++i) {
      const auto at = static_cast<std::size_t>(i);
      ReadingStatus& status = statuses.kinds[k][at];
      limits::ReadingLimits merged = yours.Of(kind, i);
      if (driver != nullptr && at < driver->limits[k].size()) {
        merged = limits::Merged(driver->limits[k][at], merged);
        // Driver limits and the driver's alarm apply only to readings the driver listed.
        status.alarm = driver->alarms[k][at];
      }
      const ReadingValue& reading = readings.At(KindAt(kind), i);
      const bool intrusion = KindAt(kind) == ReadingKind::Intrusion;
      // An awake intrusion reading sets the alarm from its value and replaces any driver flag; an
      // asleep one keeps the driver's flag.
      if (intrusion && !reading.asleep) status.alarm = reading.value != 0;
      // Most readings have no limits: their name for a note is not made.
      const bool unlimited = merged.Empty() && !merged.hysteresis;
      status.limits = unlimited ? merged
                                : limits::Checked(static_cast<limits::Kind>(kind), merged,
                                                  ReadingWhat(kind, i), found);
      if (!status.Shown()) {
        // A reading that is not shown is set to Ok, so it starts from Ok if it gets limits later.
        SetState(kind, i, limits::State::Ok);
        continue;
      }
      statuses.any = true;
      if (reading.asleep) {
        // An asleep reading reports its kept state, which is not advanced.
        status.state = states_[k][at];
        continue;
      }
      status.state = limits::NextState(static_cast<limits::Kind>(kind), states_[k][at],
                                       reading.value, status.limits, status.alarm.value_or(false));
      SetState(kind, i, status.state);
    }
  }
  statuses.state_changes = state_changes_;
  found.insert(found.end(), yours.errors.begin(), yours.errors.end());
  for (std::wstring& note : found) {
    // A note is passed out only the first time it is seen, and no new note is added once noted_
    // holds kMaxNotes.
    if (noted_.size() >= kMaxNotes || !noted_.insert(note).second) continue;
    notes.push_back(std::move(note));
  }
  return statuses;
}

std::uint64_t StatusTracker::StateChanges() {
  std::lock_guard<std::mutex> hold(mutex_);
  return state_changes_;
}

void StatusTracker::SetState(int kind, int index, limits::State state) {
  // A change is counted only when the stored state differs; the only caller, Update, holds mutex_.
  limits::State& kept = states_[static_cast<std::size_t>(kind)][static_cast<std::size_t>(index)];
  if (kept == state) return;
  kept = state;
  ++state_changes_;
}
