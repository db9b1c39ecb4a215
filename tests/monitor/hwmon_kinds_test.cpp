// Every kind of hwmon input at the driver's precision, and chips whose
// device sleeps left unread.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "monitor/hwmon_reader.h"
#include "monitor/hwmon_rounds.h"
#include "monitor/rapl_zones.h"
#include "tests/monitor/hwmon_fixture.h"

namespace {

using testing_support::HwmonTree;

// Each case writes one attribute file and expects ReadHwmon to list it under the given kind with
// its raw value exactly as written. Both power1 files expect raw 12345678, so when power1_average
// and power1_input are both present, the _input value is the one kept.
TEST(HwmonKinds, EachKindFromItsFilesAsTheDriverGivesIt) {
  HwmonTree tree;
  const auto chip = tree.AddChip(0, "board");
  // A case row holds the file name, the text written into it, the kind it should land in, the
  // input name it should be listed under, and the raw value expected back.
  const struct {
    const char* file;
    const char* text;
    SensorKind kind;
    const char* input;
    long long raw;
  } cases[] = {
      {"curr1_input", "1500", SensorKind::Current, "curr1", 1500},
      {"power1_average", "1", SensorKind::Power, "power1", 12345678},  // the instant one wins
      {"power1_input", "12345678", SensorKind::Power, "power1", 12345678},
      {"power2_average", "5000000", SensorKind::Power, "power2", 5000000},
      {"energy1_input", "98765432101", SensorKind::Energy, "energy1", 98765432101},
      {"humidity3_input", "45500", SensorKind::Humidity, "humidity3", 45500},
      {"pwm2", "128", SensorKind::Duty, "pwm2", 128},
      {"freq1_input", "1800000000", SensorKind::Frequency, "freq1", 1800000000},
      {"intrusion0_alarm", "1", SensorKind::Intrusion, "intrusion0", 1},
      {"in7_input", "1013", SensorKind::Voltage, "in7", 1013},
      {"temp45_input", "45123", SensorKind::Temperature, "temp45", 45123},
  };
  // The trailing newline matches how sysfs attribute files end, so the parser has to accept it.
  for (const auto& c : cases) HwmonTree::Set(chip, c.file, std::string(c.text) + "\n");
  // pwm2_enable and power1_cap are limit files, not inputs; they must show up as limits of pwm2
  // and power1, never as readings of their own.
  HwmonTree::Set(chip, "pwm2_enable", "1\n");
  HwmonTree::Set(chip, "power1_cap", "65000000\n");
  const HwmonReadings r = ReadHwmon(tree.root());
  for (const auto& c : cases) {
    bool found = false;
    // Inputs are searched by name within the kind's list. The found flag makes an input that is
    // missing fail the test instead of passing silently.
    for (const HwmonInput& input : r.Of(c.kind)) {
      if (input.input != c.input) continue;
      found = true;
      EXPECT_EQ(input.raw, c.raw) << c.file;
    }
    EXPECT_TRUE(found) << c.file;
  }
  // Exactly two power entries: power1 once despite its two files, plus power2.
  EXPECT_EQ(r.Of(SensorKind::Power).size(), 2u);
  // temp45 is the only temperature, so it sits at index 0; 45123 thousandths becomes 4512
  // hundredths.
  EXPECT_EQ(r.Temps().at(0).value, 4512);  // the block keeps hundredths
  // A duty limit such as enable keeps its unscaled value of 1.
  EXPECT_EQ(r.Of(SensorKind::Duty).at(0).limits, (decltype(HwmonInput::limits){{"enable", 1}}));
  // The power cap is scaled into whole units: 65000000 becomes 65.
  EXPECT_EQ(r.Of(SensorKind::Power).at(0).limits, (decltype(HwmonInput::limits){{"cap", 65}}));
}

// The gpu chip's device/power/runtime_status says suspended. Its inputs are still listed, flagged
// asleep, but only its name and that status file may be read.
TEST(HwmonKinds, ASleepingChipIsListedButNoneOfItsFilesIsRead) {
  HwmonTree tree;
  const auto gpu = tree.AddChip(0, "amdgpu");
  HwmonTree::Set(gpu, "temp1_input", "50000\n");
  HwmonTree::Set(gpu, "temp1_label", "edge\n");
  HwmonTree::Set(gpu, "temp1_crit", "100000\n");
  HwmonTree::Set(gpu, "power1_average", "9000000\n");
  // The status file sits two folders below the chip, so those folders are made first.
  std::filesystem::create_directories(gpu / "device" / "power");
  HwmonTree::Set(gpu / "device" / "power", "runtime_status", "suspended\n");
  const auto cpu = tree.AddChip(1, "coretemp");
  HwmonTree::Set(cpu, "temp1_input", "40000\n");

  std::set<std::string> read_files;
  // Wraps ReadAttributeFile so every path read is recorded relative to the gpu chip's folder;
  // files of the other chip then begin with "..".
  const AttributeRead recording = [&](const std::filesystem::path& file) {
    read_files.insert(file.lexically_relative(gpu).generic_string());
    return ReadAttributeFile(file);
  };
  HwmonReadings r = ReadHwmon(tree.root(), recording);
  // Both chips' temperatures are listed; the sleeping chip is included, not dropped.
  ASSERT_EQ(r.Temps().size(), 2u);
  EXPECT_TRUE(r.Temps()[0].asleep);  // amdgpu's identifier sorts first
  EXPECT_TRUE(r.Of(SensorKind::Power).at(0).asleep);
  EXPECT_FALSE(r.Temps()[1].asleep);
  for (const std::string& file : read_files) {
    if (file.starts_with("..")) continue;  // another chip's
    // Nothing of the sleeping chip beyond its name and its runtime status may have been opened.
    EXPECT_TRUE(file == "name" || file == "device/power/runtime_status") << file;
  }

  // Refreshes keep it unread while it sleeps, and read it once it wakes.
  HwmonRounds rounds(tree.root(), nullptr);
  // Two refreshes in a row still see the chip suspended and keep it flagged asleep.
  EXPECT_TRUE(rounds.Next().Temps().at(0).asleep);
  EXPECT_TRUE(rounds.Next().Temps().at(0).asleep);
  // Once the status reads active, the next round reads its files: raw 50000 and the label edge.
  HwmonTree::Set(gpu / "device" / "power", "runtime_status", "active\n");
  const HwmonReadings& awake = rounds.Next();
  EXPECT_FALSE(awake.Temps().at(0).asleep);
  EXPECT_EQ(awake.Temps().at(0).raw, 50000);
  EXPECT_EQ(awake.Temps().at(0).label, "edge");
  // Asleep again, it keeps the label and limits it had awake.
  HwmonTree::Set(gpu / "device" / "power", "runtime_status", "suspended\n");
  const HwmonReadings& again = rounds.Next();
  EXPECT_TRUE(again.Temps().at(0).asleep);
  EXPECT_EQ(again.Temps().at(0).label, "edge");
  // The crit limit kept from the awake read: 100000 thousandths, shown as 100.
  EXPECT_EQ(again.Temps().at(0).limits, (decltype(HwmonInput::limits){{"crit", 100}}));
}

// The predicate gets each chip's identifier and returns false for the one containing nouveau, so
// only coretemp's temperature is read.
TEST(HwmonKinds, ChipFilterLeavesAnExcludedChipUnread) {
  HwmonTree tree;
  HwmonTree::Set(tree.AddChip(0, "coretemp"), "temp1_input", "40000\n");
  HwmonTree::Set(tree.AddChip(1, "nouveau"), "temp1_input", "50000\n");
  const HwmonReadings r = ReadHwmon(
      tree.root(), {}, [](const std::string& id) { return id.find("nouveau") == id.npos; });
  ASSERT_EQ(r.Temps().size(), 1u);
  EXPECT_EQ(r.Temps()[0].chip_name, "coretemp");
}

// CounterStep returns how far a counter moved since the last sample, over the range it wraps at.
// From 900 to 50 with range 1000 the step is 1000 - 900 + 50 = 150. A range of 0 gives 0, and an
// unchanged counter gives 0.
TEST(RaplZones, TheCounterCarriesAcrossItsWrap) {
  const struct {
    long long before, now, range, step;
  } cases[] = {
      {100, 250, 1000, 150},
      {900, 50, 1000, 150},  // wrapped at 1000
      {900, 50, 0, 0},       // an unknown range counts none
      {5, 5, 1000, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(CounterStep(c.before, c.now, c.range), c.step) << c.before;
}

}  // namespace
