/*
 * Named shared memory on Windows. Readers open an existing file mapping by name and map a read
 * view of it. The writer creates a pagefile-backed mapping, maps it for writing, and copies whole
 * blocks in. The object lives only while some handle to it is open, so Leave, Remove and the
 * destructor all just unmap and close.
 */
#include "platform/shared_memory.h"

#include <windows.h>

#include <cstring>

namespace platform {

// The refusal and block size go unused here; a failed open returns a null handle, which equals
// kNoMapping, with the call's error left set.
MappingHandle OpenSharedMemoryReadOnly(const std::wstring& name, std::wstring*, std::size_t) {
  HANDLE h = OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str());
  return reinterpret_cast<MappingHandle>(h);
}

const void* MapReadOnlyView(MappingHandle mapping, std::size_t size, SharedText* attachment) {
  // Windows publishes no text beside a block, so the attachment is always the shared empty one.
  if (attachment != nullptr) *attachment = EmptySharedText();
  return MapViewOfFile(reinterpret_cast<HANDLE>(mapping), FILE_MAP_READ, 0, 0, size);
}

void UnmapView(const void* view, std::size_t) {
  if (view != nullptr) UnmapViewOfFile(view);
}

void CloseMapping(MappingHandle mapping) {
  if (mapping != kNoMapping) CloseHandle(reinterpret_cast<HANDLE>(mapping));
}

SharedMemoryWriter::~SharedMemoryWriter() { Remove(); }

bool SharedMemoryWriter::Create(const std::wstring& name, std::size_t size) {
  // Any block this writer already holds is dropped before the new one is created.
  Remove();
  // Only the low 32 bits carry the size. If the name already exists, the existing object is opened
  // instead.
  HANDLE h = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                static_cast<DWORD>(size), name.c_str());
  if (h == nullptr) return false;
  return MapCreated(reinterpret_cast<std::int64_t>(h), name, size);
}

bool SharedMemoryWriter::CreateExclusive(const std::wstring& name, std::size_t size,
                                         std::string& why) {
  // There are no stale objects to clear on Windows, so the exclusive form only adds a reason text
  // when creation fails.
  if (Create(name, size)) return true;
  why = "cannot create the shared-memory block";
  return false;
}

bool SharedMemoryWriter::MapCreated(std::int64_t handle, const std::wstring& name,
                                    std::size_t size) {
  HANDLE h = reinterpret_cast<HANDLE>(handle);
  void* data = MapViewOfFile(h, FILE_MAP_WRITE, 0, 0, size);
  if (data == nullptr) {
    // When the map fails, the new handle is closed, and the writer stays empty because Create
    // already removed the old block.
    CloseHandle(h);
    return false;
  }
  name_ = name;
  size_ = size;
  data_ = data;
  handle_ = handle;
  return true;
}

// The outside monitor's readers know no sequence word: a plain copy, as the
// real monitor makes.
void SharedMemoryWriter::Publish(const void* bytes, std::size_t size, std::string_view) {
  // At most the mapped size is copied; a longer block is cut off.
  if (data_ != nullptr) std::memcpy(data_, bytes, size < size_ ? size : size_);
}

void SharedMemoryWriter::Leave() { Remove(); }  // an object lives only with its handles

void SharedMemoryWriter::Remove() {
  // Keyed on data_, so calling this again (Remove, then the destructor) does nothing the second
  // time.
  if (data_ == nullptr) return;
  UnmapViewOfFile(data_);
  CloseHandle(reinterpret_cast<HANDLE>(handle_));
  data_ = nullptr;
  handle_ = 0;
  name_.clear();
}

}  // namespace platform
