// The monitor's option file and its choice of source.
#include <gtest/gtest.h>

#include "monitor/monitor_options.h"

namespace {

// Keys match in any case; keys and values are trimmed, inner spaces kept. Lines without '=' are
// ignored and later lines win (temps 9, not 7). A number that does not parse gives 0, not the
// default 402.
TEST(MonitorOptions, KeysInAnyCaseTrimmedValuesLaterLinesWin) {
  MonitorOptions options(
      "StartupHide=true\r\n temps = 7 \r\nSOURCE=HwMon\r\nno equals here\r\n"
      "HwmonRoot= /tmp/my tree \r\nTemps=9\r\nMemSize=abc\r\n");
  EXPECT_EQ(options.Number("temps", 5), 9);
  EXPECT_EQ(options.Number("fans", 3), 3);
  EXPECT_EQ(options.Number("memsize", 402), 0);
  EXPECT_EQ(options.Text("hwmonroot", "/sys/class/hwmon"), "/tmp/my tree");
  EXPECT_EQ(options.Text("Source", "auto"), "HwMon");
  EXPECT_EQ(options.Text("missing", "fallback"), "fallback");
}

// Source words match in any case. A failed parse is expected to leave source at Auto, the value
// set before the call.
TEST(MonitorOptions, SourceWords) {
  struct Case {
    const char* text;
    bool ok;
    ReadingSource source;
  } cases[] = {{"auto", true, ReadingSource::Auto},
               {"HWMON", true, ReadingSource::Hwmon},
               {"Simulated", true, ReadingSource::Simulated},
               {"", false, ReadingSource::Auto},
               {"sensors", false, ReadingSource::Auto}};
  for (const Case& c : cases) {
    ReadingSource source = ReadingSource::Auto;
    EXPECT_EQ(ParseReadingSource(c.text, source), c.ok) << c.text;
    EXPECT_EQ(source, c.source) << c.text;
  }
}

}  // namespace

namespace {

// ChipInclude and ChipExclude are patterns that must match a chip's whole identifier, so nvme
// alone does not exclude nvme_nvme0. A pattern that does not compile is reported as a problem and
// reads no chip.
TEST(MonitorOptions, ChipFiltersMatchWholeIdentifiers) {
  struct Case {
    const char* options;
    const char* chip;
    bool read;
    bool problem;
  } cases[] = {
      {"", "platform_coretemp_0", true, false},
      {"ChipExclude=nvme_.*", "nvme_nvme0", false, false},
      {"ChipExclude=nvme", "nvme_nvme0", true, false},  // the whole identifier, not a part
      {"ChipInclude=platform_.*", "nvme_nvme0", false, false},
      {"ChipInclude=platform_.*\nChipExclude=.*nct.*", "platform_nct6775_656", false, false},
      {"ChipInclude=intel-rapl:0(:.*)?", "intel-rapl:0:1", true, false},
      {"ChipExclude=(", "platform_coretemp_0", false, true},  // a bad exclude: every chip
      {"ChipInclude=[", "platform_coretemp_0", false, true},  // a bad include: none
  };
  for (const Case& c : cases) {
    std::vector<std::string> problems;
    const auto keep = ChipFilterOf(MonitorOptions(c.options), problems);
    // An empty filter means every chip is read.
    EXPECT_EQ(!keep || keep(c.chip), c.read) << c.options;
    EXPECT_EQ(!problems.empty(), c.problem) << c.options;
  }
}

}  // namespace
