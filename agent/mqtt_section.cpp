/*
 * Reads the MQTT keys of the settings file with a single ReadIniSection call into two integers and
 * eight strings, then derives the section from them. TLS is on when CAFile is set, the port
 * defaults according to TLS, the interval is clamped, and both prefixes lose their leading and
 * trailing slashes. Values that cannot be used are collected as messages in errors rather than
 * causing a failure. TopicSafe turns the host name into the default topic prefix.
 */
#include "agent/mqtt_section.h"

#include <algorithm>

#include "agent/tls_section.h"
#include "foundation/conversions.h"
#include "platform/profile.h"

namespace {

std::string Utf8(const std::wstring& text) { return WideToUtf8(text); }

// A prefix as the user wrote it, without slashes at either end.
std::string Trimmed(std::string prefix) {
  while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  while (!prefix.empty() && prefix.front() == '/') prefix.erase(0, 1);
  return prefix;
}

}  // namespace

std::string TopicSafe(const std::string& text) {
  std::string safe;
  for (char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (c >= 'A' && c <= 'Z') {
      // Upper-case ASCII is lowered; any other byte, including each byte of a multibyte UTF-8
      // character, becomes '_'.
      safe.push_back(static_cast<char>(c - 'A' + 'a'));
    } else {
      safe.push_back(plain ? c : '_');
    }
  }
  // Only an empty text gives the fixed fallback.
  return safe.empty() ? "machine" : safe;
}

MqttSection ReadMqttSectionFrom(const std::wstring& settings_file,
                                const std::wstring& executable_path, const std::string& host_name) {
  // The arrays line up by index: ints[0] is Port, whose default 0 means unset, and ints[1] is
  // Interval; texts[0] to texts[7] follow keys in order.
  const wchar_t* const int_keys[] = {L"Port", L"Interval"};
  const std::int32_t defaults[] = {0, kDefaultMqttInterval};
  std::int32_t ints[2];
  const wchar_t* const keys[] = {L"Host",     L"User",    L"Password",    L"CAFile",
                                 L"CertFile", L"KeyFile", L"TopicPrefix", L"DiscoveryPrefix"};
  std::wstring texts[8];
  platform::ReadIniSection(settings_file, kMqttSection, int_keys, defaults, ints, 2, keys, texts,
                           8);
  MqttSection section;
  section.host = Utf8(texts[0]);
  section.user = Utf8(texts[1]);
  section.password = Utf8(texts[2]);
  section.tls = !texts[3].empty();
  section.tls_files.ca_file = BesideExecutable(texts[3], executable_path);
  section.tls_files.cert_file = BesideExecutable(texts[4], executable_path);
  section.tls_files.key_file = BesideExecutable(texts[5], executable_path);
  if (!section.tls && (!texts[4].empty() || !texts[5].empty())) {
    section.errors.push_back(L"[MQTT] CertFile and KeyFile need CAFile (TLS to the broker)");
  }
  // For example, Port 0 or unset gives 1883, or 8883 with CAFile; 70000 also falls back to the
  // default and adds an error, while 0 adds none.
  section.port = ints[0] > 0 && ints[0] <= 65535 ? static_cast<std::uint16_t>(ints[0])
                                                 : (section.tls ? 8883 : 1883);
  if (ints[0] < 0 || ints[0] > 65535) {
    section.errors.push_back(L"[MQTT] Port is not between 1 and 65535: the default is used");
  }
  // Out-of-range values are clamped without an error: 2 becomes 5 and 7200 becomes 3600.
  section.interval_seconds = std::clamp(ints[1], 5, 3600);
  section.topic_prefix = Trimmed(Utf8(texts[6]));
  // For example, a host named "PC 1" gives a prefix ending in "pc_1".
  if (section.topic_prefix.empty()) section.topic_prefix = "kelvane/" + TopicSafe(host_name);
  const std::string discovery = Trimmed(Utf8(texts[7]));
  // An empty or all-slash DiscoveryPrefix keeps the struct's default.
  if (!discovery.empty()) section.discovery_prefix = discovery;
  return section;
}
