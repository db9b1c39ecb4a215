// What Home Assistant is told: each kind's class and unit, ids from the
// chip and input, a reading asleep shown unavailable, a reading gone
// removed, a changed state sent at once, and old configurations cleared.
#include "agent/home_assistant.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

HaTopics Topics() { return HaTopics{"kv/pc", "homeassistant", "PC"}; }

// One reading of each kind, the first temperature named by our monitor.
HaLook EveryKind() {
  HaLook look;
  look.up = true;
  auto source = std::make_shared<SourceNames>();
  for (int kind = 0; kind < kReadingKinds; ++kind) {
    look.list.kinds[kind].push_back({kind == static_cast<int>(ReadingKind::Energy) ? 7200.0 : 1.0});
    source->kinds[kind].push_back({});
    look.statuses.kinds[kind].push_back({});
  }
  source->kinds[0][0] = {"coretemp-isa-0000", "coretemp", "temp1", "Package id 0"};
  look.list.source = source;
  look.names = std::make_shared<const SensorNames>(NameSensors(look.list, ReadingLabels{}));
  return look;
}

const MqttMessage* Find(const std::vector<MqttMessage>& out, const std::string& topic) {
  for (const MqttMessage& m : out) {
    if (m.topic == topic) return &m;
  }
  return nullptr;
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(HomeAssistantTest, EachKindHasItsClassUnitAndStateClass) {
  struct Row {
    const char* topic;
    const char* has;
  };
  const Row rows[] = {
      {"sensor/kelvane_pc/coretemp-isa-0000_temp1", R"("device_class":"temperature")"},
      {"sensor/kelvane_pc/fan_1", R"("unit_of_measurement":"rpm")"},
      {"sensor/kelvane_pc/voltage_1", R"("unit_of_measurement":"V","device_class":"voltage")"},
      {"sensor/kelvane_pc/current_1", R"("unit_of_measurement":"A","device_class":"current")"},
      {"sensor/kelvane_pc/power_1", R"("unit_of_measurement":"W","device_class":"power")"},
      {"sensor/kelvane_pc/energy_1",
       R"("state_class":"total_increasing","unit_of_measurement":"Wh")"},
      {"sensor/kelvane_pc/humidity_1", R"("unit_of_measurement":"%","device_class":"humidity")"},
      {"sensor/kelvane_pc/duty_1", R"("unit_of_measurement":"%")"},
      {"sensor/kelvane_pc/frequency_1", R"("unit_of_measurement":"Hz","device_class":"frequency")"},
      {"binary_sensor/kelvane_pc/intrusion_1", R"("device_class":"tamper")"},
      {"binary_sensor/kelvane_pc/problem", R"("device_class":"problem")"},
  };
  HaSync sync(Topics());
  std::vector<MqttMessage> out;
  sync.All(EveryKind(), out);
  for (const Row& row : rows) {
    const MqttMessage* config = Find(out, std::string("homeassistant/") + row.topic + "/config");
    ASSERT_NE(config, nullptr) << row.topic;
    EXPECT_TRUE(config->retain);
    EXPECT_TRUE(Has(config->payload, row.has)) << config->payload;
    EXPECT_TRUE(Has(config->payload, R"("identifiers":["kelvane_pc"],"name":"PC")"));
  }
  EXPECT_TRUE(
      Has(Find(out, "homeassistant/sensor/kelvane_pc/coretemp-isa-0000_temp1/config")->payload,
          R"("name":"coretemp Package id 0")"));
  EXPECT_EQ(Find(out, "kv/pc/energy_1")->payload, R"({"value":2,"state":"ok"})");  // 7200 J
  EXPECT_FALSE(
      Has(Find(out, "homeassistant/sensor/kelvane_pc/fan_1/config")->payload, "device_class"));
}

TEST(HomeAssistantTest, AsleepIsUnavailableAndGoneIsRemoved) {
  HaSync sync(Topics());
  std::vector<MqttMessage> out;
  HaLook look = EveryKind();
  sync.All(look, out);
  out.clear();
  look.list.kinds[0][0].asleep = true;
  sync.Changes(look, false, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].topic, "kv/pc/coretemp-isa-0000_temp1/availability");
  EXPECT_EQ(out[0].payload, "offline");
  out.clear();
  sync.Changes(look, true, out);  // the interval: no state while asleep
  EXPECT_EQ(Find(out, "kv/pc/coretemp-isa-0000_temp1"), nullptr);
  EXPECT_NE(Find(out, "kv/pc/fan_1"), nullptr);

  out.clear();
  look.list.kinds[2].clear();  // the voltage is gone for good
  look.statuses.kinds[2].clear();
  sync.Changes(look, false, out);
  const MqttMessage* removed = Find(out, "homeassistant/sensor/kelvane_pc/voltage_1/config");
  ASSERT_NE(removed, nullptr);
  EXPECT_TRUE(removed->payload.empty());
  EXPECT_TRUE(removed->retain);
}

TEST(HomeAssistantTest, AChangedStateIsSentAtOnceAndTheProblemWithIt) {
  HaSync sync(Topics());
  std::vector<MqttMessage> out;
  HaLook look = EveryKind();
  sync.All(look, out);
  out.clear();
  look.list.kinds[1][0].value = 5;
  sync.Changes(look, false, out);
  EXPECT_TRUE(out.empty());  // a value alone waits for the interval
  look.statuses.kinds[1][0].state = limits::State::Critical;
  look.statuses.kinds[1][0].limits.low_critical = 300;
  sync.Changes(look, false, out);
  ASSERT_NE(Find(out, "kv/pc/fan_1"), nullptr);
  EXPECT_EQ(Find(out, "kv/pc/fan_1")->payload,
            R"({"value":5,"state":"critical","low_critical":300})");
  EXPECT_EQ(Find(out, "kv/pc/problem")->payload, "ON");
}

TEST(HomeAssistantTest, ConfigurationsOfReadingsNoLongerThereAreCleared) {
  HaSync sync(Topics());
  std::vector<MqttMessage> out;
  sync.All(HaLook{}, out);  // the monitor not started yet
  out.clear();
  sync.SeenConfig("homeassistant/sensor/kelvane_pc/nct6775-isa-0290_in9/config", "{}", out);
  EXPECT_TRUE(out.empty());
  sync.Changes(EveryKind(), false, out);
  out.clear();
  sync.SeenConfig("homeassistant/sensor/kelvane_pc/nct6775-isa-0290_in9/config", "{}", out);
  sync.SeenConfig("homeassistant/sensor/kelvane_pc/fan_1/config", "{}", out);  // current
  sync.SeenConfig("homeassistant/sensor/kelvane_pc/old/config", "", out);      // cleared
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].topic, "homeassistant/sensor/kelvane_pc/nct6775-isa-0290_in9/config");
  EXPECT_TRUE(out[0].payload.empty() && out[0].retain);
  EXPECT_EQ(sync.ConfigFilter(), "homeassistant/+/kelvane_pc/+/config");
}

}  // namespace
