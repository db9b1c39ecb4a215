#pragma once
// Whole-file reads and atomic replacement.
#include <cstdint>
#include <string>

namespace platform {

inline constexpr std::uint64_t kMaxWholeFileBytes = 0xFFFFFFFFull;  // below 4 GiB

// Reads a regular file whole. False (LastError set) when it cannot be opened,
// is a directory, or holds 4 GiB or more.
bool ReadWholeRegularFile(const std::wstring& path, std::string& bytes);

// Writes `bytes` to a temporary file beside `path` and moves it over `path`
// (MoveFileExW with replace on Windows, rename on Linux), so the file is
// never left half-written. False (LastError set) on failure.
bool ReplaceFileContents(const std::wstring& path, const std::string& bytes);

// True for a file nobody may write: the read-only attribute on Windows, no
// write permission bit at all on Linux (which root would otherwise ignore).
// Such a file is never rewritten, by an elevated copy either.
bool FileIsReadOnly(const std::wstring& path);

// Removes what an interrupted replacement of `path` left beside it (Linux:
// "<name>.kvnew.XXXXXX" files, and an older writer's "<name>.XXXXXX";
// Windows leaves none).
void RemoveStaleCopies(const std::wstring& path);

}  // namespace platform
