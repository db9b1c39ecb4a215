#pragma once
// What Home Assistant is told over MQTT: one device for the machine, one
// entity per reading with its discovery configuration (retained), its state
// (value, state word and limits, as JSON), and its own availability, so
// that a reading asleep shows unavailable and a reading gone for good is
// removed (an empty retained configuration). A binary "problem" entity says
// whether any reading is critical or in alarm. No I/O here: HaSync says
// what to publish, the publisher sends it.
//
// Topics, under the topic prefix P and the discovery prefix D:
//   P/availability                 "online" / "offline" (the last will), retained
//   P/<id>                         a reading's state, JSON
//   P/<id>/availability            "online" / "offline" (asleep), retained
//   P/problem                      "ON" / "OFF"
//   D/<sensor|binary_sensor>/<node>/<id>/config
#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "agent/reading_status.h"
#include "agent/sensor_names.h"
#include "sensors/readings.h"

struct MqttMessage {
  std::string topic, payload;
  bool retain = false;
};

struct HaTopics {
  std::string prefix;            // P
  std::string discovery_prefix;  // D
  std::string host_name;         // the device's name
  // "kelvane_" and the topic-safe host name: the device's identifier and
  // the node of its discovery topics.
  std::string NodeId() const;
};

// One look at the readings, as the publisher takes it.
struct HaLook {
  bool up = false;  // the monitor's data is there
  Readings list;
  std::shared_ptr<const SensorNames> names;  // may be null
  ReadingStatuses statuses;
};

class HaSync {
 public:
  explicit HaSync(HaTopics topics) : topics_(std::move(topics)) {}

  // Everything, as after connecting or when Home Assistant comes back: the
  // availability, every configuration and every state.
  void All(const HaLook& look, std::vector<MqttMessage>& out);
  // What changed since the last call: new and gone entities, readings
  // fallen asleep or awake, states whose word changed (at once), and every
  // state when `states_due` (the interval).
  void Changes(const HaLook& look, bool states_due, std::vector<MqttMessage>& out);
  // A configuration retained on our node's discovery topics (the broker
  // sends them when we subscribe): one of no current entity is cleared.
  void SeenConfig(const std::string& topic, const std::string& payload,
                  std::vector<MqttMessage>& out);

  const std::string& AvailabilityTopic() const { return availability_topic_; }
  std::string StatusTopic() const { return topics_.discovery_prefix + "/status"; }
  // Where the retained configurations of this node are (a subscription).
  std::string ConfigFilter() const;

 private:
  struct Entity {
    std::string id, config_topic, config, state_topic;
    // What was last published of it.
    bool shown_available = false;
    const char* shown_word = nullptr;
  };
  // The entities of these readings, made again only when the names change;
  // true when they were.
  bool MakeEntities(const HaLook& look);
  void PublishConfigs(std::vector<MqttMessage>& out);
  void PublishStates(const HaLook& look, bool all, std::vector<MqttMessage>& out);

  HaTopics topics_;
  std::string availability_topic_ = topics_.prefix + "/availability";
  std::vector<Entity> entities_[kReadingKinds];
  const SensorNames* made_for_names_ = nullptr;
  std::shared_ptr<const SensorNames> names_held_;
  std::shared_ptr<const SourceNames> made_for_source_;
  std::array<int, kReadingKinds> made_for_counts_{};
  bool made_ = false;
  std::map<std::string, std::string> published_;  // config topic -> its configuration
  int problem_ = -1;                              // 1 "ON", 0 "OFF" last published
};

// The discovery configuration of one reading, and its state, as published
// (exposed for tests).
std::string HaReadingId(const Readings& readings, ReadingKind kind, int index);
