/*
 * Logs a refused client and cause only when that pair is new and fewer than kRefusalsPerMinute
 * were logged this minute; one process-wide record, under its mutex, holds the pairs and the
 * minute's count.
 */
#include "http/refusal_report.h"

#include <mutex>
#include <set>

#include "foundation/conversions.h"
#include "foundation/ip_address.h"
#include "foundation/log.h"
#include "platform/clock.h"

namespace {

struct Said {
  std::mutex mutex;
  std::set<std::wstring> keys;  // client and cause, guarded by mutex
  std::uint32_t minute_start = 0;
  int in_minute = 0;
};

Said& TheSaid() {
  static Said* said = new Said;  // used until the end
  return *said;
}

}  // namespace

bool ReportRefusal(const platform::IpAddress& client, const std::wstring& cause) {
  const std::wstring address = AnsiToWide(FormatIpAddress(Unmapped(client))).GetString();
  Said& said = TheSaid();
  {
    std::lock_guard<std::mutex> hold(said.mutex);
    const std::uint32_t now = platform::TickCount();
    // Unsigned subtraction survives the tick count wrapping: start 4294967000, now 100 gives 396.
    if (now - said.minute_start >= 60000) {
      said.minute_start = now;
      said.in_minute = 0;
    }
    if (said.in_minute >= kRefusalsPerMinute) return false;
    // At the limit all pairs are forgotten at once, so any may be said again.
    if (said.keys.size() >= kRememberedRefusals) said.keys.clear();
    // A repeated pair neither logs nor counts toward the minute.
    if (!said.keys.insert(address + L" " + cause).second) return false;
    ++said.in_minute;
  }
  ReportToEventLog(L"Refused %ls: %ls", address.c_str(), cause.c_str());
  return true;
}
