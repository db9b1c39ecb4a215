#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "platform/posix/shared_memory_layout.h"
#include "platform/shared_memory.h"

namespace platform {

SharedMemoryWriter::~SharedMemoryWriter() { Remove(); }

bool SharedMemoryWriter::Create(const std::wstring& name, std::size_t size) {
  Remove();
  int fd = shm_open(ObjectName(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
  if (fd < 0) return false;
  return MapCreated(fd, name, size);
}

bool SharedMemoryWriter::CreateExclusive(const std::wstring& name, std::size_t size,
                                         std::string& why) {
  Remove();
  const std::string object = ObjectName(name);
  const std::string path = kShmFolder + object;
  // Two rounds: a stale object of ours is removed once, then the name is
  // taken anew (another writer taking it meanwhile is refused next round).
  for (int round = 0; round < 2; ++round) {
    int fd = shm_open(object.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd >= 0) {
      if (MapCreated(fd, name, size)) return true;
      why = path + ": " + std::strerror(errno);
      shm_unlink(object.c_str());
      return false;
    }
    if (errno != EEXIST) break;
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0) continue;  // gone meanwhile
    if (status.st_uid != geteuid()) {
      why = path + " belongs to another user (uid " + std::to_string(status.st_uid) +
            "); remove it, or run the monitor as that user";
      return false;
    }
    if (S_ISREG(status.st_mode)) {
      int existing = shm_open(object.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0);
      const bool live = existing >= 0 && HeldByALiveWriter(existing);
      if (existing >= 0) close(existing);
      if (live) {
        why = path + " is being published by another running monitor";
        return false;
      }
    }
    if (shm_unlink(object.c_str()) != 0 && errno != ENOENT) break;
  }
  why = path + ": " + std::strerror(errno);
  return false;
}

bool SharedMemoryWriter::MapCreated(std::int64_t handle, const std::wstring& name,
                                    std::size_t size) {
  const int fd = static_cast<int>(handle);
  const std::size_t total = ObjectBytes(size);
  void* data = MAP_FAILED;
  if (ftruncate(fd, static_cast<off_t>(total)) == 0) {
    data = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  }
  if (data == MAP_FAILED) {
    const int error = errno;
    close(fd);
    errno = error;
    return false;
  }
  // Held for the writer's lifetime: readers serve the block only while it is
  // held. A second writer of the same object (a test's) simply does not get it.
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  fcntl(fd, F_OFD_SETLK, &lock);
  auto* trailer = reinterpret_cast<Trailer*>(static_cast<char*>(data) + total - kTrailerBytes);
  trailer->block_size = size;
  trailer->magic = kTrailerMagic;
  name_ = name;
  size_ = size;
  data_ = data;
  handle_ = fd + 1;  // 0 stays "none"
  return true;
}

void SharedMemoryWriter::Publish(const void* bytes, std::size_t size, std::string_view attachment) {
  if (data_ == nullptr) return;
  if (size > size_) size = size_;
  if (attachment.size() > kMaxAttachmentBytes) attachment = {};
  auto* trailer =
      reinterpret_cast<Trailer*>(static_cast<char*>(data_) + ObjectBytes(size_) - kTrailerBytes);
  std::atomic_ref<std::uint64_t> sequence(trailer->sequence);
  const std::uint64_t start = sequence.load(std::memory_order_relaxed);
  sequence.store(start | 1, std::memory_order_relaxed);  // odd: a copy is under way
  std::atomic_thread_fence(std::memory_order_release);
  std::memcpy(data_, bytes, size);
  if (attachment != attachment_) {
    std::memcpy(static_cast<char*>(data_) + AttachmentAt(size_), attachment.data(),
                attachment.size());
    trailer->attachment_length = attachment.size();
    attachment_.assign(attachment);
  }
  sequence.store((start | 1) + 1, std::memory_order_release);
}

void SharedMemoryWriter::Leave() {
  if (data_ != nullptr) munmap(data_, ObjectBytes(size_));
  attachment_.clear();
  if (handle_ > 0) close(static_cast<int>(handle_ - 1));
  data_ = nullptr;
  handle_ = 0;
  name_.clear();
}

void SharedMemoryWriter::Remove() {
  if (data_ == nullptr) return;
  // Unlinked before the lock goes with the descriptor: no reader meets the
  // object unheld while it still has its name.
  shm_unlink(ObjectName(name_).c_str());
  Leave();
}

}  // namespace platform
