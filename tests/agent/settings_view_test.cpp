// The settings as answers see them: kept while the file is unchanged, and
// read again at the first look after any change.
#include "agent/settings_view.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace {

using testing_support::TempDir;
using testing_support::WriteFile;

TEST(SettingsView, KeptWhileUnchangedAndReadAgainAfterAChange) {
  TempDir dir;
  const auto file = dir / "agent.ini";
  WriteFile(file, "[Settings]\r\nPort=8200\r\n[Labels]\r\nTemperature1=CPU\r\n");
  SettingsViewCache cache(0);  // every change settled at once
  const auto first = cache.Current(file.wstring());
  EXPECT_EQ(first->stored.port, 8200);
  EXPECT_EQ(first->label_lines, std::vector<std::string>{"Temperature1=CPU"});
  EXPECT_EQ(cache.Current(file.wstring()), first);  // not read again

  WriteFile(file,
            "[Settings]\r\nPort=8201\r\nCanLaunch=1\r\n[Labels]\r\nTemperature1=GPU core\r\n"
            "[Limits]\r\nTemperature1=critical 90\r\n");
  const auto second = cache.Current(file.wstring());
  EXPECT_EQ(second->stored.port, 8201);
  EXPECT_TRUE(second->stored.can_launch);
  EXPECT_EQ(second->label_lines, std::vector<std::string>{"Temperature1=GPU core"});
  EXPECT_FALSE(second->limits.empty);

  std::filesystem::remove(file);
  EXPECT_EQ(cache.Current(file.wstring())->stored.port, kDefaultPort);
}

TEST(SettingsView, AFileJustChangedIsReadAtEveryLook) {
  TempDir dir;
  const auto file = dir / "agent.ini";
  WriteFile(file, "[Settings]\r\nPort=8200\r\n");
  SettingsViewCache cache;  // the file changed well within the settling time
  const auto first = cache.Current(file.wstring());
  EXPECT_NE(cache.Current(file.wstring()), first);
}

// A folder where the file was reads as "there, but unreadable", as a file
// does while the process is out of descriptors.
TEST(SettingsView, AFailedReadKeepsTheLastGoodViewOrTheMostRestrictive) {
  TempDir dir;
  const auto file = dir / "agent.ini";
  WriteFile(file, "[Settings]\r\nSettingsFrom=127.0.0.1\r\nAllowOrigin=*\r\n");
  SettingsViewCache cache(0);
  EXPECT_EQ(cache.Current(file.wstring())->stored.settings_from, L"127.0.0.1");

  std::filesystem::remove(file);
  std::filesystem::create_directory(file);
  for (int look = 0; look < 2; ++look) {
    const auto kept = cache.Current(file.wstring());
    EXPECT_EQ(kept->stored.settings_from, L"127.0.0.1");
    EXPECT_EQ(kept->stored.allow_origin, L"*");
  }
  SettingsViewCache fresh(0);
  EXPECT_EQ(fresh.Current(file.wstring())->stored.settings_from, L"none");

  std::filesystem::remove(file);
  WriteFile(file, "[Settings]\r\nSettingsFrom=127.0.0.2\r\n");
  EXPECT_EQ(cache.Current(file.wstring())->stored.settings_from, L"127.0.0.2");
}

}  // namespace
