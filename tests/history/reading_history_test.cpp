/*
 * Tests a fixed-capacity ring of timestamped readings. Block builds a Readings, and Record stores
 * one block per timestamp, or a gap when handed nullptr. Since copies out the samples after a time
 * as a HistoryCopy: one timestamp list, plus per series its values and its extremes since the
 * start and over the window. Find picks one series out of such a copy. The tests cover wraparound,
 * the Since cut-off, gaps, series that appear and leave, clock steps back, bytes reserved per slot
 * and the bound on kept values.
 */
#include "history/reading_history.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Readings with `temps` temperatures (as the history keeps them:
// thousandths of a degree) and `fans` fans (rpm).
Readings Block(std::vector<std::int32_t> temps, std::vector<std::int32_t> fans = {}) {
  Readings r;
  // Dividing by 1000.0 turns thousandths into degrees, and the history turns them back, so 4000
  // goes in as 4.0 and comes out as 4000; the false flag marks a present reading, as the last test
  // shows true makes it absent.
  for (std::int32_t t : temps) r.kinds[0].push_back({t / 1000.0, false});
  for (std::int32_t f : fans) r.kinds[1].push_back({static_cast<double>(f), false});
  return r;
}

// The pointer points into `copy`, so it stays valid only while that copy lives; nullptr when no
// series has this kind and index.
const SeriesCopy* Find(const HistoryCopy& copy, int kind, int index) {
  for (const SeriesCopy& series : copy.series) {
    if (series.kind == kind && series.index == index) return &series;
  }
  return nullptr;
}

TEST(ReadingHistory, WrapsAroundKeepingTheNewestInOrder) {
  // Seven samples of 100..700 at 1000..7000 in three slots overwrite the oldest four, and
  // Since(nullopt) returns what is left, oldest first.
  ReadingHistory history(3);
  for (int second = 1; second <= 7; ++second) {
    Readings block = Block({second * 100});
    history.Record(second * 1000, &block);
  }
  HistoryCopy copy = history.Since(std::nullopt);
  EXPECT_EQ(copy.timestamps, (std::vector<std::int64_t>{5000, 6000, 7000}));
  ASSERT_EQ(copy.series.size(), 1u);
  EXPECT_EQ(copy.series[0].values, (std::vector<std::int32_t>{500, 600, 700}));
  EXPECT_EQ(history.size(), 3u);
}

TEST(ReadingHistory, SinceTakesOnlyLaterSamples) {
  ReadingHistory history(4);
  // Each case shows Since is strictly after its time: 3000 drops the sample at 3000, and 6000
  // leaves nothing.
  for (int second = 1; second <= 6; ++second) {  // keeps 3000..6000
    Readings block = Block({second});
    history.Record(second * 1000, &block);
  }
  const struct {
    std::optional<std::int64_t> since;
    std::vector<std::int64_t> times;
  } cases[] = {
      {std::nullopt, {3000, 4000, 5000, 6000}},
      {0, {3000, 4000, 5000, 6000}},     // older than the oldest kept
      {2999, {3000, 4000, 5000, 6000}},  // just before the oldest
      {3000, {4000, 5000, 6000}},        // at the oldest
      {4500, {5000, 6000}},              // between two samples
      {5999, {6000}},                    // just before the newest
      {6000, {}},                        // at the newest
      {99999, {}},                       // beyond it
  };
  for (const auto& c : cases) {
    HistoryCopy copy = history.Since(c.since);
    EXPECT_EQ(copy.timestamps, c.times) << (c.since ? *c.since : -1);
    ASSERT_EQ(copy.series.size(), 1u);
    // Every series carries exactly one value per returned timestamp.
    EXPECT_EQ(copy.series[0].values.size(), c.times.size());
  }
}

TEST(ReadingHistory, GapsAreAbsentValuesNeverZeros) {
  ReadingHistory history(10);
  Readings block = Block({4000}, {900});
  history.Record(1000, &block);
  // A null block still takes a slot and a timestamp, and each series holds kNoValue there; the
  // since-start minimum stays 4000 rather than taking that gap.
  history.Record(2000, nullptr);  // the block was missing
  history.Record(3000, &block);
  HistoryCopy copy = history.Since(std::nullopt);
  EXPECT_EQ(copy.timestamps.size(), 3u);
  ASSERT_NE(Find(copy, 0, 0), nullptr);
  EXPECT_EQ(Find(copy, 0, 0)->values, (std::vector<std::int32_t>{4000, kNoValue, 4000}));
  EXPECT_EQ(Find(copy, 1, 0)->values, (std::vector<std::int32_t>{900, kNoValue, 900}));
  EXPECT_EQ(Find(copy, 0, 0)->since_start.min, 4000);
}

TEST(ReadingHistory, ChangingCountsAddAndDropReadings) {
  ReadingHistory history(10);
  Readings one = Block({100}), three = Block({100, 200, 300}), two = Block({100, 200});
  history.Record(1000, &one);
  history.Record(2000, &three);
  history.Record(3000, &two);
  HistoryCopy copy = history.Since(std::nullopt);
  // Three series, because index 2 is still held by the second sample although the third lacks it.
  ASSERT_EQ(copy.series.size(), 3u);
  EXPECT_EQ(Find(copy, 0, 1)->values, (std::vector<std::int32_t>{kNoValue, 200, 200}));
  EXPECT_EQ(Find(copy, 0, 2)->values, (std::vector<std::int32_t>{kNoValue, 300, kNoValue}));
  // No cap of 32: the 40th temperature is kept as the first is.
  Readings many = Block(std::vector<std::int32_t>(40, 5));
  history.Record(4000, &many);
  EXPECT_NE(Find(history.Since(std::nullopt), 0, 39), nullptr);
}

TEST(ReadingHistory, AReadingThatLeftTheWindowIsNoLongerListed) {
  ReadingHistory history(2);
  Readings two = Block({100, 200}), one = Block({100});
  history.Record(1000, &two);
  history.Record(2000, &one);
  // Since(3000) returns no timestamps here, yet index 1 is listed: listing follows what the window
  // holds, not the cut-off.
  EXPECT_NE(Find(history.Since(3000), 0, 1), nullptr) << "listed while the window holds it";
  history.Record(3000, &one);
  // With two slots, the samples at 2000 and 3000 remain and neither has index 1.
  EXPECT_EQ(Find(history.Since(std::nullopt), 0, 1), nullptr);
  // Its extremes since the start are kept all the same.
  EXPECT_TRUE(history.ExtremesSinceStart()[0].at(1).any);
  EXPECT_EQ(history.ExtremesSinceStart()[0].at(1).max, 200);
}

TEST(ReadingHistory, ExtremesSinceStartAndOverTheWindow) {
  ReadingHistory history(3);
  const std::int32_t values[] = {500, 100, 300, 200, 400, 250};
  std::int64_t time = 0;
  for (std::int32_t value : values) {
    Readings block = Block({value});
    history.Record(time += 1000, &block);
  }
  // The window holds 200, 400, 250: 500 and 100 have left it.
  const SeriesCopy series = history.Since(std::nullopt).series.at(0);
  EXPECT_EQ(series.since_start.min, 100);
  EXPECT_EQ(series.since_start.max, 500);
  EXPECT_EQ(series.window.min, 200);
  EXPECT_EQ(series.window.max, 400);
  // Two gaps push 200 and 400 out, leaving 250 and two absent values, so min and max are both 250.
  history.Record(time += 1000, nullptr);
  history.Record(time += 1000, nullptr);
  const SeriesCopy last = history.Since(std::nullopt).series.at(0);
  EXPECT_EQ(last.window.min, 250);
  EXPECT_EQ(last.window.max, 250);
}

// Rising, falling, repeated and absent values through a small window: the
// kept extremes match a scan of the window after every sample.
TEST(ReadingHistory, WindowExtremesMatchAScanAfterEverySample) {
  constexpr std::size_t kWindow = 7;
  ReadingHistory history(kWindow);
  std::vector<std::int32_t> seen;
  std::uint32_t seed = 12345;
  for (int i = 0; i < 300; ++i) {
    // A linear congruential step, so every run sees the same noise.
    seed = seed * 1103515245u + 12345u;
    const int phase = (i / 40) % 3;  // a rise, a fall, then noise with gaps
    const std::int32_t value = phase == 0   ? i
                               : phase == 1 ? -i
                                            : static_cast<std::int32_t>(seed >> 28) - 4;
    const bool gap = phase == 2 && value == 0;
    const Readings block = Block({value});
    history.Record(i * 1000 + 1000, gap ? nullptr : &block);
    seen.push_back(gap ? kNoValue : value);
    Extremes expected;
    // The reference scans the last kWindow entries of `seen`, skipping gaps.
    for (std::size_t k = seen.size() > kWindow ? seen.size() - kWindow : 0; k < seen.size(); ++k) {
      if (seen[k] != kNoValue) expected.Add(seen[k]);
    }
    const HistoryCopy copy = history.Since(std::nullopt);
    const SeriesCopy* series = Find(copy, 0, 0);
    // A window holding only gaps must drop the series from the copy.
    ASSERT_EQ(series != nullptr, expected.any) << i;
    if (series != nullptr) {
      ASSERT_EQ(series->window, expected) << i;
    }
  }
}

TEST(ReadingHistory, TimestampsAlwaysRiseWhenTheClockGoesBack) {
  ReadingHistory history(5);
  Readings block = Block({1});
  history.Record(5000, &block);
  // A time not after the last is recorded one past it: 4000 becomes 5001, and the following 5001
  // becomes 5002.
  history.Record(4000, &block);  // the clock was set back
  history.Record(5001, &block);
  EXPECT_EQ(history.Since(std::nullopt).timestamps, (std::vector<std::int64_t>{5000, 5001, 5002}));
  EXPECT_EQ(history.Since(5000).timestamps.size(), 2u);
}

TEST(ReadingHistory, MemoryFollowsTheReadingsThatExist) {
  ReadingHistory none(3600);
  // 8 bytes per slot for the timestamp when no series exists.
  EXPECT_EQ(none.ReservedBytes(), 3600u * 8);
  ReadingHistory few(3600);
  Readings block = Block({1, 2, 3}, {4});
  few.Record(1000, &block);
  // Three temperatures and one fan add 4 bytes each per slot: 3600 × 24.
  EXPECT_EQ(few.ReservedBytes(), 3600u * (8 + 4 * 4));
  // Every slot of the block's kinds, a day kept.
  ReadingHistory full(86400);
  Readings all = Block(std::vector<std::int32_t>(32, 1), std::vector<std::int32_t>(32, 1));
  all.kinds[2].assign(32, {1, false});
  full.Record(1000, &all);
  // 96 series over 86400 slots: 86400 × 392 = 33,868,800 bytes, under 34 MiB.
  EXPECT_EQ(full.ReservedBytes(), 86400u * (8 + 96 * 4));
  EXPECT_LT(full.ReservedBytes(), 34u * 1024 * 1024);
}

TEST(ReadingHistory, ReadingsPastTheBoundOnValuesAreNotKept) {
  ReadingHistory day(86400);
  // `fit` is how many series fit kMaxHistoryValues at 86400 slots; ten more are offered, and
  // LeftOut reports that some were not kept.
  const std::size_t fit = kMaxHistoryValues / 86400;
  Readings many = Block(std::vector<std::int32_t>(fit + 10, 1));
  day.Record(1000, &many);
  EXPECT_TRUE(day.LeftOut());
  EXPECT_EQ(day.Since(std::nullopt).series.size(), fit);
  EXPECT_LE(day.ReservedBytes(), 86400u * 8 + kMaxHistoryValues * 4);
}

TEST(ReadingHistory, TheOneValueThatLooksLikeAGapIsKeptAsAValue) {
  ReadingHistory history(2);
  Readings block = Block({kNoValue});
  block.kinds[0].push_back({0, true});  // asleep: absent
  history.Record(1000, &block);
  ASSERT_EQ(history.Since(std::nullopt).series.size(), 1u);
  // A real reading equal to kNoValue is stored one above it to stay distinct from a gap, and the
  // absent second reading makes no series.
  EXPECT_EQ(history.Since(std::nullopt).series[0].values[0], kNoValue + 1);
}

}  // namespace
