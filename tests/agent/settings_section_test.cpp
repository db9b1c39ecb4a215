/*
 * Tests the INI layer under the agent's settings: platform::ReadIniInt and WriteIniString run
 * against tables of file texts, and the typed readers (ReadPortFrom, ReadSettingsFrom and the
 * rest) are checked for their defaults and ranges. ApplySettingsTo is then checked end to end:
 * what it writes, when it writes nothing, what it returns for a read-only file, and when it
 * relaunches elevated. Each test works on its own files under a TempDir. On POSIX the written
 * bytes are also compared exactly, and the read cache is tested with its settling time turned off.
 */
#include "agent/settings_section.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "agent/apply_settings.h"
#include "platform/files.h"
#include "platform/profile.h"
#include "tests/support/temp_dir.h"
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/file_read_cache.h"
#endif

namespace {

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

// The same table runs against the Windows private-profile functions (under
// wine) and the Linux reader: both must agree.
TEST(Profile, IntegerReadsAgreeWithThePrivateProfileRules) {
  // Every case is a whole file text read for Port in Settings. A missing or empty value gives the
  // default, while text that is not a number gives 0. A number is read up to its first non-digit.
  // Only the first Settings section counts, and only the first Port in it. Keys before any
  // section, or under an unclosed header, are not seen. 99999999999 wraps modulo 2^32: 99999999999
  // - 23 * 4294967296 = 1215752191.
  struct Case {
    const char* content;
    int expected;  // the default is 999
  } cases[] = {
      {"[Settings]\r\nPort=8080\r\n", 8080},
      {"[Settings]\nPort=8080\n", 8080},
      {"[Settings]\r\nPort = 8080 \r\n", 8080},
      {"  [ settings ]  \r\n  port\t=\t8080\r\n", 8080},
      {"[Settings]\r\nPort=-5\r\n", -5},
      {"[Settings]\r\nPort=+5\r\n", 5},
      {"[Settings]\r\nPort=abc\r\n", 0},
      {"[Settings]\r\nPort=\r\n", 999},
      {"[Settings]\r\nPort=12abc\r\n", 12},
      {"[Settings]\r\nPort=13 ; note\r\n", 13},
      {"[Settings]\r\nPort=\"77\"\r\n", 77},
      {"[Settings]\r\nPort=99999999999\r\n", 1215752191},
      {"[Settings]\r\nPort=1\r\nPort=2\r\n", 1},
      {"[Settings]\r\nPort=5\r\n[Settings]\r\nPort=6\r\n", 5},
      {"[Settings]\r\nA=1\r\n[Other]\r\nPort=3\r\n[Settings]\r\nPort=4\r\n", 999},
      {"[Settings]\r\n;Port=7\r\n", 999},
      {"; comment\r\n\r\n[Other]\r\nPort=1\r\n\r\n[Settings] ; c\r\nPort=12\r\n", 12},
      {"Port=11\r\n[Settings]\r\n", 999},
      {"[Settings\r\nPort=15\r\n", 999},
      {"[Settings]\r\nPort=16", 16},
      {"", 999},
  };
  TempDir dir;
  // The same path is rewritten for every case, so each read comes right after a change that it
  // must see.
  std::wstring file = (dir / "case.ini").wstring();
  for (const auto& c : cases) {
    WriteFile(dir / "case.ini", c.content);
    EXPECT_EQ(platform::ReadIniInt(file, L"Settings", L"Port", 999), c.expected) << c.content;
  }
  std::wstring missing = (dir / "missing.ini").wstring();
  EXPECT_EQ(platform::ReadIniInt(missing, L"Settings", L"Port", 999), 999);
}

TEST(Profile, WriterKeepsEverythingElse) {
  TempDir dir;
  std::wstring file = (dir / "agent.ini").wstring();
  // The key already exists under other casing, as [settings] and port, with spaces around '='.
  // CanLaunch is new to that section, and New is a new section.
  const std::string before =
      "; agent settings\r\n[Other]\r\nx = 1\r\n\r\n[settings]\r\nport = 1\r\nk=2\r\n"
      "\r\n[Last]\r\ny=2\r\n";
  WriteFile(dir / "agent.ini", before);
  ASSERT_TRUE(platform::WriteIniString(file, L"Settings", L"Port", L"9000"));
  ASSERT_TRUE(platform::WriteIniString(file, L"Settings", L"CanLaunch", L"1"));
  ASSERT_TRUE(platform::WriteIniString(file, L"New", L"Key", L"v"));
  EXPECT_EQ(platform::ReadIniInt(file, L"Settings", L"Port", 0), 9000);
  EXPECT_EQ(platform::ReadIniInt(file, L"Settings", L"CanLaunch", 0), 1);
  EXPECT_EQ(platform::ReadIniInt(file, L"Other", L"x", 0), 1);
  EXPECT_EQ(platform::ReadIniInt(file, L"Last", L"y", 0), 2);
  // v is not a number, so the read gives 0 rather than the default 5, which proves the key was
  // written.
  EXPECT_EQ(platform::ReadIniInt(file, L"New", L"Key", 5), 0);
  std::string after = ReadFile(dir / "agent.ini");
  EXPECT_NE(after.find("; agent settings"), std::string::npos);
#ifndef _WIN32
  // Our writer changes only the key's line and adds lines; everything else
  // stays byte for byte.
  EXPECT_EQ(after,
            "; agent settings\r\n[Other]\r\nx = 1\r\n\r\n[settings]\r\nport=9000\r\nk=2\r\n"
            "CanLaunch=1\r\n\r\n[Last]\r\ny=2\r\n[New]\r\nKey=v\r\n");
#endif
}

// Every kind of change, each followed by a read that must see it. `pause`
// comes before each change, so that with it each change gets a change time
// of its own.
void ExpectEveryChangeSeen(std::chrono::milliseconds pause) {
  TempDir dir;
  const std::filesystem::path path = dir / "agent.ini";
  const std::wstring file = path.wstring();
  // Every call goes through the same reader, so repeated calls may be served from the read cache.
  // The value 999 marks a missing file.
  auto port = [&] { return platform::ReadIniInt(file, L"Settings", L"Port", 999); };
  WriteFile(path, "[Settings]\r\nPort=1000\r\n");
  // The second read may come from the cache, so every change below has to displace a cached text.
  ASSERT_EQ(port(), 1000);
  ASSERT_EQ(port(), 1000);
  // make performs the change on disk, and expected is what both reads after it must return.
  struct Change {
    const char* what;
    std::function<void()> make;
    int expected;
  } changes[] = {
      {"same size, in place", [&] { WriteFile(path, "[Settings]\r\nPort=2000\r\n"); }, 2000},
      {"longer, in place", [&] { WriteFile(path, "[Settings]\r\nPort=30000\r\n"); }, 30000},
      {"replaced by a rename",
       [&] {
         WriteFile(dir / "new.ini", "[Settings]\r\nPort=4000\r\n");
         std::filesystem::rename(dir / "new.ini", path);
       },
       4000},
      {"removed", [&] { std::filesystem::remove(path); }, 999},
      {"written again", [&] { WriteFile(path, "[Settings]\r\nPort=5000\r\n"); }, 5000},
  };
  // The first read after a change must see it, and the second, possibly cached, must not fall back
  // to the old text.
  for (const Change& change : changes) {
    std::this_thread::sleep_for(pause);
    change.make();
    EXPECT_EQ(port(), change.expected) << change.what;
    EXPECT_EQ(port(), change.expected) << change.what;
  }
}

TEST(Profile, EveryChangeIsSeenByTheNextRead) {
  // Each change right after the read before it.
  ExpectEveryChangeSeen(std::chrono::milliseconds(0));
#ifndef _WIN32
  // Texts of files changed a moment ago are reused too: each change then
  // shows by its stamp alone.
  platform::FileReadCacheSettings saved = platform::TheFileReadCacheSettings();
  // With settled_ms at 0 even a file changed a moment ago is kept, so only the 50 ms pause makes
  // each change detectable.
  platform::TheFileReadCacheSettings().settled_ms = 0;
  ExpectEveryChangeSeen(std::chrono::milliseconds(50));
  platform::TheFileReadCacheSettings() = saved;
#endif
}

// A mark before the first section, or lines ending in a lone CR, must not
// hide a section: either would read as a file without SettingsFrom.
TEST(Profile, ByteOrderMarkAndLoneCarriageReturns) {
  TempDir dir;
  const std::wstring file = (dir / "agent.ini").wstring();
  // after_write is the exact bytes expected once Port is set to 8300, so the mark and the lone CR
  // endings must survive the rewrite.
  const struct {
    const char* text;
    const char* after_write;
  } cases[] = {
      {"\xEF\xBB\xBF[Settings]\r\nPort=8200\r\nSettingsFrom=none\r\n",
       "\xEF\xBB\xBF[Settings]\r\nPort=8300\r\nSettingsFrom=none\r\n"},
      {"[Settings]\rPort=8200\rSettingsFrom=none\r", "[Settings]\rPort=8300\rSettingsFrom=none\r"},
  };
  for (const auto& c : cases) {
    WriteFile(dir / "agent.ini", c.text);
    const StoredSettings stored = ReadSettingsFrom(file);
    EXPECT_EQ(stored.port, 8200) << c.text;
    EXPECT_EQ(stored.settings_from, L"none") << c.text;
    ASSERT_TRUE(platform::WriteIniString(file, L"Settings", L"Port", L"8300"));
    EXPECT_EQ(ReadPortFrom(file), 8300) << c.text;
#ifndef _WIN32
    EXPECT_EQ(ReadFile(dir / "agent.ini"), c.after_write);
#endif
  }
}

#ifndef _WIN32
// UTF-16 reads as nothing here: counted as a failed read, never written.
TEST(Profile, TextWithZeroBytesIsAFailedReadAndNotRewritten) {
  TempDir dir;
  const std::wstring file = (dir / "agent.ini").wstring();
  // The length is passed because the text holds zero bytes, where a C string would end.
  const std::string utf16("\xFF\xFE[\0S\0]\0", 8);
  WriteFile(dir / "agent.ini", utf16);
  // The counter is sampled first so that only the rise caused by this read is checked.
  const std::uint64_t failures = platform::IniReadFailures();
  EXPECT_EQ(ReadSettingsFrom(file).settings_from, L"");
  EXPECT_GT(platform::IniReadFailures(), failures);
  EXPECT_EQ(platform::CheckIniFile(file), platform::IniFileState::kUnparsable);
  EXPECT_FALSE(platform::WriteIniString(file, L"Settings", L"Port", L"1"));
  EXPECT_EQ(ReadFile(dir / "agent.ini"), utf16);
}
#endif

#ifndef _WIN32
// The writer replaces the link's target, keeps its owner and mode, and
// removes what a killed writer left; root may not rewrite a 0444 file.
TEST(Profile, WriterKeepsLinkOwnerAndModeAndRefusesReadOnly) {
  namespace fs = std::filesystem;
  TempDir dir;
  fs::create_directory(dir / "real");
  WriteFile(dir / "real" / "agent.ini", "[Settings]\nPort=1\n");
  // agent.ini is a symlink into real, which is also where the writer's leftovers are looked for.
  fs::create_symlink(dir / "real" / "agent.ini", dir / "agent.ini");
  fs::permissions(dir / "real" / "agent.ini",
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // Giving a file another owner needs privilege, so the test requires root and stops here without
  // it.
  ASSERT_EQ(chown((dir / "real" / "agent.ini").c_str(), 1234, 1235), 0);
  const std::wstring file = (dir / "agent.ini").wstring();
  ASSERT_TRUE(platform::WriteIniString(file, L"Settings", L"Port", L"2"));
  EXPECT_TRUE(fs::is_symlink(dir / "agent.ini"));
  EXPECT_EQ(ReadFile(dir / "real" / "agent.ini"), "[Settings]\nPort=2\n");
  struct stat info {};
  ASSERT_EQ(stat((dir / "real" / "agent.ini").c_str(), &info), 0);
  // 0640 is the owner read/write plus group read set above. The owner and group must be the ones
  // given to chown.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(info.st_uid, 1234u);
  EXPECT_EQ(info.st_gid, 1235u);
  // A single entry in real means the write left no temporary file beside the target.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "real"), fs::directory_iterator()), 1);

  // RemoveStaleCopies must remove the first two names and keep agent.ini.backup.
  for (const char* name : {"agent.ini.Ab3xYz", "agent.ini.kvnew.abcdef", "agent.ini.backup"}) {
    WriteFile(dir / "real" / name, "[Users]\nalice=$2y$10$...\n");
  }
  platform::RemoveStaleCopies(file);
  EXPECT_FALSE(fs::exists(dir / "real" / "agent.ini.Ab3xYz"));
  EXPECT_FALSE(fs::exists(dir / "real" / "agent.ini.kvnew.abcdef"));
  EXPECT_TRUE(fs::exists(dir / "real" / "agent.ini.backup"));

  fs::permissions(dir / "real" / "agent.ini",
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  // Root could still open the file, so the refusal comes from the writer itself. The port stays 2.
  EXPECT_FALSE(platform::WriteIniString(file, L"Settings", L"Port", L"3"));
  EXPECT_EQ(ReadPortFrom(file), 2);
}
#endif

TEST(Profile, WriteIntoAMissingFolderFails) {
  TempDir dir;
  std::wstring file = (dir / "no" / "such" / "agent.ini").wstring();
  EXPECT_FALSE(platform::WriteIniString(file, L"Settings", L"Port", L"1"));
}

TEST(Settings, PortAndFlagRules) {
  // The port is the integer cut to 16 bits, with 0 meaning the default 8167. 65536 cuts to 0 and
  // gives 8167, and 70000 - 65536 = 4464. CanLaunch is true only for 1.
  struct Case {
    const char* content;
    std::uint16_t port;
    bool can_launch;
  } cases[] = {
      {"[Settings]\r\nPort=8080\r\nCanLaunch=1\r\n", 8080, true},
      {"[Settings]\r\nPort=0\r\nCanLaunch=2\r\n", 8167, false},
      {"[Settings]\r\nPort=65536\r\nCanLaunch=yes\r\n", 8167, false},
      {"[Settings]\r\nPort=70000\r\nCanLaunch=0\r\n", 4464, false},
      {"[Settings]\r\nPort=abc\r\n", 8167, false},
      {"[Other]\r\nPort=1234\r\nCanLaunch=1\r\n", 8167, false},
      {"[settings]\r\ncanlaunch=1\r\n[Settings]\r\nPort=9\r\n", 8167, true},
      {"[Settings]\r\nCanLaunch=1\r\nPort=7\r\nPort=8\r\n", 7, true},
  };
  TempDir dir;
  std::wstring file = (dir / "agent.ini").wstring();
  // Sections match in any case, and only the first one counts. The seventh case reads canlaunch=1
  // from [settings] but never sees Port=9 in the later [Settings], so its port is the default.
  for (const auto& c : cases) {
    WriteFile(dir / "agent.ini", c.content);
    EXPECT_EQ(ReadPortFrom(file), c.port) << c.content;
    EXPECT_EQ(ReadCanLaunchFrom(file), c.can_launch) << c.content;
    StoredSettings both = ReadSettingsFrom(file);  // one read, the same rules
    EXPECT_EQ(both.port, c.port) << c.content;
    EXPECT_EQ(both.can_launch, c.can_launch) << c.content;
  }
  EXPECT_EQ(ReadPortFrom((dir / "absent.ini").wstring()), 8167);
  EXPECT_EQ(ReadSettingsFrom((dir / "absent.ini").wstring()).port, 8167);
  EXPECT_FALSE(ReadSettingsFrom((dir / "absent.ini").wstring()).can_launch);
}

// The access keys are texts; the same table runs under wine (the profile
// functions) and on Linux (our reader).
TEST(Settings, AccessKeysWithCommentsAndOddSpacing) {
  // Values come back without surrounding spaces or quotes, with inner spaces kept. Keys match in
  // any case, commented lines are skipped, and an empty or missing value gives an empty text.
  struct Case {
    const char* content;
    const wchar_t* bind;
    const wchar_t* settings_from;
    const wchar_t* allow_origin;
  } cases[] = {
      {"[Settings]\r\nPort=8080\r\n", L"", L"", L""},
      {"[Settings]\r\nBind=127.0.0.1\r\nSettingsFrom=local\r\nAllowOrigin=*\r\n", L"127.0.0.1",
       L"local", L"*"},
      {"[settings]\n; SettingsFrom=none\n  settingsfrom =  127.0.0.1, 10.0.0.0/8 \n"
       "ALLOWORIGIN=\"http://dash.example\"\n bind\t= :: \n",
       L"::", L"127.0.0.1, 10.0.0.0/8", L"http://dash.example"},
      {"[Other]\r\nBind=1.2.3.4\r\n[Settings]\r\nPort=1\r\n", L"", L"", L""},
      {"[Settings]\r\nBind=\r\nSettingsFrom=\r\n", L"", L"", L""},
  };
  TempDir dir;
  const std::wstring file = (dir / "agent.ini").wstring();
  for (const Case& c : cases) {
    WriteFile(dir / "agent.ini", c.content);
    StoredSettings stored = ReadSettingsFrom(file);
    EXPECT_EQ(ReadBindFrom(file), c.bind) << c.content;
    EXPECT_EQ(stored.settings_from, c.settings_from) << c.content;
    EXPECT_EQ(stored.allow_origin, c.allow_origin) << c.content;
  }
}

TEST(Settings, HistorySecondsDefaultCapAndOff) {
  // Missing, empty, negative or non-numeric values give kDefaultHistorySeconds, and 0 is kept as
  // 0. 86400 and anything above, even a number too long for any integer, give kMaxHistorySeconds.
  // Unlike ReadIniInt, which reads 12abc as 12, 1h here gives the default.
  const struct {
    const char* content;
    std::int32_t seconds;
  } cases[] = {
      {"[Settings]\r\nPort=8080\r\n", kDefaultHistorySeconds},
      {"[Settings]\r\nHistory=600\r\n", 600},
      {"[settings]\n history =  120 \n", 120},
      {"[Settings]\r\nHistory=0\r\n", 0},
      {"[Settings]\r\nHistory=86400\r\n", kMaxHistorySeconds},
      {"[Settings]\r\nHistory=86401\r\n", kMaxHistorySeconds},
      {"[Settings]\r\nHistory=99999999999999999999\r\n", kMaxHistorySeconds},
      {"[Settings]\r\nHistory=\r\n", kDefaultHistorySeconds},
      {"[Settings]\r\nHistory=-5\r\n", kDefaultHistorySeconds},
      {"[Settings]\r\nHistory=1h\r\n", kDefaultHistorySeconds},
      {"[Other]\r\nHistory=5\r\n", kDefaultHistorySeconds},
  };
  TempDir dir;
  const std::wstring file = (dir / "agent.ini").wstring();
  for (const auto& c : cases) {
    WriteFile(dir / "agent.ini", c.content);
    EXPECT_EQ(ReadHistorySecondsFrom(file), c.seconds) << c.content;
  }
  // MaxConnections gives 0 when missing, negative or not a number.
  for (const auto& [content, cap] : {std::pair<const char*, std::size_t>{"[Settings]\r\n", 0},
                                     {"[Settings]\r\nMaxConnections=500\r\n", 500},
                                     {"[Settings]\r\nMaxConnections=-3\r\n", 0},
                                     {"[Settings]\r\nMaxConnections=lots\r\n", 0}}) {
    WriteFile(dir / "agent.ini", content);
    EXPECT_EQ(ReadMaxConnectionsFrom(file), cap) << content;
  }
}

TEST(ApplySettings, RoundTripKeepsCommentsAndOtherSections) {
  TempDir dir;
  std::wstring file = (dir / "agent.ini").wstring();
  WriteFile(dir / "agent.ini", "; keep me\r\n[Other]\r\nName=value\r\n");
  ApplySettingsTo(file, L"unused", 9000, true);
  EXPECT_EQ(ReadPortFrom(file), 9000);
  EXPECT_TRUE(ReadCanLaunchFrom(file));
  std::string after = ReadFile(dir / "agent.ini");
  // rfind from position 0 tests that the file still starts with its old text, untouched.
  EXPECT_EQ(after.rfind("; keep me\r\n[Other]\r\nName=value\r\n", 0), 0u) << after;

  // Only the flag differs: both keys are written, the port unchanged.
  ApplySettingsTo(file, L"unused", 9000, false);
  EXPECT_EQ(ReadPortFrom(file), 9000);
  EXPECT_FALSE(ReadCanLaunchFrom(file));
}

TEST(ApplySettings, NothingChangedWritesNothing) {
  TempDir dir;
  std::wstring file = (dir / "agent.ini").wstring();
  // Spaces around the values do not stop a match. Since both values already equal what is applied,
  // the bytes stay the same.
  const std::string content = "[Settings]\r\nPort = 8167 \r\nCanLaunch = 0\r\n";
  WriteFile(dir / "agent.ini", content);
  ApplySettingsTo(file, L"unused", 8167, false);
  EXPECT_EQ(ReadFile(dir / "agent.ini"), content);
}

TEST(ApplySettings, ConcurrentCallsLeaveOneCompleteResult) {
  TempDir dir;
  std::wstring file = (dir / "agent.ini").wstring();
  // Each round must leave one call's pair whole, never one call's port with the other's flag.
  for (int round = 0; round < 30; ++round) {
    std::thread a([&] { ApplySettingsTo(file, L"unused", 1000, true); });
    std::thread b([&] { ApplySettingsTo(file, L"unused", 2000, false); });
    a.join();
    b.join();
    std::uint16_t port = ReadPortFrom(file);
    EXPECT_TRUE((port == 1000 && ReadCanLaunchFrom(file)) ||
                (port == 2000 && !ReadCanLaunchFrom(file)))
        << "round " << round << " port " << port;
  }
}

TEST(ApplySettings, RelaunchParameterText) {
  EXPECT_EQ(RelaunchParameters(8080, true), L"-relaunch -tested -setport 8080");
  // With the flag false its place stays empty, leaving two spaces.
  EXPECT_EQ(RelaunchParameters(8080, false), L"-relaunch  -setport 8080");
  EXPECT_EQ(RelaunchParameters(65535, false), L"-relaunch  -setport 65535");
}

// Nobody rewrites a read-only file, and an elevated copy starts no other:
// both are said, and nothing is written.
TEST(ApplySettings, ReadOnlyFileAndElevatedCopyStoreNothingAndSaySo) {
  TempDir dir;
  const std::wstring file = (dir / "agent.ini").wstring();
  WriteFile(dir / "agent.ini", "[Settings]\r\nPort=8167\r\n");
  std::filesystem::permissions(dir / "agent.ini",
                               std::filesystem::perms::owner_write |
                                   std::filesystem::perms::group_write |
                                   std::filesystem::perms::others_write,
                               std::filesystem::perm_options::remove);
  // A different port needs a write and is reported kReadOnly. The same port needs none and is
  // reported kStored.
  EXPECT_EQ(ApplySettingsTo(file, L"unused", 9000, false), SettingsStore::kReadOnly);
  EXPECT_EQ(ApplySettingsTo(file, L"unused", 8167, false), SettingsStore::kStored);
  EXPECT_EQ(ReadPortFrom(file), 8167);
  std::filesystem::permissions(dir / "agent.ini", std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::add);

  const std::wstring unwritable = (dir / "missing" / "agent.ini").wstring();
  // With the fifth argument false, a missing folder gives kFailed, where the four-argument call in
  // the next test gives kElevating.
  EXPECT_EQ(ApplySettingsTo(unwritable, L"unused", 9000, false, false), SettingsStore::kFailed);
}

#ifndef _WIN32
// Both writes fail (the folder does not exist, which stops root too): the
// elevated copy is started through pkexec, observed by a stand-in on the PATH.
TEST(ApplySettings, UnwritableFolderRelaunchesElevated) {
  TempDir dir;
  std::filesystem::path record = dir / "pkexec.args";
  // The script named pkexec writes its arguments one per line to a .tmp file and then renames it,
  // so the poll below sees the record whole or not at all.
  WriteFile(dir / "pkexec", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record.string() +
                                ".tmp'\nmv '" + record.string() + ".tmp' '" + record.string() +
                                "'\n");
  std::filesystem::permissions(dir / "pkexec", std::filesystem::perms::owner_all);
  std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", (dir.path().string() + ":" + saved_path).c_str(), 1);
  std::wstring settings = (dir / "missing" / "agent.ini").wstring();
  EXPECT_EQ(ApplySettingsTo(settings, L"/opt/agent/KelvaneHTTPAgent", 8080, false),
            SettingsStore::kElevating);
  setenv("PATH", saved_path.c_str(), 1);
  // Up to 1200 waits of 50 ms, about 60 seconds in all.
  for (int i = 0; i < 1200 && !std::filesystem::exists(record); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The program path comes first. With can_launch false there is no -tested, and the doubled space
  // yields no empty argument.
  EXPECT_EQ(ReadFile(record), "/opt/agent/KelvaneHTTPAgent\n-relaunch\n-setport\n8080\n");
}
#endif

}  // namespace
