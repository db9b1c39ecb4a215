// The hwmon reader against sysfs-like fixture trees, the block built from its
// readings, and the names reported for them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "monitor/hwmon_reader.h"
#include "monitor/snapshot_builder.h"
#include "sensors/readings.h"
#include "tests/monitor/hwmon_fixture.h"

namespace {

using testing_support::HwmonTree;

// Formats each input as chip:input=value, where value is the block's hundredths, so whole lists
// can be compared at once.
std::vector<std::string> Names(const std::vector<HwmonInput>& inputs) {
  std::vector<std::string> names;
  for (const HwmonInput& input : inputs) {
    names.push_back(input.chip_name + ":" + input.input + "=" + std::to_string(input.value));
  }
  return names;
}

// ParseSysfsInteger accepts only an optional minus, digits and an optional trailing newline. Empty
// or blank text, letters, a plus sign, decimals and numbers past long long all fail.
TEST(SysfsValues, IntegersAndConversions) {
  struct Case {
    const char* text;
    bool ok;
    long long value;
  } cases[] = {{"45000\n", true, 45000}, {"-12500\n", true, -12500},
               {"0", true, 0},           {"  \n", false, 0},
               {"", false, 0},           {"abc\n", false, 0},
               {"12a\n", false, 0},      {"+5\n", false, 0},
               {"1.5\n", false, 0},      {"99999999999999999999\n", false, 0}};
  for (const Case& c : cases) {
    long long value = 0;
    EXPECT_EQ(ParseSysfsInteger(c.text, value), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
  // ThousandthsToHundredths rounds half away from zero: 45625 gives 4563 and 45624 gives 4562;
  // -12345 gives -1235; 5 gives 1 and 4 gives 0.
  struct Rounding {
    long long thousandths;
    std::int32_t hundredths;
  } rounding[] = {{45625, 4563}, {45624, 4562}, {-12345, -1235}, {-12344, -1234},
                  {1200, 120},   {4, 0},        {5, 1},          {-5, -1}};
  for (const Rounding& r : rounding) {
    std::int32_t out = 0;
    EXPECT_TRUE(ThousandthsToHundredths(r.thousandths, out));
    EXPECT_EQ(out, r.hundredths) << r.thousandths;
  }
  std::int32_t out = 0;
  // 30000000000 thousandths is 3000000000 hundredths, which does not fit an int32, so the
  // conversion fails. The smallest long long fails as well.
  EXPECT_FALSE(ThousandthsToHundredths(30000000000LL, out));
  EXPECT_FALSE(ThousandthsToHundredths(-9223372036854775807LL - 1, out));
}

// Chips come out by their hwmon number (2, 3, 10), not by text order, where hwmon10 would sort
// before hwmon2. Channels are also numeric, so temp2 comes before temp10. Each kind has its own
// list.
TEST(HwmonReader, ChipsAndChannelsInNumericOrderEachKindItsOwnList) {
  HwmonTree tree;
  auto ten = tree.AddChip(10, "nct6775");
  HwmonTree::Set(ten, "temp10_input", "30000\n");
  HwmonTree::Set(ten, "temp2_input", "-5500\n");
  HwmonTree::Set(ten, "fan1_input", "1250\n");
  HwmonTree::Set(ten, "in0_input", "1192\n");
  HwmonTree::Set(ten, "in10_input", "3344\n");
  HwmonTree::Set(ten, "temp2_label", "SYSTIN\n");
  auto two = tree.AddChip(2, "coretemp");
  HwmonTree::Set(two, "temp1_input", "45000\n");
  HwmonTree::Set(two, "temp1_label", "Package id 0\n");
  // temp1_max is a limit and adds no second temperature.
  HwmonTree::Set(two, "temp1_max", "100000\n");  // not an input
  // With in_device set, this chip's files are placed differently from the others, and its inputs
  // are still expected in the lists.
  auto old = tree.AddChip(3, "it87", /*in_device=*/true);
  HwmonTree::Set(old, "fan2_input", "980\n");
  HwmonTree::Set(old, "in1_input", "5016\n");

  HwmonReadings r = ReadHwmon(tree.root());
  // Millidegrees become hundredths: -5500 gives -550. Millivolts become hundredths of a volt with
  // rounding: 5016 gives 502 and 1192 gives 119.
  EXPECT_EQ(Names(r.Temps()), (std::vector<std::string>{"coretemp:temp1=4500", "nct6775:temp2=-550",
                                                        "nct6775:temp10=3000"}));
  EXPECT_EQ(Names(r.Fans()), (std::vector<std::string>{"it87:fan2=980", "nct6775:fan1=1250"}));
  EXPECT_EQ(Names(r.Volts()),
            (std::vector<std::string>{"it87:in1=502", "nct6775:in0=119", "nct6775:in10=334"}));
  EXPECT_EQ(r.Temps()[0].label, "Package id 0");
  // DescribeReadings numbers inputs from 1 within each kind, in the order temperatures, fans,
  // voltages. Index 3 is the first fan and index 5 the first voltage. A label is quoted only when
  // present.
  EXPECT_EQ(DescribeReadings(r)[0], "Temperature 1 = coretemp temp1 \"Package id 0\"");
  EXPECT_EQ(DescribeReadings(r)[3], "Fan 1 = it87 fan2");
  EXPECT_EQ(DescribeReadings(r)[5], "Voltage 1 = it87 in1");
}

// The chip is given an empty name, so it is shown as hwmon0. Empty text, N/A, a folder in place of
// a file, a fan too large for the block, and the malformed names tempX_input and temp_input are
// all left out rather than read as zero.
TEST(HwmonReader, UnreadableValuesAreLeftOutNeverZero) {
  HwmonTree tree;
  auto chip = tree.AddChip(0, "");
  HwmonTree::Set(chip, "temp1_input", "");
  HwmonTree::Set(chip, "temp2_input", "N/A\n");
  HwmonTree::Set(chip, "temp3_input", "41000\n");
  std::filesystem::create_directories(chip / "temp4_input");  // cannot be read as a file
  HwmonTree::Set(chip, "fan1_input", "99999999999\n");        // beyond the block's field
  HwmonTree::Set(chip, "tempX_input", "1\n");
  HwmonTree::Set(chip, "temp_input", "1\n");
  HwmonReadings r = ReadHwmon(tree.root());
  EXPECT_EQ(Names(r.Temps()), (std::vector<std::string>{"hwmon0:temp3=4100"}));
  EXPECT_TRUE(r.Fans().empty());
}

// A root that is empty or missing, a chip with no inputs, and a folder named hwmonX without a
// number all give no readings.
TEST(HwmonReader, MissingOrEmptyTreesGiveNoReadings) {
  HwmonTree tree;
  EXPECT_TRUE(ReadHwmon(tree.root()).Empty());
  EXPECT_TRUE(ReadHwmon(tree.root() / "missing").Empty());
  tree.AddChip(1, "acpitz");  // a chip without inputs
  std::filesystem::create_directories(tree.root() / "hwmonX");
  EXPECT_TRUE(ReadHwmon(tree.root()).Empty());
}

// Forty temperatures: the block keeps the first 32, from 1000 (100) up to 32000 (3200), while the
// lists and descriptions keep all 40.
TEST(HwmonReader, FortyTemperaturesFillTheBlockAndAreAllPublishedBesideIt) {
  HwmonTree tree;
  auto chip = tree.AddChip(0, "big");
  for (int i = 1; i <= 40; ++i) {
    HwmonTree::Set(chip, "temp" + std::to_string(i) + "_input", std::to_string(i * 1000) + "\n");
  }
  HwmonReadings r = ReadHwmon(tree.root());
  ASSERT_EQ(r.Temps().size(), 40u);
  SensorSnapshot block = BuildHwmonSnapshot(r);
  EXPECT_TRUE(IsValidSnapshot(block));
  EXPECT_EQ(static_cast<int>(block.numTemps), 32);
  EXPECT_EQ(static_cast<int>(block.numFans), 0);
  EXPECT_EQ(static_cast<int>(block.temps[0]), 100);
  EXPECT_EQ(static_cast<int>(block.temps[31]), 3200);
  EXPECT_EQ(DescribeReadings(r).size(), 40u);
  // Beside the block, all forty at the driver's precision, and the agent
  // takes them as the readings.
  const std::string published = FormatPublishedReadings(PublishedNamesOf(r), PublishedValuesOf(r));
  const Readings readings = ReadingsOf(block, published);
  ASSERT_TRUE(readings.whole);
  ASSERT_EQ(readings.Count(ReadingKind::Temperature), 40);
  EXPECT_EQ(readings.At(ReadingKind::Temperature, 39).value, 40);
  EXPECT_EQ(readings.SourceOf(ReadingKind::Temperature, 39)->input, "temp40");
}

// Each ReadHwmon scans the tree again. Removing hwmon0 and adding hwmon4 changes the next result,
// with no state carried from the call before.
TEST(HwmonReader, ChipsThatComeAndGoArePickedUpAtTheNextRound) {
  HwmonTree tree;
  HwmonTree::Set(tree.AddChip(0, "first"), "temp1_input", "20000\n");
  HwmonTree::Set(tree.AddChip(1, "second"), "temp1_input", "30000\n");
  EXPECT_EQ(Names(ReadHwmon(tree.root()).Temps()),
            (std::vector<std::string>{"first:temp1=2000", "second:temp1=3000"}));
  tree.RemoveChip(0);
  HwmonTree::Set(tree.AddChip(4, "third"), "temp1_input", "40000\n");
  EXPECT_EQ(Names(ReadHwmon(tree.root()).Temps()),
            (std::vector<std::string>{"second:temp1=3000", "third:temp1=4000"}));
}

using Limits = std::vector<std::pair<std::string, double>>;

// Limits are in natural units (95000 becomes 95; alarms and fan speeds are unscaled) and come out
// in the order max, crit, crit_alarm. fan1_max does not parse, so it is dropped.
TEST(HwmonReader, LimitsInNaturalUnitsOnlyThoseThatParse) {
  HwmonTree tree;
  const auto chip = tree.AddChip(0, "chip");
  HwmonTree::Set(chip, "temp1_input", "40000\n");
  HwmonTree::Set(chip, "temp1_crit", "95000\n");
  HwmonTree::Set(chip, "temp1_max", "80000\n");
  HwmonTree::Set(chip, "temp1_crit_alarm", "1\n");
  HwmonTree::Set(chip, "fan1_input", "900\n");
  HwmonTree::Set(chip, "fan1_min", "300\n");
  HwmonTree::Set(chip, "fan1_max", "not a number\n");
  const HwmonReadings r = ReadHwmon(tree.root());
  EXPECT_EQ(r.Temps().at(0).limits, (Limits{{"max", 80}, {"crit", 95}, {"crit_alarm", 1}}));
  EXPECT_EQ(r.Fans().at(0).limits, (Limits{{"min", 300}}));
}

// Even with no readings, the block is valid and its counts are all zero.
TEST(HwmonSnapshot, EmptyReadingsGiveAValidBlockWithZeroCounts) {
  SensorSnapshot block = BuildHwmonSnapshot(HwmonReadings{});
  EXPECT_TRUE(IsValidSnapshot(block));
  EXPECT_EQ(block.numTemps + block.numFans + block.numVolts, 0);
  EXPECT_TRUE(DescribeReadings(HwmonReadings{}).empty());
}

}  // namespace
