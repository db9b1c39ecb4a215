/*
 * Keeps a ring of samples, one timestamp each in times_, and per reading kind and index a Series
 * whose values share the timestamps' positions. Each series also carries its extremes since start
 * and its extremes over the values still in the ring. Record and FillUpTo write under the mutex,
 * evicting the oldest position once the ring is full. Since copies the samples after a time, and
 * the extremes since start are handed out as one shared copy until the next record. The number of
 * series is capped by kMaxHistoryValues over the capacity.
 */
#include "history/reading_history.h"

#include <algorithm>
#include <deque>

struct ReadingHistory::Series {
  std::vector<std::int32_t> values;  // the same physical order as times_
  Extremes since_start, window;
  std::size_t window_count = 0;  // values present in the window
  // The window's extremes, kept as a sample comes and goes at the same cost
  // whatever the window: the positions of the values that may still become
  // its lowest (rising, oldest first) and its highest (falling). Each holds
  // a few positions for a reading that wavers, at most the window's for one
  // that only rises or only falls.
  std::deque<std::uint32_t> lows, highs;

  // Later values drop any older one they beat or equal: lows holding the values 3 and 4, then 2
  // arriving, leaves only 2's position, which becomes the window's lowest.
  void Add(std::size_t position, std::int32_t value) {
    while (!lows.empty() && values[lows.back()] >= value) lows.pop_back();
    while (!highs.empty() && values[highs.back()] <= value) highs.pop_back();
    lows.push_back(static_cast<std::uint32_t>(position));
    highs.push_back(static_cast<std::uint32_t>(position));
    ++window_count;
    WindowFromFronts();
  }
  // A leaving position sits at a front only if it was still a candidate; otherwise a later value
  // had already dropped it.
  void Remove(std::size_t position) {
    if (!lows.empty() && lows.front() == position) lows.pop_front();
    if (!highs.empty() && highs.front() == position) highs.pop_front();
    --window_count;
    WindowFromFronts();
  }
  void WindowFromFronts() {
    window = Extremes{};
    if (lows.empty()) return;
    window = {true, values[lows.front()], values[highs.front()]};
  }
};

// A reading out of range, or asleep, is stored as kNoValue.
std::int32_t StoredValue(const Readings& readings, int kind, int index) {
  const ReadingKind k = KindAt(kind);
  if (kind < 0 || kind >= kReadingKinds || index < 0 || index >= readings.Count(k)) return kNoValue;
  const ReadingValue& reading = readings.At(k, index);
  return reading.asleep ? kNoValue : ToHistoryUnits(k, reading.value);
}

// The series cap is the values budget over the capacity, at least 1.
ReadingHistory::ReadingHistory(std::size_t capacity)
    : capacity_(std::max<std::size_t>(capacity, 1)),
      max_series_(std::max<std::size_t>(1, kMaxHistoryValues / capacity_)) {
  times_.reserve(capacity_);
}

ReadingHistory::~ReadingHistory() = default;

// Logical 0 is the oldest sample: with 4 samples and oldest_ 3, logical 2 is position 1. Needs at
// least one sample.
std::size_t ReadingHistory::Physical(std::size_t logical) const {
  return (oldest_ + logical) % times_.size();
}

std::size_t ReadingHistory::size() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return times_.size();
}

std::size_t ReadingHistory::ReservedBytes() const {
  std::lock_guard<std::mutex> hold(mutex_);
  // Counts every present series at the ring's full capacity, not just the samples so far.
  return capacity_ * (sizeof(std::int64_t) + series_count_ * sizeof(std::int32_t));
}

bool ReadingHistory::LeftOut() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return left_out_;
}

void ReadingHistory::Record(std::int64_t unix_ms, const Readings* readings) {
  std::lock_guard<std::mutex> hold(mutex_);
  RecordLocked(unix_ms, readings);
}

void ReadingHistory::FillUpTo(std::int64_t unix_ms, std::int64_t interval_ms,
                              const Readings& readings) {
  std::lock_guard<std::mutex> hold(mutex_);
  // Capacity 3 at 10000 ms with 1000 ms steps records 8000, 9000 and 10000, oldest first.
  for (std::size_t back = capacity_; back > 0; --back) {
    RecordLocked(unix_ms - static_cast<std::int64_t>(back - 1) * interval_ms, &readings);
  }
}

void ReadingHistory::RecordLocked(std::int64_t unix_ms, const Readings* readings) {
  // Any record makes the shared extremes stale, so the next request builds them again.
  shared_extremes_ = nullptr;
  // Timestamps must rise for the search in Since: after 5000, a time of 4000 is stored as 5001.
  if (!times_.empty()) unix_ms = std::max(unix_ms, times_[Physical(times_.size() - 1)] + 1);
  if (times_.size() < capacity_) {
    times_.push_back(unix_ms);
    Store(times_.size() - 1, true, readings);
    return;
  }
  const std::size_t position = oldest_;
  // The leaving value goes out of the window's deques while values still holds it at this
  // position.
  Evict(position);
  times_[position] = unix_ms;
  oldest_ = (oldest_ + 1) % capacity_;
  Store(position, false, readings);
}

void ReadingHistory::Evict(std::size_t position) {
  for (auto& kind : slots_) {
    for (auto& series : kind) {
      // A series made after this position was written holds kNoValue there and was never counted.
      if (series != nullptr && series->values[position] != kNoValue) series->Remove(position);
    }
  }
}

// Lists grow to the largest count seen and never shrink; every present series gets a value at each
// sample, kNoValue when missing, so its values stay the length of times_.
void ReadingHistory::Store(std::size_t position, bool appended, const Readings* readings) {
  for (int kind = 0; kind < kReadingKinds; ++kind) {
    auto& list = slots_[static_cast<std::size_t>(kind)];
    const int count = readings != nullptr ? readings->Count(KindAt(kind)) : 0;
    if (list.size() < static_cast<std::size_t>(count)) list.resize(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < list.size(); ++i) {
      const std::int32_t value =
          readings != nullptr ? StoredValue(*readings, kind, static_cast<int>(i)) : kNoValue;
      StoreValue(list[i], position, appended, value);
    }
  }
}

void ReadingHistory::StoreValue(std::unique_ptr<Series>& series, std::size_t position,
                                bool appended, std::int32_t value) {
  if (series == nullptr) {
    if (value == kNoValue) return;
    // Past the cap a new reading is not kept at all, and LeftOut reports it.
    if (series_count_ >= max_series_) {
      left_out_ = true;
      return;
    }
    // Made when the reading first has a value: earlier samples are absent.
    ++series_count_;
    series = std::make_unique<Series>();
    series->values.reserve(capacity_);
    // The samples before this one are absent for the new series.
    series->values.assign(times_.size(), kNoValue);
    series->values[position] = value;
  } else if (appended) {
    series->values.push_back(value);
  } else {
    series->values[position] = value;
  }
  // kNoValue enters neither extremes, and window_count counts only present values.
  if (value != kNoValue) {
    series->since_start.Add(value);
    series->Add(position, value);
  }
}

HistoryCopy ReadingHistory::Since(std::optional<std::int64_t> after_ms,
                                  std::size_t max_values) const {
  std::lock_guard<std::mutex> hold(mutex_);
  HistoryCopy copy;
  const std::size_t count = times_.size();
  // Timestamps rise, so the first sample after `after_ms` is found by halving.
  std::size_t first = 0;
  if (after_ms.has_value()) {
    std::size_t low = 0, high = count;
    while (low < high) {
      const std::size_t middle = low + (high - low) / 2;
      if (times_[Physical(middle)] <= *after_ms) {
        low = middle + 1;
      } else {
        high = middle;
      }
    }
    first = low;
  }
  std::size_t listed = 0;
  for (const auto& kind : slots_) {
    // Only series with a value in the ring are listed and copied.
    for (const auto& series : kind) listed += series != nullptr && series->window_count != 0;
  }
  // The value budget is shared among the listed series: 3000 values over 3 series gives 1000
  // samples, the oldest after after_ms first, with `more` set when some are left.
  const std::size_t fit = std::max<std::size_t>(1, max_values / std::max<std::size_t>(1, listed));
  const std::size_t end = count - first > fit ? first + fit : count;
  copy.more = end < count;
  copy.timestamps.reserve(end - first);
  for (std::size_t i = first; i < end; ++i) copy.timestamps.push_back(times_[Physical(i)]);
  for (int kind = 0; kind < kReadingKinds; ++kind) {
    const auto& list = slots_[static_cast<std::size_t>(kind)];
    for (std::size_t index = 0; index < list.size(); ++index) {
      const auto& series = list[index];
      if (series == nullptr || series->window_count == 0) continue;
      SeriesCopy& out = copy.series.emplace_back();
      out.kind = kind;
      out.index = static_cast<int>(index);
      out.since_start = series->since_start;
      out.window = series->window;
      out.values.reserve(end - first);
      for (std::size_t i = first; i < end; ++i) out.values.push_back(series->values[Physical(i)]);
    }
  }
  return copy;
}

ReadingExtremes ReadingHistory::ExtremesSinceStart() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return ExtremesLocked();
}

// One copy is made after each record and shared by every answer until the next.
std::shared_ptr<const ReadingExtremes> ReadingHistory::SharedExtremesSinceStart() const {
  std::lock_guard<std::mutex> hold(mutex_);
  if (shared_extremes_ == nullptr) {
    shared_extremes_ = std::make_shared<const ReadingExtremes>(ExtremesLocked());
  }
  return shared_extremes_;
}

ReadingExtremes ReadingHistory::ExtremesLocked() const {
  ReadingExtremes extremes;
  for (std::size_t kind = 0; kind < slots_.size(); ++kind) {
    extremes[kind].resize(slots_[kind].size());
    for (std::size_t i = 0; i < slots_[kind].size(); ++i) {
      if (slots_[kind][i] != nullptr) extremes[kind][i] = slots_[kind][i]->since_start;
    }
  }
  return extremes;
}
