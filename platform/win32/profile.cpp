/*
 * INI reads and writes through the Windows private-profile API. That API reads a file it cannot
 * open as a missing one, so ReadIniSection and ReadIniSectionLines open the file themselves
 * afterwards and count an unreadable one in a per-thread counter, which IniReadFailures returns.
 * Integers come one key at a time from GetPrivateProfileIntW and texts from
 * GetPrivateProfileStringW. Section lines come from the ANSI section call, with a buffer that
 * grows until the section fits.
 */
#include "platform/profile.h"

#include <windows.h>

#include "platform/text.h"

namespace platform {
namespace {

// Kept per thread, so a caller can compare the count before and after its own reads without other
// threads' reads mixing in.
thread_local std::uint64_t read_failures = 0;

// GetPrivateProfile* reads a file it cannot open as a missing one: look
// after the read whether it was there all the same.
void CountFailedRead(const std::wstring& file) {
  if (CheckIniFile(file) == IniFileState::kUnreadable) ++read_failures;
}

}  // namespace

std::uint64_t IniReadFailures() { return read_failures; }

IniFileState CheckIniFile(const std::wstring& file) {
  // Opened with every sharing mode, so a file that another process holds open for writing or
  // deletion still counts as readable.
  HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    CloseHandle(handle);
    return IniFileState::kReadable;
  }
  const DWORD error = GetLastError();
  // Only file-not-found and path-not-found count as missing; any other failure, such as access
  // denied or a folder, counts as unreadable.
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? IniFileState::kMissing
                                                                        : IniFileState::kUnreadable;
}

std::int32_t ReadIniInt(const std::wstring& file, const wchar_t* section, const wchar_t* key,
                        std::int32_t default_value) {
  return static_cast<std::int32_t>(
      GetPrivateProfileIntW(section, key, default_value, file.c_str()));
}

void ReadIniInts(const std::wstring& file, const wchar_t* section, const wchar_t* const* keys,
                 const std::int32_t* defaults, std::int32_t* values, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    values[i] = ReadIniInt(file, section, keys[i], defaults[i]);
}

void ReadIniSection(const std::wstring& file, const wchar_t* section,
                    const wchar_t* const* int_keys, const std::int32_t* int_defaults,
                    std::int32_t* ints, std::size_t int_count, const wchar_t* const* text_keys,
                    std::wstring* texts, std::size_t text_count) {
  ReadIniInts(file, section, int_keys, int_defaults, ints, int_count);
  for (std::size_t i = 0; i < text_count; ++i) {
    // The 1024 characters include the terminator, so a longer value is cut at 1023; the returned
    // length leaves the terminator out.
    wchar_t value[1024];
    DWORD length = GetPrivateProfileStringW(section, text_keys[i], L"", value, 1024, file.c_str());
    texts[i].assign(value, length);
  }
  // Checked once after all the keys, so a file that cannot be opened adds one to the counter
  // however many keys were read.
  CountFailedRead(file);
}

std::vector<std::string> ReadIniSectionLines(const std::wstring& file, const wchar_t* section) {
  // Sections beyond this are not ours to read whole.
  constexpr DWORD kLargest = 1 << 20;
  std::vector<std::string> found;
  // The first WideToAnsi call measures the conversion, and the second fills a buffer of that size.
  std::string narrow_section(WideToAnsi(section, nullptr, 0), '\0');
  WideToAnsi(section, narrow_section.data(), narrow_section.size());
  std::string narrow_file(WideToAnsi(file, nullptr, 0), '\0');
  WideToAnsi(file, narrow_file.data(), narrow_file.size());
  std::string buffer(4096, '\0');
  DWORD length = 0;
  for (;;) {
    length = GetPrivateProfileSectionA(narrow_section.c_str(), buffer.data(),
                                       static_cast<DWORD>(buffer.size()), narrow_file.c_str());
    // A full buffer reports its size less two: the section may go on.
    if (length + 2 < buffer.size() || buffer.size() >= kLargest) break;
    // The buffer grows 4096, 16384, 65536, 262144, 1048576; at that size the loop stops whatever
    // the result, so a longer section comes back cut.
    buffer.resize(buffer.size() * 4);
  }
  CountFailedRead(file);
  // The buffer holds NUL-terminated lines; only the first `length` bytes are walked, and empty
  // entries and ';' comment lines are skipped.
  for (std::size_t start = 0; start < length;) {
    const std::size_t end = buffer.find('\0', start);
    std::string line = buffer.substr(start, end - start);
    if (!line.empty() && line.front() != ';') found.push_back(std::move(line));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return found;
}

bool WriteIniString(const std::wstring& file, const wchar_t* section, const wchar_t* key,
                    const wchar_t* value) {
  // A null key or value keeps the API's own meanings: delete the whole section, or delete the key.
  return WritePrivateProfileStringW(section, key, value, file.c_str()) != FALSE;
}

}  // namespace platform
