/*
 * Reads the [Settings] values from the settings file (SettingsFilePath for the calls without a
 * file) and turns the stored values into usable ones. A port of 0 becomes the default, the flags
 * compare against 1, the history length is parsed and capped, and the connection and keep-alive
 * values are clamped. Each function reads the file again; nothing is cached.
 */
#include "agent/settings_section.h"

#include <algorithm>

#include "foundation/exe_files.h"
#include "platform/profile.h"

namespace {

std::uint16_t PortFromStored(std::int32_t stored) {
  // Only the low 16 bits are kept: 65536 becomes 0, which then becomes kDefaultPort.
  auto port = static_cast<std::uint16_t>(stored);
  return port == 0 ? kDefaultPort : port;
}

}  // namespace

std::uint16_t ReadPortFrom(const std::wstring& file) {
  return PortFromStored(platform::ReadIniInt(file, kSettingsSection, L"Port", 0));
}

bool ReadCanLaunchFrom(const std::wstring& file) {
  // Only exactly 1 enables launching; 2 or -1 leave it off.
  return platform::ReadIniInt(file, kSettingsSection, L"CanLaunch", 0) == 1;
}

StoredSettings ReadSettingsFrom(const std::wstring& file) {
  const wchar_t* const keys[] = {L"Port", L"CanLaunch", L"ExporterMetrics"};
  // ExporterMetrics defaults to 1, so it stays on unless it is set to 0.
  const std::int32_t defaults[] = {0, 0, 1};
  std::int32_t values[3];
  const wchar_t* const text_keys[] = {L"SettingsFrom", L"AllowOrigin", L"AllowedHosts"};
  std::wstring texts[3];
  platform::ReadIniSection(file, kSettingsSection, keys, defaults, values, 3, text_keys, texts, 3);
  // The order must match StoredSettings' members: port, launch flag, SettingsFrom, AllowOrigin,
  // AllowedHosts, metrics flag.
  return {PortFromStored(values[0]), values[1] == 1,      std::move(texts[0]),
          std::move(texts[1]),       std::move(texts[2]), values[2] != 0};
}

std::wstring ReadBindFrom(const std::wstring& file) {
  const wchar_t* const key = L"Bind";
  std::wstring value;
  platform::ReadIniSection(file, kSettingsSection, nullptr, nullptr, nullptr, 0, &key, &value, 1);
  return value;
}

std::wstring ReadBind() { return ReadBindFrom(SettingsFilePath()); }

std::uint16_t ReadPort() { return ReadPortFrom(SettingsFilePath()); }

bool ReadCanLaunch() { return ReadCanLaunchFrom(SettingsFilePath()); }

// Surrounding spaces and tabs are trimmed. A blank text gives the default, and any other character
// gives the default too ("60s", "-5", "1 0"). Once the value passes kMaxHistorySeconds the cap is
// returned at once, which also keeps long digit strings from overflowing.
std::int32_t HistorySecondsFromText(const std::wstring& text) {
  std::size_t begin = text.find_first_not_of(L" \t");
  std::size_t end = text.find_last_not_of(L" \t");
  if (begin == std::wstring::npos) return kDefaultHistorySeconds;
  std::int64_t value = 0;
  for (std::size_t i = begin; i <= end; ++i) {
    if (text[i] < L'0' || text[i] > L'9') return kDefaultHistorySeconds;
    value = value * 10 + (text[i] - L'0');
    if (value > kMaxHistorySeconds) return kMaxHistorySeconds;
  }
  return static_cast<std::int32_t>(value);
}

std::int32_t ReadHistorySecondsFrom(const std::wstring& file) {
  const wchar_t* const key = L"History";
  std::wstring value;
  platform::ReadIniSection(file, kSettingsSection, nullptr, nullptr, nullptr, 0, &key, &value, 1);
  return HistorySecondsFromText(value);
}

std::size_t ReadMaxConnectionsFrom(const std::wstring& file) {
  const std::int32_t value = platform::ReadIniInt(file, kSettingsSection, L"MaxConnections", 0);
  // Zero, negative or absent values all give 0.
  return value > 0 ? static_cast<std::size_t>(value) : 0;
}

KeepAliveSettings ReadKeepAliveFrom(const std::wstring& file) {
  const wchar_t* const keys[] = {L"KeepAlive", L"KeepAliveTimeout", L"KeepAliveRequests"};
  // A KeepAlive of -1 stands for unset, and the timeout and request count apply only when set
  // (timeout of 0 or more, capped; requests of 1 or more). Otherwise they keep the struct's
  // defaults.
  const std::int32_t defaults[] = {-1, -1, 0};
  std::int32_t values[3];
  platform::ReadIniInts(file, kSettingsSection, keys, defaults, values, 3);
  KeepAliveSettings settings;
  if (values[1] >= 0) settings.timeout_seconds = std::min(values[1], kMaxKeepAliveSeconds);
  if (values[2] >= 1) settings.requests = values[2];
  // Keep-alive needs a positive timeout and a KeepAlive other than 0; plain connections also need
  // KeepAlive exactly 1. With KeepAlive unset and a timeout of 5, secure is on and plain is off.
  const bool any = settings.timeout_seconds > 0 && values[0] != 0;
  settings.plain = any && values[0] == 1;
  settings.secure = any;
  return settings;
}
