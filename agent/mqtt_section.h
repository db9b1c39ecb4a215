#pragma once
// The [MQTT] section of the settings file, read once at start: the broker
// that Home Assistant listens to. Without Host, nothing is published and no
// connection is made.
//   Host, Port (1883; 8883 with TLS), User, Password,
//   CAFile (TLS to the broker; relative paths beside the executable),
//   CertFile and KeyFile (a client certificate, for brokers that ask),
//   TopicPrefix (default "kelvane/" and the host name, made topic-safe),
//   DiscoveryPrefix (default "homeassistant"),
//   Interval (seconds between two sends of the states; default 30, 5..3600).
#include <cstdint>
#include <string>
#include <vector>

#include "tls/tls_credentials.h"

inline constexpr const wchar_t* kMqttSection = L"MQTT";
inline constexpr std::int32_t kDefaultMqttInterval = 30;

struct MqttSection {
  std::string host;  // empty: no MQTT
  std::uint16_t port = 1883;
  std::string user, password;
  bool tls = false;  // CAFile set
  tls::TlsClientFiles tls_files;
  std::string topic_prefix;
  std::string discovery_prefix = "homeassistant";
  std::int32_t interval_seconds = kDefaultMqttInterval;
  std::vector<std::wstring> errors;  // a value that cannot be used, said once
};

MqttSection ReadMqttSectionFrom(const std::wstring& settings_file,
                                const std::wstring& executable_path, const std::string& host_name);

// `text` with every character MQTT topics or Home Assistant's ids do not
// take (anything but letters, digits, '-' and '_') as '_'; lower case.
std::string TopicSafe(const std::string& text);
