#pragma once
// Refusals worth the event log (a client certificate refused), said once
// per client and cause, and at most kRefusalsPerMinute a minute in all, so
// that a client that retries, or many, cannot flood the log.
#include <cstddef>
#include <string>

#include "platform/net_address.h"

inline constexpr int kRefusalsPerMinute = 10;
inline constexpr std::size_t kRememberedRefusals = 1024;

// True when it was said.
bool ReportRefusal(const platform::IpAddress& client, const std::wstring& cause);
