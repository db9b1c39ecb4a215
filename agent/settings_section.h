#pragma once
// The agent's two settings in the INI file beside the executable, section
// "Settings": "Port" (default 8167; only the low 16 bits count, 0 means the
// default) and "CanLaunch" (true only for 1). Every call reads the current
// file, so a change made by anyone is seen by the next call.
#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr std::uint16_t kDefaultPort = 8167;
inline constexpr const wchar_t* kSettingsSection = L"Settings";

std::uint16_t ReadPort();
bool ReadCanLaunch();

// What a request needs, with one read of the file: both settings, and the
// optional access keys (empty when missing): "SettingsFrom" (who may change
// the settings), "AllowOrigin" (the Access-Control-Allow-Origin value) and
// "AllowedHosts" (more names by which the agent's own page is reached); and
// "ExporterMetrics" (0: the Prometheus answer leaves out the agent's own
// series).
struct StoredSettings {
  std::uint16_t port;
  bool can_launch;
  std::wstring settings_from;
  std::wstring allow_origin;
  std::wstring allowed_hosts;
  bool exporter_metrics = true;
};
StoredSettings ReadSettingsFrom(const std::wstring& file);

// The optional "Bind" key: the address to listen on, empty when missing.
std::wstring ReadBindFrom(const std::wstring& file);
std::wstring ReadBind();

// The same reads from a given settings file.
std::uint16_t ReadPortFrom(const std::wstring& file);
bool ReadCanLaunchFrom(const std::wstring& file);

// The optional "History" key: how many seconds of readings the agent keeps
// for its dashboard, one sample a second. Missing, empty or not a whole
// number: the default; above the maximum: the maximum; 0: none kept (and no
// sampling at all).
inline constexpr std::int32_t kDefaultHistorySeconds = 3600;
inline constexpr std::int32_t kMaxHistorySeconds = 86400;
std::int32_t HistorySecondsFromText(const std::wstring& text);
std::int32_t ReadHistorySecondsFrom(const std::wstring& file);

// The optional "MaxConnections" key: the cap on open connections, read at
// start. Missing, 0 or not a whole number: 0, which leaves the server's
// default (the open-file limit less a reserve).
std::size_t ReadMaxConnectionsFrom(const std::wstring& file);

// Connections that stay open after an answer, read at start: "KeepAlive"
// (1: on every port; 0: off everywhere; missing: on over TLS only),
// "KeepAliveTimeout" (seconds an open connection waits for its next
// request; 0: none stays open; missing or negative: 75, at most 3600) and
// "KeepAliveRequests" (requests one connection carries at most; missing or
// below 1: 1000).
inline constexpr std::int32_t kDefaultKeepAliveSeconds = 75;
inline constexpr std::int32_t kMaxKeepAliveSeconds = 3600;
inline constexpr std::int32_t kDefaultKeepAliveRequests = 1000;
struct KeepAliveSettings {
  bool plain = false;   // on plain HTTP
  bool secure = false;  // over TLS
  std::int32_t timeout_seconds = kDefaultKeepAliveSeconds;
  std::int32_t requests = kDefaultKeepAliveRequests;
};
KeepAliveSettings ReadKeepAliveFrom(const std::wstring& file);
