#include "platform/process_stats.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace platform {
namespace {

std::string ReadSmallFile(const char* path) {
  std::string text;
  if (FILE* file = std::fopen(path, "re")) {
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
    std::fclose(file);
  }
  return text;
}

// The boot time in seconds since the epoch ("btime" of /proc/stat), or 0.
double BootTime() {
  const std::string stat = ReadSmallFile("/proc/stat");
  const std::size_t at = stat.find("\nbtime ");
  return at == std::string::npos ? 0 : std::strtod(stat.c_str() + at + 7, nullptr);
}

std::uint64_t OpenDescriptors() {
  std::uint64_t count = 0;
  if (DIR* folder = opendir("/proc/self/fd")) {
    while (const dirent* entry = readdir(folder)) count += entry->d_name[0] != '.';
    closedir(folder);
    if (count > 0) --count;  // the folder's own, open while it is read
  }
  return count;
}

}  // namespace

bool ReadProcessStats(ProcessStats& stats) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0) stats.max_fds = limit.rlim_cur;
  stats.open_fds = OpenDescriptors();
  // The fields after the command, which may hold spaces and parentheses:
  // from the last ')' on, field 3 (state) is the first.
  const std::string stat = ReadSmallFile("/proc/self/stat");
  const std::size_t end = stat.rfind(')');
  if (end == std::string::npos) return false;
  unsigned long long utime = 0, stime = 0, start = 0, vsize = 0;
  long long rss = 0;
  const int read = std::sscanf(stat.c_str() + end + 1,
                               " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu %*d %*d %*d "
                               "%*d %*d %*d %llu %llu %lld",
                               &utime, &stime, &start, &vsize, &rss);
  if (read != 5) return false;
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  stats.cpu_seconds = static_cast<double>(utime + stime) / ticks;
  stats.virtual_bytes = vsize;
  stats.resident_bytes = static_cast<std::uint64_t>(rss > 0 ? rss : 0) *
                         static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  // The boot time never changes: /proc/stat (a line per processor) is read
  // once.
  static const double boot_time = BootTime();
  stats.start_time_seconds = boot_time + static_cast<double>(start) / ticks;
  return true;
}

}  // namespace platform
