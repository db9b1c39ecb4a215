#pragma once
// One look at the monitor's block, as a request or the history's sampler
// takes it, and the readings' names made from it.
#include <memory>
#include <string>
#include <vector>

#include "agent/sensor_names.h"
#include "foundation/format.h"
#include "sensors/readings.h"
#include "sensors/sensor_snapshot.h"

// One look at the block: the error text that stops the readings from being
// shown, and a copy of the readings whenever there is a view. Looks run side
// by side, each on its own handles, released at once; one that finds no block
// and may start the monitor goes on alone, on the shared state that remembers
// the monitor it started. No handle is kept between looks, so a monitor's
// block ends when the monitor does.
struct ReadingsRead {
  CWString error;
  bool has_view = false;
  SensorSnapshot readings{};
  platform::SharedText names_text = platform::EmptySharedText();
  // Every reading (with `with_names`, our monitor's whole list where it
  // published one), when the error is empty.
  Readings list;
};

ReadingsRead ReadReadings(const std::wstring& monitor_path, bool tested, bool with_names,
                          bool may_start);

// The readings' names. Made again only when what they are made of changes
// (the [Labels] lines, the monitor's names, the readings' counts; never the
// values): requests in between share them.
std::shared_ptr<const SensorNames> NamesFor(const std::vector<std::string>& lines,
                                            const Readings& readings);
