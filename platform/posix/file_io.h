#pragma once
// Whole-file helpers shared by the Linux stand-ins (not a portable facility).
#include <string>

namespace platform {

// Reads the whole file; false with errno set when it cannot be read.
bool ReadWholeFile(const std::wstring& path, std::string& content);

// Writes `content` to a temporary file beside `path` (same permissions and,
// where the writer may give it, the same owner as the file it replaces; 0644
// for a new one), then renames it over `path`, so the file is never seen
// half-written. A symbolic link stays one: its target is replaced. The
// temporary file has no name until its bytes are on disk. False with errno
// set on failure.
bool ReplaceFileAtomically(const std::wstring& path, const std::string& content);

// Removes the "<name>.kvnew.XXXXXX" copies a replacement killed at the wrong
// moment left beside the file, and an older writer's "<name>.XXXXXX" ones.
void RemoveStaleCopiesOf(const std::wstring& path);

std::string NarrowPath(const std::wstring& path);

}  // namespace platform
