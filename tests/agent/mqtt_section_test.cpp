#include "agent/mqtt_section.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace {

using testing_support::TempDir;
using testing_support::WriteFile;

TEST(MqttSectionTest, DefaultsFromTheHostAndTheChoiceOfTls) {
  TempDir dir;
  const auto ini = dir / "agent.ini";
  const std::wstring exe = (dir / "KelvaneHTTPAgent").wstring();
  WriteFile(ini, "[Settings]\r\nPort=8167\r\n");
  EXPECT_TRUE(ReadMqttSectionFrom(ini.wstring(), exe, "pc").host.empty());

  WriteFile(ini, "[MQTT]\r\nHost=broker.lan\r\nUser=ha\r\nPassword=\"s3cret word\"\r\n");
  MqttSection plain = ReadMqttSectionFrom(ini.wstring(), exe, "Office PC.lan");
  EXPECT_EQ(plain.host, "broker.lan");
  EXPECT_EQ(plain.port, 1883);
  EXPECT_EQ(plain.password, "s3cret word");
  EXPECT_FALSE(plain.tls);
  EXPECT_EQ(plain.topic_prefix, "kelvane/office_pc_lan");
  EXPECT_EQ(plain.discovery_prefix, "homeassistant");
  EXPECT_EQ(plain.interval_seconds, 30);
  EXPECT_TRUE(plain.errors.empty());

  WriteFile(ini,
            "[MQTT]\r\nHost=broker\r\nCAFile=ca.pem\r\nTopicPrefix=/pcs/a/\r\n"
            "DiscoveryPrefix=ha/\r\nInterval=1\r\nPort=70000\r\n");
  MqttSection secure = ReadMqttSectionFrom(ini.wstring(), exe, "pc");
  EXPECT_TRUE(secure.tls);
  EXPECT_EQ(secure.port, 8883);
  EXPECT_EQ(secure.tls_files.ca_file, (dir / "ca.pem").wstring());
  EXPECT_EQ(secure.topic_prefix, "pcs/a");
  EXPECT_EQ(secure.discovery_prefix, "ha");
  EXPECT_EQ(secure.interval_seconds, 5);
  EXPECT_EQ(secure.errors.size(), 1u);  // the port
}

}  // namespace
