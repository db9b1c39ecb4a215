/*
 * Turns a look at the readings into MQTT messages for Home Assistant discovery, appended to a
 * caller's vector, with no I/O. MakeEntities builds one Entity per reading, with its id, topics
 * and configuration JSON. PublishConfigs compares the current configurations with `published_` and
 * emits new, changed and cleared ones. PublishStates uses each entity's last shown availability
 * and state word to send only changes unless `all` is set. Changes is the per-tick entry, All
 * forces everything by clearing `published_` first, and SeenConfig clears retained configurations
 * this node no longer owns.
 */
#include "agent/home_assistant.h"

#include <cmath>
#include <cstring>
#include <set>

#include "agent/mqtt_section.h"
#include "agent/render_common.h"
#include "agent/renderers.h"
#include "foundation/conversions.h"

namespace {

// Home Assistant's device class and unit for each kind (its sensor and
// binary sensor device classes); an empty class where it has none.
struct HaKind {
  const char* device_class;
  const char* unit;
  const char* state_class;
  double per_unit;  // the published value per natural unit (J -> Wh)
  bool binary;
};

// The table is indexed by the kind's integer value, so its rows must follow ReadingKind's order.
// The energy row's per_unit turns joules into watt-hours: 7200 J times 1/3600 gives 2 Wh.
const HaKind& HaKindOf(ReadingKind kind) {
  static const HaKind kinds[kReadingKinds] = {
      {"temperature",
       "\xC2\xB0"
       "C",
       "measurement", 1, false},                                // Temperature
      {"", "rpm", "measurement", 1, false},                     // Fan
      {"voltage", "V", "measurement", 1, false},                // Voltage
      {"current", "A", "measurement", 1, false},                // Current
      {"power", "W", "measurement", 1, false},                  // Power
      {"energy", "Wh", "total_increasing", 1.0 / 3600, false},  // Energy (a counter)
      {"humidity", "%", "measurement", 1, false},               // Humidity
      {"", "%", "measurement", 1, false},                       // Duty
      {"frequency", "Hz", "measurement", 1, false},             // Frequency
      {"tamper", "", "", 1, true},                              // Intrusion
  };
  return kinds[static_cast<int>(kind)];
}

// JSON has no NaN or infinity, so a non-finite value is written as null.
void AppendNumber(std::string& out, double value) {
  if (std::isfinite(value)) {
    render::AppendShortestNumber(out, value);
  } else {
    out += "null";
  }
}

void AppendQuoted(std::string& out, const std::string& text) {
  out += '"';
  out += EscapeJson(text);
  out += '"';
}

void AppendField(std::string& out, const char* key, const std::string& text) {
  out += ",\"";
  out += key;
  out += "\":";
  AppendQuoted(out, text);
}

// Every configuration embeds this same device object, keyed by NodeId, so Home Assistant groups
// all entities of the host under one device.
std::string DeviceJson(const HaTopics& topics) {
  std::string device = "{\"identifiers\":[";
  AppendQuoted(device, topics.NodeId());
  device += "],\"name\":";
  AppendQuoted(device, topics.host_name);
  device += ",\"model\":\"KelvaneHTTPAgent\",\"sw_version\":\"" KV_VERSION "\"}";
  return device;
}

// Prefers the user's name for the reading; otherwise it falls back to the kind's key, a space and
// the position from 1, e.g. index 0 gives the key then " 1".
std::string ReadingName(const SensorNames* names, ReadingKind kind, int index) {
  const SensorName* name = render::NameOf(names, kind, index);
  if (name != nullptr) return WideToUtf8(name->name.wide);
  return std::string(InfoOf(kind).key) + " " + std::to_string(index + 1);
}

// A reading without a status counts as Ok. The returned pointer is kept in Entity::shown_word and
// compared by text, so a changed word is detected even if pointers differ.
const char* StateWord(const HaLook& look, int kind, int index) {
  const ReadingStatus* status = look.statuses.Of(kind, index);
  return limits::StateName(status != nullptr ? status->state : limits::State::Ok);
}

// True as soon as any reading of any kind is Critical or Alarm; a warning alone does not count.
bool Critical(const ReadingStatuses& statuses) {
  for (const auto& kind : statuses.kinds) {
    for (const ReadingStatus& status : kind) {
      if (status.state == limits::State::Critical || status.state == limits::State::Alarm) {
        return true;
      }
    }
  }
  return false;
}

std::string StatePayload(const HaLook& look, int kind, int index, const HaKind& ha,
                         const char* word) {
  std::string state = "{\"value\":";
  // The value is scaled by per_unit, as the configuration's unit expects; the limits that follow
  // are written as stored.
  AppendNumber(state, look.list.At(KindAt(kind), index).value * ha.per_unit);
  state += ",\"state\":\"";
  state += word;
  state += '"';
  const ReadingStatus* status = look.statuses.Of(kind, index);
  // Without a status the payload carries only the value and the state word.
  if (status == nullptr) return state + '}';
  const limits::ReadingLimits& l = status->limits;
  const std::pair<const char*, const std::optional<double>*> limits[] = {
      {"low_critical", &l.low_critical},
      {"low_warning", &l.low_warning},
      {"high_warning", &l.high_warning},
      {"high_critical", &l.high_critical}};
  for (const auto& [key, limit] : limits) {
    if (!limit->has_value()) continue;
    state += ",\"";
    state += key;
    state += "\":";
    AppendNumber(state, **limit);
  }
  return state + '}';
}

}  // namespace

std::string HaTopics::NodeId() const { return "kelvane_" + TopicSafe(host_name); }

// Uses "chip_input" made topic-safe when the source has both parts; otherwise it uses the kind's
// word, "_" and the position from 1.
std::string HaReadingId(const Readings& readings, ReadingKind kind, int index) {
  const SourceName* source = readings.SourceOf(kind, index);
  if (source != nullptr && !source->chip.empty() && !source->input.empty()) {
    return TopicSafe(source->chip + "_" + source->input);
  }
  return std::string(InfoOf(kind).word) + "_" + std::to_string(index + 1);
}

// Each '+' matches one topic level, so this covers both component types and every entity id under
// this node.
std::string HaSync::ConfigFilter() const {
  return topics_.discovery_prefix + "/+/" + topics_.NodeId() + "/+/config";
}

bool HaSync::MakeEntities(const HaLook& look) {
  std::array<int, kReadingKinds> counts{};
  for (int kind = 0; kind < kReadingKinds; ++kind) counts[kind] = look.list.Count(KindAt(kind));
  // Rebuilds only when the names object, the source object or a count changed, compared by
  // pointer. Holding `names_held_` keeps the old names alive, so their address cannot be reused by
  // a new object and be mistaken for it.
  if (made_ && look.names.get() == made_for_names_ && look.list.source == made_for_source_ &&
      counts == made_for_counts_) {
    return false;
  }
  made_ = true;
  names_held_ = look.names;
  made_for_names_ = look.names.get();
  made_for_source_ = look.list.source;
  made_for_counts_ = counts;
  const std::string node = topics_.NodeId();
  const std::string device = DeviceJson(topics_);
  // Ids are kept unique across all kinds, because the state topic and unique_id are built from the
  // id alone.
  std::set<std::string> taken;
  for (int kind = 0; kind < kReadingKinds; ++kind) {
    const HaKind& ha = HaKindOf(KindAt(kind));
    entities_[kind].clear();
    for (int index = 0; index < counts[kind]; ++index) {
      Entity entity;
      entity.id = HaReadingId(look.list, KindAt(kind), index);
      // Two readings whose ids are made alike keep apart by their order.
      for (int n = 2; !taken.insert(entity.id).second; ++n) {
        entity.id = HaReadingId(look.list, KindAt(kind), index) + "_" + std::to_string(n);
      }
      entity.config_topic = topics_.discovery_prefix +
                            (ha.binary ? "/binary_sensor/" : "/sensor/") + node + "/" + entity.id +
                            "/config";
      entity.state_topic = topics_.prefix + "/" + entity.id;
      const std::string& state_topic = entity.state_topic;
      std::string& c = entity.config;
      c = "{\"name\":";
      AppendQuoted(c, ReadingName(look.names.get(), KindAt(kind), index));
      AppendField(c, "unique_id", node + "_" + entity.id);
      AppendField(c, "state_topic", state_topic);
      // Attributes come from the state topic too, so the state word and limits in the payload show
      // as entity attributes.
      AppendField(c, "json_attributes_topic", state_topic);
      if (ha.binary) {
        c +=
            R"(,"value_template":"{{ value_json.value | int }}","payload_on":"1","payload_off":"0")";
      } else {
        c += R"(,"value_template":"{{ value_json.value }}")";
        AppendField(c, "state_class", ha.state_class);
        AppendField(c, "unit_of_measurement", ha.unit);
      }
      // Fans and duty have an empty class, so the key is left out.
      if (*ha.device_class != '\0') AppendField(c, "device_class", ha.device_class);
      // With mode "all", an entity is available only while both the agent's topic and the
      // reading's own topic say "online".
      c += ",\"availability_mode\":\"all\",\"availability\":[{\"topic\":";
      AppendQuoted(c, availability_topic_);
      c += "},{\"topic\":";
      AppendQuoted(c, state_topic + "/availability");
      c += "}],\"device\":" + device + "}";
      entities_[kind].push_back(std::move(entity));
    }
  }
  return true;
}

void HaSync::PublishStates(const HaLook& look, bool all, std::vector<MqttMessage>& out) {
  for (int kind = 0; kind < kReadingKinds; ++kind) {
    const HaKind& ha = HaKindOf(KindAt(kind));
    for (std::size_t i = 0; i < entities_[kind].size(); ++i) {
      Entity& entity = entities_[kind][i];
      const int index = static_cast<int>(i);
      // The count check matters because entities stay when the monitor is down, and their lists
      // can outlast a shrunken reading list.
      const bool available = look.up && index < look.list.Count(KindAt(kind)) &&
                             !look.list.At(KindAt(kind), index).asleep;
      if (all || available != entity.shown_available) {
        out.push_back(
            {entity.state_topic + "/availability", available ? "online" : "offline", true});
        entity.shown_available = available;
      }
      if (!available) continue;
      const char* word = StateWord(look, kind, index);
      // Outside `all`, a state is sent only when its word changed; a new value with the same word
      // waits for the next states_due.
      if (!all && entity.shown_word != nullptr && std::strcmp(word, entity.shown_word) == 0)
        continue;
      entity.shown_word = word;
      out.push_back({entity.state_topic, StatePayload(look, kind, index, ha, word), false});
    }
  }
  // `problem_` starts at -1, so the first call always publishes. While the monitor is down the
  // problem is OFF.
  const int problem = look.up && Critical(look.statuses) ? 1 : 0;
  if (all || problem != problem_) {
    out.push_back({topics_.prefix + "/problem", problem == 1 ? "ON" : "OFF", false});
    problem_ = problem;
  }
}

// Builds every configuration it should now have, the problem entity included. A topic published
// before but absent now gets an empty retained payload, which removes it, and only new or changed
// ones are sent again.
void HaSync::PublishConfigs(std::vector<MqttMessage>& out) {
  std::map<std::string, std::string> now;
  std::string problem = "{\"name\":\"Problem\",\"device_class\":\"problem\"";
  AppendField(problem, "unique_id", topics_.NodeId() + "_problem");
  AppendField(problem, "state_topic", topics_.prefix + "/problem");
  AppendField(problem, "availability_topic", availability_topic_);
  problem += ",\"device\":" + DeviceJson(topics_) + "}";
  now[topics_.discovery_prefix + "/binary_sensor/" + topics_.NodeId() + "/problem/config"] =
      std::move(problem);
  for (const auto& kind : entities_) {
    for (const Entity& entity : kind) now[entity.config_topic] = entity.config;
  }
  for (const auto& [topic, config] : published_) {
    if (now.count(topic) == 0) out.push_back({topic, "", true});  // gone for good
  }
  for (const auto& [topic, config] : now) {
    const auto before = published_.find(topic);
    if (before == published_.end() || before->second != config)
      out.push_back({topic, config, true});
  }
  // `published_` is replaced only after the diff, so the next call compares against exactly what
  // was sent.
  published_ = std::move(now);
}

// Clearing `published_` makes Changes see `again`, which republishes every configuration and every
// state after the availability.
void HaSync::All(const HaLook& look, std::vector<MqttMessage>& out) {
  out.push_back({availability_topic_, "online", true});
  published_.clear();
  Changes(look, true, out);
}

void HaSync::Changes(const HaLook& look, bool states_due, std::vector<MqttMessage>& out) {
  // Without the monitor's data the entities stay, shown unavailable.
  const bool remade = look.up && MakeEntities(look);
  const bool again = published_.empty();
  if (remade || again) PublishConfigs(out);
  PublishStates(look, states_due || remade || again, out);
}

void HaSync::SeenConfig(const std::string& topic, const std::string& payload,
                        std::vector<MqttMessage>& out) {
  // Only once the readings were seen: a monitor not yet started removes
  // nothing.
  if (!made_ || payload.empty() || published_.count(topic) != 0) return;
  out.push_back({topic, "", true});
}
