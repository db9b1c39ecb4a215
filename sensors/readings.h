#pragma once
// The readings model: every reading the machine has, of any kind and any
// count, each with its value in its kind's natural unit, and who it is
// (its chip, input, label and driver limits) where that is known. The
// extended answers work from it; the block is one way to fill it.
//
// Where only the block is there (Windows, or a monitor that publishes
// nothing beside it), the readings are the block's: the first min(count, 32)
// of each of its three kinds, at its hundredths. Where our monitor published
// its whole list with the block, the readings are that list, at the
// driver's precision; the block then holds the first 32 of each of its kinds
// that are awake.
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "platform/shared_memory.h"
#include "sensors/reading_kinds.h"
#include "sensors/sensor_snapshot.h"
#include "sensors/source_names.h"

struct ReadingValue {
  double value = 0;     // natural units; 0 while asleep
  bool asleep = false;  // its device sleeps: not read, no value
  bool operator==(const ReadingValue&) const = default;
};

struct Readings {
  std::array<std::vector<ReadingValue>, kReadingKinds> kinds;  // by ReadingKind, then index
  // Who each reading is, by the same kind and index; null when unknown (or
  // when what was published does not fit these readings).
  std::shared_ptr<const SourceNames> source;
  bool whole = false;  // our monitor's whole list, not the block's

  int Count(ReadingKind kind) const {
    return static_cast<int>(kinds[static_cast<int>(kind)].size());
  }
  const ReadingValue& At(ReadingKind kind, int index) const {
    return kinds[static_cast<int>(kind)][static_cast<std::size_t>(index)];
  }
  // The source entry of a reading, or null.
  const SourceName* SourceOf(ReadingKind kind, int index) const;
  bool SameValues(const Readings& other) const {
    return kinds == other.kinds && whole == other.whole;
  }
};

// The block's readings (a valid block), named by `published` where its
// first form names exactly them.
Readings ReadingsOfBlock(const SensorSnapshot& block);
// What one look found: our monitor's whole list where it published one with
// the block (and it agrees with the block's counts), else the block's.
// The names are parsed again only when they change.
// Between two refreshes every look finds the same text (the same object):
// it is worked out once.
Readings ReadingsOf(const SensorSnapshot& block, const platform::SharedText& published);
Readings ReadingsOf(const SensorSnapshot& block, const std::string& published);

// Where each of the block's slots of `kind` (one of its three) is in the
// readings: the readings' own order for the block's readings, the awake
// ones only for a whole list.
std::vector<int> BlockPositions(const Readings& readings, ReadingKind kind);
