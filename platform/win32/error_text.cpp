/*
 * Thin wrappers over the Windows thread error code: they read and set it, name the codes that
 * running elevated cannot cure (full disk, write protection, CRC), and turn a code into the
 * system's message text.
 */
#include "platform/error_text.h"

#include <windows.h>

namespace platform {

std::uint32_t LastError() { return GetLastError(); }
void SetLastError(std::uint32_t code) { ::SetLastError(code); }

bool ElevationCannotHelp(std::uint32_t code) {
  return code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL || code == ERROR_WRITE_PROTECT ||
         code == ERROR_CRC;
}

bool SystemErrorText(std::uint32_t code, std::wstring& text) {
  wchar_t buffer[8192] = {};
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           code, 0, buffer, 8142, nullptr);
  // Zero characters means the system has no text for this code, and `text` is then left as it was.
  if (n == 0) return false;
  text.assign(buffer, n);
  return true;
}

}  // namespace platform
