#pragma once
// Turns readings into what the agent reads: the 402-byte block, and beside
// it every reading of every kind with who it is (sensors/source_names.h).
#include <string>
#include <vector>

#include "monitor/hwmon_reader.h"
#include "sensors/sensor_snapshot.h"
#include "sensors/source_names.h"

// A valid block (version 1, size 402) with the first 32 awake readings of
// each of its kinds; the counts say at most 32; unused slots are 0.
SensorSnapshot BuildHwmonSnapshot(const HwmonReadings& readings);

// Who every reading is, in the published order (at most kMaxReadings):
// each kind's readings of `readings`, then of `more` (the RAPL zones').
SourceNames PublishedNamesOf(const HwmonReadings& readings, const HwmonReadings* more = nullptr);
// Their values, in the same order; none for a reading that sleeps.
std::vector<PublishedValue> PublishedValuesOf(const HwmonReadings& readings,
                                              const HwmonReadings* more = nullptr);
// The first form of the names (the block's entries only), for tests and
// for comparing two reads.
std::string BuildHwmonNames(const HwmonReadings& readings);

// One line per published reading, numbered as the agent shows them:
//   Temperature 1 = coretemp temp1 "Package id 0"
//   Power 2 = amdgpu power1
std::vector<std::string> DescribeReadings(const HwmonReadings& readings,
                                          const HwmonReadings* more = nullptr);

// Simulated readings at time `t` seconds, drifting slowly, in every slot.
void SimulateReadings(SensorSnapshot& snapshot, double t);
// A few simulated readings of each kind beyond the block's, at time `t`,
// for a whole list whose first three kinds are the block's.
void SimulateOtherKinds(HwmonReadings& readings, double t);
