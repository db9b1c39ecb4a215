#pragma once
// The layout of our writer's shared-memory object, which the Linux reader
// and writer share (not a portable facility).
#include <fcntl.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/posix/file_io.h"
#include "platform/shared_memory.h"

namespace platform {

// Where glibc keeps the objects shm_open names.
inline constexpr const char* kShmFolder = "/dev/shm";
// Our writer's object: the block, from the next multiple of 8 room for the attachment, and
// at the very end the trailer, four words: the attachment's length, the block's size, this
// magic word, and the sequence number (odd while a copy is under way).
inline constexpr std::uint64_t kTrailerMagic = 0x314B4C5351564B00ull;  // "\0KVQSLK1"
struct Trailer {
  std::uint64_t attachment_length, block_size, magic, sequence;
};
inline constexpr std::size_t kTrailerBytes = sizeof(Trailer);
inline std::size_t AttachmentAt(std::size_t size) { return (size + 7) / 8 * 8; }

// Everything our writer's object holds for a block of `size` bytes.
inline std::size_t ObjectBytes(std::size_t size) {
  return AttachmentAt(size) + kMaxAttachmentBytes + kTrailerBytes;
}

inline std::string ObjectName(const std::wstring& name) {
  std::string object(1, '/');
  object += NarrowPath(name);
  return object;
}

// Whether a writer other than this descriptor holds the object's lock.
inline bool HeldByALiveWriter(int fd) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (fcntl(fd, F_OFD_GETLK, &lock) != 0) return false;
  return lock.l_type != F_UNLCK;
}

}  // namespace platform
