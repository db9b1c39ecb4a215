#include "platform/posix/file_io.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <string_view>

#include "platform/text.h"

namespace platform {

std::string NarrowPath(const std::wstring& path) {
  std::string out(WideToAnsi(path, nullptr, 0), '\0');
  WideToAnsi(path, out.data(), out.size());
  return out;
}

bool ReadWholeFile(const std::wstring& path, std::string& content) {
  int fd = open(NarrowPath(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  content.clear();
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int saved = errno;
      close(fd);
      errno = saved;
      return false;
    }
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return true;
}

namespace {

constexpr std::string_view kCopyInfix = ".kvnew.";

// Where the bytes of `path` live: a symbolic link's target, so that the link
// stays a link and settings written through it reach the real file.
std::string RealTarget(const std::string& path) {
  struct stat link;
  if (lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return path;
  char* real = realpath(path.c_str(), nullptr);
  if (real == nullptr) return path;  // a dangling link: replaced, as before
  std::string target(real);
  free(real);
  return target;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool WriteAll(int fd, const std::string& content) {
  size_t written = 0;
  while (written < content.size()) {
    ssize_t n = write(fd, content.data() + written, content.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    written += static_cast<size_t>(n);
  }
  return fsync(fd) == 0;
}

// Six random letters or digits, as mkstemp chooses them.
std::string RandomSuffix() {
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[6] = {};
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    const auto seed =
        static_cast<unsigned long>(getpid()) ^ static_cast<unsigned long>(time(nullptr));
    for (size_t i = 0; i < sizeof bytes; ++i)
      bytes[i] = static_cast<unsigned char>(seed >> (5 * i));
  }
  std::string suffix;
  for (unsigned char byte : bytes) suffix += kLetters[byte % (sizeof kLetters - 1)];
  return suffix;
}

// Gives an unnamed file (O_TMPFILE) a free name "<target>.kvnew.XXXXXX".
bool NameUnnamedFile(int fd, std::string& temp) {
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  const std::string stem = temp.substr(0, temp.size() - 6);
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string name = stem + RandomSuffix();
    if (linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      temp = name;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

}  // namespace

bool ReplaceFileAtomically(const std::wstring& path, const std::string& content) {
  const std::string target = RealTarget(NarrowPath(path));
  std::string temp = target + std::string(kCopyInfix) + "XXXXXX";
  struct stat info;
  const bool existed = stat(target.c_str(), &info) == 0;
  const mode_t mode = existed ? (info.st_mode & 07777) : 0644;
  // The new text has no name until it is whole and on disk, so that a writer
  // killed meanwhile leaves no copy beside the file (a file system without
  // unnamed files gets a named one from the start).
  int fd = open(FolderOf(target).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  const bool unnamed = fd >= 0;
  if (!unnamed) fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  fchmod(fd, mode);
  // Root rewriting another account's file leaves it that account's.
  if (existed && fchown(fd, info.st_uid, info.st_gid) != 0) {
    // Not ours to give away: the file stays the writer's, as before.
  }
  bool ok = WriteAll(fd, content) && (!unnamed || NameUnnamedFile(fd, temp));
  int saved = errno;
  ok = close(fd) == 0 && ok;
  if (ok && rename(temp.c_str(), target.c_str()) == 0) return true;
  saved = errno ? errno : saved;
  if (!unnamed || ok) unlink(temp.c_str());
  errno = saved;
  return false;
}

namespace {

// A copy's name: "<name>.kvnew.XXXXXX", or an older writer's "<name>.XXXXXX"
// whose six letters mix at least two of lower case, upper case and digits
// (so that a user's "agent.ini.backup" is not taken for one).
bool IsCopyName(std::string_view name, std::string_view file_name) {
  if (!name.starts_with(file_name) || name.size() < file_name.size() + 7) return false;
  name.remove_prefix(file_name.size());
  const bool ours = name.starts_with(kCopyInfix);
  if (ours) name.remove_prefix(kCopyInfix.size() - 1);
  if (name.size() != 7 || name[0] != '.') return false;
  int lower = 0, upper = 0, digit = 0;
  for (char c : name.substr(1)) {
    lower += std::islower(static_cast<unsigned char>(c)) ? 1 : 0;
    upper += std::isupper(static_cast<unsigned char>(c)) ? 1 : 0;
    digit += std::isdigit(static_cast<unsigned char>(c)) ? 1 : 0;
  }
  if (lower + upper + digit != 6) return false;
  return ours || (lower > 0) + (upper > 0) + (digit > 0) >= 2;
}

}  // namespace

void RemoveStaleCopiesOf(const std::wstring& path) {
  const std::string target = RealTarget(NarrowPath(path));
  const std::string file_name = target.substr(target.rfind('/') + 1);
  DIR* dir = opendir(FolderOf(target).c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = readdir(dir)) {
    if (IsCopyName(entry->d_name, file_name)) unlinkat(dirfd(dir), entry->d_name, 0);
  }
  closedir(dir);
}

}  // namespace platform
