// Reads with a deadline: a stalled file is left out once and skipped until
// its read ends; a FIFO is never opened.
#include "monitor/attribute_reader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "monitor/hwmon_reader.h"
#include "tests/monitor/hwmon_fixture.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

using std::chrono::milliseconds;

// A read function whose "slow" file blocks until opened. Shared, since a
// helper still blocked may outlive the reader.
struct SlowFiles {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  int slow_reads = 0;
};

// Any file but "slow" answers at once with its name plus "-text"; "slow" counts its read and
// blocks until `open` is set. Holding the state by shared_ptr keeps it alive for a helper still
// blocked.
AttributeReader::ReadFunction Reads(const std::shared_ptr<SlowFiles>& files) {
  return [files](const std::filesystem::path& file) -> std::optional<std::string> {
    if (file != "slow") return file.string() + "-text";
    std::unique_lock<std::mutex> hold(files->mutex);
    ++files->slow_reads;
    files->changed.wait(hold, [&] { return files->open; });
    return std::string("slow-text");
  };
}

TEST(AttributeReader, AStalledFileIsLeftOutUntilItsReadEnds) {
  auto files = std::make_shared<SlowFiles>();
  std::vector<std::string> reports;
  // 100 ms is the deadline for each read; the third argument receives report lines.
  AttributeReader reader(milliseconds(100), Reads(files),
                         [&](const std::string& line) { reports.push_back(line); });
  EXPECT_EQ(reader.Read("a"), "a-text");
  // The first read of "slow" passes the deadline, returns nullopt and writes one report.
  EXPECT_EQ(reader.Read("slow"), std::nullopt);
  EXPECT_EQ(reader.Read("b"), "b-text");  // a new helper takes the next reads
  // While the read is stuck, "slow" is skipped without calling the read function again, and other
  // files are still served.
  for (int round = 0; round < 5; ++round) {
    EXPECT_EQ(reader.Read("slow"), std::nullopt);
    EXPECT_EQ(reader.Read("a"), "a-text");
  }
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], "slow did not answer within 100 ms; left out until it does");
  {
    std::lock_guard<std::mutex> hold(files->mutex);
    EXPECT_EQ(files->slow_reads, 1);  // skipped, never read again while stuck
    files->open = true;
    files->changed.notify_all();
  }
  std::optional<std::string> again;
  // Polls up to 6000 × 10 ms until the reader sees that "slow" answers again; that return writes
  // the second report.
  for (int i = 0; i < 6000 && !(again = reader.Read("slow")); ++i) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  EXPECT_EQ(again, "slow-text");
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[1], "slow answers again");
}

TEST(AttributeReader, ARoundGoesOnPastAStalledReadAndSkipsItNextTime) {
  auto files = std::make_shared<SlowFiles>();
  std::vector<std::string> reports;
  AttributeReader reader(milliseconds(100), Reads(files),
                         [&](const std::string& line) { reports.push_back(line); });
  // Each Job pairs a name with its read, and ReadAll returns the texts in job order with nullopt
  // for the stalled one.
  auto round = std::make_shared<std::vector<AttributeReader::Job>>();
  const AttributeReader::ReadFunction read = Reads(files);
  for (const char* name : {"a", "slow", "b"}) {
    round->push_back({name, [read, name] { return read(name); }});
  }
  using Texts = std::vector<std::optional<std::string>>;
  EXPECT_EQ(reader.ReadAll(round), (Texts{"a-text", std::nullopt, "b-text"}));
  EXPECT_EQ(reader.ReadAll(round), (Texts{"a-text", std::nullopt, "b-text"}));
  EXPECT_EQ(reports.size(), 1u);
  std::lock_guard<std::mutex> hold(files->mutex);
  // One read only: the second round skipped "slow" instead of starting another.
  EXPECT_EQ(files->slow_reads, 1);
  files->open = true;
  files->changed.notify_all();
}

#ifndef _WIN32
TEST(AttributeReader, AFifoInputIsLeftOutAndTheOthersAreRead) {
  testing_support::HwmonTree tree;
  const std::filesystem::path chip = tree.AddChip(0, "coretemp");
  tree.Set(chip, "temp1_input", "40000\n");
  tree.Set(chip, "temp3_input", "42000\n");
  // A FIFO in place of temp2_input; opening one for reading would wait for a writer, so
  // ReadAttributeFile must not open it.
  ASSERT_EQ(mkfifo((chip / "temp2_input").c_str(), 0644), 0);
  EXPECT_EQ(ReadAttributeFile(chip / "temp2_input"), std::nullopt);  // returns: never opened
  std::vector<std::string> reports;
  AttributeReader reader(milliseconds(100), ReadAttributeFile,
                         [&](const std::string& line) { reports.push_back(line); });
  HwmonReadings readings =
      ReadHwmon(tree.root(), [&](const std::filesystem::path& file) { return reader.Read(file); });
  ASSERT_EQ(readings.Temps().size(), 2u);
  // 40000 in the file reads as 4000.
  EXPECT_EQ(readings.Temps()[0].value, 4000);
  // temp2 is left out, so the second temperature is temp3.
  EXPECT_EQ(readings.Temps()[1].input, "temp3");
}
#endif

}  // namespace
