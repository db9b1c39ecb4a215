#pragma once
// ReadingHistory: the readings of the last minutes or hours, one sample per
// call of Record (the sampler calls it once a second). One ring of
// timestamps, and a ring of values per reading that has had a value since
// the start, so memory follows the readings that exist. A sample without
// readings (the block missing or invalid) is a gap: its timestamp is kept
// and every value is absent, never zero. A reading that is no longer there,
// or asleep, is absent too. Values are kept as 32-bit integers in each
// kind's history unit (sensors/reading_kinds.h). At most
// kMaxHistoryValues values are kept in all: past that, readings beyond the
// first that fit are not kept.
//
// Thread safety: every member may be called from any thread; Record and the
// copies take one mutex, held for the copy only.
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "sensors/readings.h"

// The most values the rings hold (samples kept times readings): 256 MiB.
inline constexpr std::size_t kMaxHistoryValues = 64u * 1024 * 1024;
// An absent value: a gap, or a reading that was not there then.
inline constexpr std::int32_t kNoValue = std::numeric_limits<std::int32_t>::min();

// The lowest and highest stored value seen; `any` is false until there is one.
struct Extremes {
  bool any = false;
  std::int32_t min = 0, max = 0;
  void Add(std::int32_t value) {
    if (!any || value < min) min = value;
    if (!any || value > max) max = value;
    any = true;
  }
  bool operator==(const Extremes&) const = default;
};

// Each reading's extremes, by kind (ReadingKind) and position.
using ReadingExtremes = std::array<std::vector<Extremes>, kReadingKinds>;

// One reading's part of a copy.
struct SeriesCopy {
  int kind = 0;   // ReadingKind
  int index = 0;  // 0-based position among the readings of its kind
  Extremes since_start, window;
  std::vector<std::int32_t> values;  // stored units, one per timestamp; kNoValue where absent
};

struct HistoryCopy {
  std::vector<std::int64_t> timestamps;  // Unix milliseconds, oldest first, strictly rising
  std::vector<SeriesCopy> series;        // readings with a value in the window, by kind and index
  bool more = false;                     // later samples were left for the next copy
};

// Values (samples times readings) a copy holds at most: an hour of twelve
// readings, or fewer samples of more. What a client may ask of one answer
// stays a few hundred KiB, however long the history and however many
// readings; it asks on from the last timestamp for the rest.
inline constexpr std::size_t kMaxValuesPerCopy = 3600 * 12;

class ReadingHistory {
 public:
  // Keeps the last `capacity` samples (at least 1).
  explicit ReadingHistory(std::size_t capacity);
  ReadingHistory(const ReadingHistory&) = delete;
  ReadingHistory& operator=(const ReadingHistory&) = delete;
  ~ReadingHistory();

  // One sample taken at `unix_ms`: `readings`, or null for a gap. A time at or before the last
  // sample's (a clock set back) is recorded one millisecond after it, so that timestamps always
  // rise and "the samples after T" stays well defined.
  void Record(std::int64_t unix_ms, const Readings* readings);
  // For tests: fills the whole ring with `readings` at `interval_ms` steps
  // up to `unix_ms`, at once, so that no copy sees it half filled.
  void FillUpTo(std::int64_t unix_ms, std::int64_t interval_ms, const Readings& readings);

  // The samples after `after_ms` (every sample without it), oldest first,
  // as many as fit `max_values` (at least one sample); `more` says when
  // later ones were left out. Each reading with a value anywhere in the
  // window is listed, whether or not the samples asked for hold one, so that
  // a client adding them up keeps its list.
  HistoryCopy Since(std::optional<std::int64_t> after_ms,
                    std::size_t max_values = kMaxValuesPerCopy) const;

  // Each reading's extremes since the start.
  ReadingExtremes ExtremesSinceStart() const;
  // The same, made once per sample and shared by every answer until the next.
  std::shared_ptr<const ReadingExtremes> SharedExtremesSinceStart() const;
  // Whether readings were left out for the bound on values (said once).
  bool LeftOut() const;

  std::size_t capacity() const { return capacity_; }
  std::size_t size() const;
  // Bytes the rings may hold once full: what the memory bound is made of.
  std::size_t ReservedBytes() const;

 private:
  struct Series;
  std::size_t Physical(std::size_t logical) const;                    // requires the mutex
  void RecordLocked(std::int64_t unix_ms, const Readings* readings);  // requires the mutex
  void Evict(std::size_t position);                                   // requires the mutex
  void Store(std::size_t position, bool appended, const Readings* readings);
  ReadingExtremes ExtremesLocked() const;  // requires the mutex
  void StoreValue(std::unique_ptr<Series>& series, std::size_t position, bool appended,
                  std::int32_t value);

  const std::size_t capacity_;
  const std::size_t max_series_;  // kMaxHistoryValues / capacity_
  mutable std::mutex mutex_;
  std::vector<std::int64_t> times_;  // physical order; the oldest at oldest_ once full
  std::size_t oldest_ = 0;
  std::size_t series_count_ = 0;
  bool left_out_ = false;
  mutable std::shared_ptr<const ReadingExtremes> shared_extremes_;  // null: made at the next ask
  std::array<std::vector<std::unique_ptr<Series>>, kReadingKinds> slots_;
};

// A reading's value in the history's units, or kNoValue when it is not
// there or asleep.
std::int32_t StoredValue(const Readings& readings, int kind, int index);
