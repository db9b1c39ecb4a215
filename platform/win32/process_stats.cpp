#define PSAPI_VERSION 2  // GetProcessMemoryInfo from kernel32, no psapi.dll
#include "platform/process_stats.h"

#include <windows.h>
// After windows.h, whose types it uses.
#include <psapi.h>

namespace platform {
namespace {

// 100-nanosecond intervals in a FILETIME, as a count.
std::uint64_t Count(const FILETIME& time) {
  return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// FILETIME counts from 1601; Unix time from 1970.
constexpr std::uint64_t kEpochDifference = 116444736000000000ull;
// The most handles a Windows process may hold.
constexpr std::uint64_t kMaxHandles = 16 * 1024 * 1024;

}  // namespace

bool ReadProcessStats(ProcessStats& stats) {
  HANDLE self = GetCurrentProcess();
  bool complete = true;
  FILETIME created{}, exited{}, kernel{}, user{};
  if (GetProcessTimes(self, &created, &exited, &kernel, &user)) {
    stats.cpu_seconds = static_cast<double>(Count(kernel) + Count(user)) / 1e7;
    stats.start_time_seconds = static_cast<double>(Count(created) - kEpochDifference) / 1e7;
  } else {
    complete = false;
  }
  PROCESS_MEMORY_COUNTERS_EX memory{};
  memory.cb = sizeof memory;
  if (GetProcessMemoryInfo(self, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory),
                           sizeof memory)) {
    stats.resident_bytes = memory.WorkingSetSize;
    // Private bytes, as the official client libraries give it; the commit
    // charge, the same count, where the system leaves that 0 (wine).
    stats.virtual_bytes = memory.PrivateUsage != 0 ? memory.PrivateUsage : memory.PagefileUsage;
  } else {
    complete = false;
  }
  DWORD handles = 0;
  if (GetProcessHandleCount(self, &handles)) {
    stats.open_fds = handles;
  } else {
    complete = false;
  }
  stats.max_fds = kMaxHandles;
  return complete;
}

}  // namespace platform
