/*
 * Turns one look at the sensors into a Readings: either the block's own entries, or the monitor's
 * whole published list when its awake counts agree with the block. The SharedText overload is the
 * entry point and falls to the string overload, which splits the text, gets names through NamesOf
 * and tries LastWholeList before the block's readings. Three function-local caches, each behind
 * its own mutex, keep the last names, the last whole list and the last result. Each cache is
 * checked and filled under its lock, but the parsing between runs unlocked, so two threads may
 * both do the work and the later store wins.
 */
#include "sensors/readings.h"

#include <cstring>
#include <mutex>

namespace {

std::int32_t Slot(const SensorSnapshot& block, int kind, int index) {
  // Read by value: the record is packed.
  return kind == 0 ? block.temps[index] : kind == 1 ? block.fans[index] : block.volts[index];
}

// Kind 0, 1 or 2 picks temperatures, fans or voltages; the stored count goes through EntriesToRead
// before any loop uses it as a bound.
int BlockCount(const SensorSnapshot& block, int kind) {
  return EntriesToRead(kind == 0 ? block.numTemps : kind == 1 ? block.numFans : block.numVolts);
}

// The names part of what was published, parsed; the last one is kept, as
// the names change only when the machine's sensors or limits do.
std::shared_ptr<const SourceNames> NamesOf(std::string_view text) {
  struct Parsed {
    std::mutex mutex;
    std::string text;
    std::shared_ptr<const SourceNames> names;
  };
  static Parsed* parsed = new Parsed;  // never destroyed: workers may use it until the end
  {
    std::lock_guard<std::mutex> hold(parsed->mutex);
    if (parsed->names != nullptr && parsed->text == text) return parsed->names;
  }
  // Parsed outside the lock; while the text stays the same, every call returns this same pointer,
  // which LastWholeList relies on when it compares names by pointer.
  auto names = std::make_shared<SourceNames>();
  ParseSourceNames(text, *names);  // anything malformed counts as none
  std::lock_guard<std::mutex> hold(parsed->mutex);
  parsed->text.assign(text);
  parsed->names = names;
  return names;
}

std::size_t Entries(const SourceNames& names) {
  std::size_t count = 0;
  for (const auto& kind : names.kinds) count += kind.size();
  return count;
}

// The whole list, or false when it does not fit the block beside it.
bool WholeList(const SensorSnapshot& block, std::shared_ptr<const SourceNames> names,
               std::string_view values_text, Readings& readings) {
  std::vector<PublishedValue> values;
  if (!ParsePublishedValues(values_text, Entries(*names), values)) return false;
  std::size_t next = 0;
  for (int kind = 0; kind < kReadingKinds; ++kind) {
    auto& list = readings.kinds[static_cast<std::size_t>(kind)];
    int awake = 0;
    for (std::size_t i = 0; i < names->kinds[static_cast<std::size_t>(kind)].size(); ++i) {
      // `next` walks the values in the same kind-then-index order as the names;
      // ParsePublishedValues has already checked that there is exactly one value per name, so it
      // never runs past the end.
      const PublishedValue& value = values[next++];
      list.push_back({value ? FromPublished(KindAt(kind), *value) : 0, !value.has_value()});
      awake += value.has_value();
    }
    // Three temperature names with values 45000, - and 38100 give 45.0, an asleep 0 and 38.1, and
    // need a block count of 2. On false, `readings` may be partly filled while whole stays false.
    if (kind < kBlockKinds && BlockCount(block, kind) != std::min(awake, kMaxSensorEntries)) {
      return false;
    }
  }
  readings.whole = true;
  readings.source = std::move(names);
  return true;
}

}  // namespace

const SourceName* Readings::SourceOf(ReadingKind kind, int index) const {
  if (source == nullptr || index < 0) return nullptr;
  const auto& list = source->kinds[static_cast<std::size_t>(kind)];
  return static_cast<std::size_t>(index) < list.size() ? &list[static_cast<std::size_t>(index)]
                                                       : nullptr;
}

Readings ReadingsOfBlock(const SensorSnapshot& block) {
  Readings readings;
  for (int kind = 0; kind < kBlockKinds; ++kind) {
    // A stored temperature of 4562 reads as 45.62, and a fan's 1234 stays 1234.
    const double divisor = kind == 1 ? 1.0 : 100.0;  // hundredths, but whole rpm
    for (int i = 0; i < BlockCount(block, kind); ++i) {
      readings.kinds[static_cast<std::size_t>(kind)].push_back(
          {static_cast<double>(Slot(block, kind, i)) / divisor, false});
    }
  }
  return readings;
}

namespace {

// The whole list of the last values text read, kept: between two refreshes
// every look finds the same text, and parses nothing.
bool LastWholeList(const SensorSnapshot& block, const std::shared_ptr<const SourceNames>& names,
                   std::string_view values, Readings& readings) {
  struct Parsed {
    std::mutex mutex;
    std::shared_ptr<const SourceNames> names;
    std::string values;
    std::array<int, kBlockKinds> counts{};
    Readings readings;
  };
  static Parsed* parsed = new Parsed;  // never destroyed: workers may use it until the end
  // The counts are part of the key because WholeList's check against the block depends on them
  // even when the text is unchanged.
  const std::array<int, kBlockKinds> counts = {BlockCount(block, 0), BlockCount(block, 1),
                                               BlockCount(block, 2)};
  {
    std::lock_guard<std::mutex> hold(parsed->mutex);
    // `names` compares by pointer, so this hits only while NamesOf keeps returning the same parsed
    // object.
    if (parsed->names == names && parsed->counts == counts && parsed->values == values) {
      readings = parsed->readings;
      return true;
    }
  }
  if (!WholeList(block, names, values, readings)) return false;
  std::lock_guard<std::mutex> hold(parsed->mutex);
  parsed->names = names;
  parsed->values.assign(values);
  parsed->counts = counts;
  parsed->readings = readings;
  return true;
}

}  // namespace

Readings ReadingsOf(const SensorSnapshot& block, const platform::SharedText& published) {
  struct Made {
    std::mutex mutex;
    platform::SharedText published;
    SensorSnapshot block{};
    Readings readings;
  };
  static Made* made = new Made;  // never destroyed: workers may use it until the end
  {
    std::lock_guard<std::mutex> hold(made->mutex);
    if (made->published == published && std::memcmp(&made->block, &block, sizeof block) == 0) {
      return made->readings;
    }
  }
  Readings readings = ReadingsOf(block, *published);
  std::lock_guard<std::mutex> hold(made->mutex);
  made->published = published;
  std::memcpy(&made->block, &block, sizeof block);
  made->readings = readings;
  return readings;
}

Readings ReadingsOf(const SensorSnapshot& block, const std::string& published) {
  if (published.empty()) return ReadingsOfBlock(block);
  const PublishedParts parts = SplitPublished(published);
  std::shared_ptr<const SourceNames> names = NamesOf(parts.names);
  if (names->whole) {
    Readings whole;
    if (LastWholeList(block, names, parts.values, whole)) return whole;
    // A whole list that does not fit the block is dropped with its names, and the block's values
    // stand with no source.
    names = nullptr;
  }
  Readings readings = ReadingsOfBlock(block);
  bool fits = names != nullptr;
  // First-form names, or the empty set NamesOf gives for malformed text, are attached only when
  // each of the three kinds has exactly as many names as the block has entries.
  for (int kind = 0; fits && kind < kBlockKinds; ++kind) {
    fits = names->kinds[static_cast<std::size_t>(kind)].size() ==
           static_cast<std::size_t>(BlockCount(block, kind));
  }
  if (fits) readings.source = std::move(names);
  return readings;
}

std::vector<int> BlockPositions(const Readings& readings, ReadingKind kind) {
  std::vector<int> positions;
  const auto& list = readings.kinds[static_cast<std::size_t>(kind)];
  // Asleep entries take no block slot: awake, asleep, awake gives {0, 2}. Block readings are never
  // asleep, so they give 0 to n-1; either way there are at most kMaxSensorEntries positions.
  for (std::size_t i = 0; i < list.size() && positions.size() < kMaxSensorEntries; ++i) {
    if (!list[i].asleep) positions.push_back(static_cast<int>(i));
  }
  return positions;
}
