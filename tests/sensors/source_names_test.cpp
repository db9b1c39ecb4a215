// The names our monitor publishes beside the block: the text, and how it
// travels with the block.
#include "sensors/source_names.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/shared_memory.h"
#include "sensors/attach.h"
#include "sensors/readings.h"

namespace {

// kinds[0] holds temperatures and kinds[2] voltages; fans, kinds[1], stay empty. Each entry is
// chip, chip name, input and label.
SourceNames Example() {
  SourceNames names;
  names.kinds[0] = {{"platform_coretemp_0", "coretemp", "temp1", "Package id 0"},
                    {"pci0000:00_0000:00:18_3", "k10temp", "temp2", ""}};
  names.kinds[2] = {{"nct6775", "nct6775", "in0", "Vcore"}};
  return names;
}

// The text is a version-1 header, then one tab-separated line per entry: kind word, chip, chip
// name, input and label. An empty label leaves a trailing tab. Tabs, line breaks and control bytes
// are stripped on format: a\tb becomes ab and g\x01h becomes gh.
TEST(SourceNames, FormatAndParseRoundTrip) {
  const std::string text = FormatSourceNames(Example());
  EXPECT_EQ(text,
            "kelvane-names 1\n"
            "temperature\tplatform_coretemp_0\tcoretemp\ttemp1\tPackage id 0\n"
            "temperature\tpci0000:00_0000:00:18_3\tk10temp\ttemp2\t\n"
            "voltage\tnct6775\tnct6775\tin0\tVcore\n");
  SourceNames parsed;
  ASSERT_TRUE(ParseSourceNames(text, parsed));
  EXPECT_EQ(parsed.kinds[0].size(), 2u);
  EXPECT_EQ(parsed.kinds[1].size(), 0u);
  EXPECT_EQ(parsed.kinds[0][0].label, "Package id 0");
  EXPECT_EQ(parsed.kinds[2][0].chip_name, "nct6775");
  SourceNames dirty;
  dirty.kinds[1] = {{"a\tb", "c\nd", "e\rf", "g\x01h"}};
  ASSERT_TRUE(ParseSourceNames(FormatSourceNames(dirty), parsed));
  EXPECT_EQ(parsed.kinds[1][0].chip, "ab");
  EXPECT_EQ(parsed.kinds[1][0].label, "gh");
}

// Each bad text must fail and leave parsed empty, though it starts filled with Example. Covered: a
// wrong version or header, no final newline, text cut short, four or six fields, the kind
// humidity, kinds out of order, a control byte, and 10 MB of text.
TEST(SourceNames, AnythingMalformedIsNoNamesAtAll) {
  const std::string good = FormatSourceNames(Example());
  const std::string cases[] = {
      "",
      "kelvane-names 3\n",
      "garbage\n",
      good.substr(0, good.size() - 1),                  // cut short: no final line break
      good.substr(0, good.size() / 2),                  // cut in the middle
      "kelvane-names 1\ntemperature\ta\tb\tc\n",        // four fields
      "kelvane-names 1\ntemperature\ta\tb\tc\td\te\n",  // six fields
      "kelvane-names 1\nhumidity\ta\tb\tc\td\n",
      "kelvane-names 1\nvoltage\ta\tb\tc\td\ntemperature\ta\tb\tc\td\n",  // out of order
      "kelvane-names 1\nfan\ta\x01\tb\tc\td\n",
      "kelvane-names 1\n" + std::string(10 * 1024 * 1024, 'x') + "\n",  // 10 MB
  };
  for (const std::string& text : cases) {
    SourceNames parsed = Example();
    EXPECT_FALSE(ParseSourceNames(text, parsed)) << text.substr(0, 80);
    for (const auto& kind : parsed.kinds) EXPECT_TRUE(kind.empty());
  }
}

#ifndef _WIN32
// Names published after the block come back through AttachSensorSnapshot's text out-parameter, and
// empty names come back empty.
TEST(SourceNames, TravelWithTheirBlockAndNothingOversizedIsRead) {
  SensorSnapshot block;
  std::memset(&block, 0, sizeof block);
  block.version = 1;
  block.memSize = kSnapshotSize;
  block.numTemps = 2;
  platform::SharedMemoryWriter writer;
  std::string why;
  ASSERT_TRUE(writer.CreateExclusive(kSnapshotName, kSnapshotSize, why)) << why;
  const std::string names = FormatSourceNames(Example());
  writer.Publish(&block, sizeof block, names);
  CWString error;
  platform::SharedText read;
  // The path passed here is not where the block is found; it is still expected to attach.
  ASSERT_NE(AttachSensorSnapshot(L"/nowhere/kelvane", error, &read), nullptr);
  EXPECT_EQ(*read, names);
  writer.Publish(&block, sizeof block, "");
  ASSERT_NE(AttachSensorSnapshot(L"/nowhere/kelvane", error, &read), nullptr);
  EXPECT_EQ(*read, "");
  // A length field that claims 10 MB (a hostile or broken writer): no names.
  writer.Publish(&block, sizeof block, names);
  const std::filesystem::path object = "/dev/shm/KVSharedMemory_ORB";
  // The POSIX shared memory object is rewritten directly under /dev/shm.
  const auto size = std::filesystem::file_size(object);
  {
    std::fstream raw(object, std::ios::in | std::ios::out | std::ios::binary);
    const std::uint64_t huge = 10 * 1024 * 1024;
    // The length word sits 32 bytes before the end; setting it to 10 MB must still give the block
    // (numTemps 2) but no names.
    raw.seekp(static_cast<std::streamoff>(size - 32));  // the trailer's first word
    raw.write(reinterpret_cast<const char*>(&huge), sizeof huge);
  }
  const SensorSnapshot* view = AttachSensorSnapshot(L"/nowhere/kelvane", error, &read);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(std::uint16_t{view->numTemps}, 2);
  EXPECT_EQ(*read, "");
  // Releases the attachment so it does not carry into later tests.
  ReleaseSnapshot(TheSnapshotState());
}
#endif

}  // namespace

namespace {

// Driver limits travel with the names, in a second version of the text that
// is written only when some entry has them.
TEST(SourceNames, LimitsMakeTheSecondVersionAndReadBack) {
  // Any entry with limits makes the header version 2. An entry without limits reads back with
  // none, and clearing every limit returns to version 1. In version 2, a limit written max=x fails
  // the parse.
  SourceNames names;
  names.kinds[0].push_back({"platform_coretemp_0",
                            "coretemp",
                            "temp1",
                            "Package id 0",
                            {{"max", 80}, {"crit", 95.5}, {"crit_alarm", 0}}});
  names.kinds[1].push_back({"platform_it87_552", "it87", "fan1", "", {}});
  const std::string text = FormatSourceNames(names);
  EXPECT_EQ(text.substr(0, 16), "kelvane-names 2\n");
  SourceNames parsed;
  ASSERT_TRUE(ParseSourceNames(text, parsed)) << text;
  EXPECT_EQ(parsed.kinds[0][0].limits, names.kinds[0][0].limits);
  EXPECT_TRUE(parsed.kinds[1][0].limits.empty());
  names.kinds[0][0].limits.clear();
  EXPECT_EQ(FormatSourceNames(names).substr(0, 16), "kelvane-names 1\n");
  EXPECT_FALSE(ParseSourceNames("kelvane-names 2\ntemperature\ta\tb\tc\td\tmax=x\n", parsed));
}

}  // namespace

namespace {

// Every reading of every kind and its value, as our monitor publishes them
// beside the block, and the readings the agent makes of them.
TEST(PublishedReadings, RoundTripAndAgreementWithTheBlock) {
  // Values are written in thousandths, and nullopt, an asleep input, is written -. With one
  // temperature in the block, ReadingsOf gives 45123 as 45.123 and 23456000 as 23.456, marks the
  // second temperature asleep, and places only index 0 in the block.
  SourceNames names;
  names.kinds[0] = {{"platform_coretemp_0", "coretemp", "temp1", "Package id 0"},
                    {"gpu", "amdgpu", "temp1", "edge"}};
  names.kinds[static_cast<int>(ReadingKind::Power)] = {{"gpu", "amdgpu", "power1", "PPT"}};
  const std::string text = FormatPublishedReadings(names, {45123, std::nullopt, 23456000});
  EXPECT_TRUE(text.ends_with("values\t45123\t-\t23456000\n")) << text;
  SensorSnapshot block{};
  block.version = 1;
  block.memSize = kSnapshotSize;
  block.numTemps = 1;  // the awake one
  const Readings r = ReadingsOf(block, text);
  ASSERT_TRUE(r.whole);
  EXPECT_EQ(r.At(ReadingKind::Temperature, 0).value, 45.123);
  EXPECT_TRUE(r.At(ReadingKind::Temperature, 1).asleep);
  EXPECT_EQ(r.At(ReadingKind::Power, 0).value, 23.456);
  EXPECT_EQ(r.SourceOf(ReadingKind::Power, 0)->label, "PPT");
  EXPECT_EQ(BlockPositions(r, ReadingKind::Temperature), std::vector<int>{0});
  // A list that does not agree with the block beside it is not used.
  block.numTemps = 2;
  EXPECT_FALSE(ReadingsOf(block, text).whole);
  EXPECT_EQ(ReadingsOf(block, text).Count(ReadingKind::Temperature), 2);
}

// Each value must be preceded by a tab and the line must end in a newline. The count must match
// exactly; - is allowed, but a letter, an empty field or a space is not. Empty text with a count
// of 0 is accepted.
TEST(PublishedReadings, MalformedValuesAreNoList) {
  std::vector<PublishedValue> parsed;
  const struct {
    const char* values;
    std::size_t count;
    bool ok;
  } cases[] = {
      {"\t1\t-\t3\n", 3, true},
      {"\t1\t2\n", 3, false},
      {"\t1\t2\t3\t4\n", 3, false},
      {"\t1\tx\t3\n", 3, false},
      {"\t1\t\t3\n", 3, false},
      {"\t1 2\t3\n", 2, false},
      {"", 0, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParsePublishedValues(c.values, c.count, parsed), c.ok) << c.values;
  }
}

}  // namespace
