/*
 * Sets up who may reach the server, and how, from the settings file before anything listens.
 * Set-up stops with a message if the file exists but cannot be read or parsed, if [Users] has any
 * error, or if [TLS] is wanted and its credentials fail to load. Otherwise TLS streams and a user
 * check are handed to the server. Warnings and notes are reported but never stop set-up.
 */
#include "host/access_setup.h"

#include <cstdio>
#include <memory>

#include "agent/agent_server.h"
#include "agent/tls_section.h"
#include "agent/users_section.h"
#include "foundation/conversions.h"
#include "foundation/exe_files.h"
#include "foundation/log.h"
#include "http/debug_print.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "tls/tls_stream.h"

namespace {

// Every message goes to the event log, the debug trace and standard error with the same wording;
// `what` is a prefix such as "warning: ", or empty.
void Say(const wchar_t* what, const std::wstring& text) {
  ReportToEventLog(L"%ls%ls", what, text.c_str());
  DebugPrint(L"%ls%ls", what, text.c_str());
  std::fprintf(stderr, "KelvaneHTTPAgent: %s%s\n", WideToAnsi(what).c_str(),
               WideToAnsi(text).c_str());
  std::fflush(stderr);
}

void SayNotListening(const std::wstring& why) { Say(L"", why + L": not listening"); }

// A settings file that is there but cannot be read or parsed would read as
// one without [Users], [TLS] or SettingsFrom: nothing listens instead.
bool SettingsFileUsable(const std::wstring& settings_file) {
  switch (platform::CheckIniFile(settings_file)) {
    case platform::IniFileState::kMissing:
    case platform::IniFileState::kReadable:
      return true;
    case platform::IniFileState::kUnreadable:
      SayNotListening(L"the settings file " + settings_file + L" cannot be read");
      return false;
    case platform::IniFileState::kUnparsable:
      SayNotListening(L"the settings file " + settings_file +
                      L" is not a settings file (UTF-16, or a zero byte): save it as UTF-8");
      return false;
  }
  // Reached only for a state outside the four cases above, which is treated as unusable.
  return false;
}

}  // namespace

bool SetUpAccess(KelvaneHTTPAgentHTTPServer& server) {
  const std::wstring settings_file = SettingsFilePath();
  if (!SettingsFileUsable(settings_file)) return false;
  const UsersLoad users = ReadUsersSectionFrom(settings_file);
  const TlsSection tls_section = ReadTlsSectionFrom(settings_file, platform::ExecutablePath());
  // Every [Users] error is reported and none is skipped, so the server never listens with only
  // part of the users.
  if (!users.errors.empty()) {
    for (const std::wstring& error : users.errors) SayNotListening(error);
    return false;
  }
  if (tls_section.wanted) {
    tls::TlsLoad load = tls::TlsCredentials::Load(tls_section.files);
    if (load.credentials == nullptr) {
      SayNotListening(L"[TLS] " + load.error);
      return false;
    }
    // Warnings about the credentials are reported, but the stream maker is still replaced.
    for (const std::wstring& warning : load.warnings) Say(L"warning: [TLS] ", warning);
    server.UseStreams(std::make_shared<tls::TlsStreamMaker>(std::move(load.credentials)));
  }
  if (!users.users.empty()) {
    if (!tls_section.wanted) {
      Say(L"warning: ", L"[Users] without [TLS]: passwords cross the network in the clear");
    }
    const std::wstring mixed = MixedCostsNote(users.users);
    if (!mixed.empty()) Say(L"note: ", mixed);
    server.RequireUsers(std::make_shared<BasicAuthenticator>(users.users));
  }
  return true;
}
