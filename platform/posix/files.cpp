/*
 * Linux forms of the whole-file calls: the read checks the opened descriptor itself, and
 * replacement and copy cleanup pass to the file_io helpers.
 */
#include "platform/files.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/file_io.h"

namespace platform {

bool ReadWholeRegularFile(const std::wstring& path, std::string& bytes) {
  int fd = open(NarrowPath(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info;
  // Checked in order: an fstat failure keeps its errno, a directory gives EISDIR, a pipe or device
  // EINVAL, and 0xFFFFFFFF bytes or more EFBIG.
  int error = fstat(fd, &info) != 0                                            ? errno
              : S_ISDIR(info.st_mode)                                          ? EISDIR
              : !S_ISREG(info.st_mode)                                         ? EINVAL
              : static_cast<std::uint64_t>(info.st_size) >= kMaxWholeFileBytes ? EFBIG
                                                                               : 0;
  if (error != 0) {
    close(fd);
    errno = error;
    return false;
  }
  bytes.assign(static_cast<size_t>(info.st_size), '\0');
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // End of file or a read error ends the loop; the bytes read so far are returned.
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  bytes.resize(done);  // a file that shrank meanwhile gives what it had
  close(fd);
  return true;
}

bool FileIsReadOnly(const std::wstring& path) {
  struct stat info;
  // 0222 holds the write bits of owner, group and others: mode 0444 counts as read-only, 0644 does
  // not, and directories never do.
  return stat(NarrowPath(path).c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         (info.st_mode & 0222) == 0;
}

void RemoveStaleCopies(const std::wstring& path) { RemoveStaleCopiesOf(path); }

bool ReplaceFileContents(const std::wstring& path, const std::string& bytes) {
  return ReplaceFileAtomically(path, bytes);
}

}  // namespace platform
