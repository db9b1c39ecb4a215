#pragma once
// What this process costs, as exporters report it about themselves (the
// meanings of the official Prometheus client libraries' process collector).
//
// Linux: /proc/self/stat (user and system time, virtual size, resident
// pages, start time after boot with /proc/stat's btime), /proc/self/fd,
// and the soft limit on descriptors. Windows: the process's own counters:
// GetProcessTimes, GetProcessMemoryInfo (working set; private bytes as the
// virtual memory) and GetProcessHandleCount, with Windows' own bound on
// handles (16,777,216) as the most.
#include <cstdint>

namespace platform {

struct ProcessStats {
  double cpu_seconds = 0;  // user and system time, seconds
  std::uint64_t resident_bytes = 0;
  std::uint64_t virtual_bytes = 0;
  double start_time_seconds = 0;  // since the Unix epoch
  std::uint64_t open_fds = 0;     // descriptors (Windows: handles) open now
  std::uint64_t max_fds = 0;      // the most it may open
};

// False when the system would not say (the fields then hold what it did).
bool ReadProcessStats(ProcessStats& stats);

}  // namespace platform
