// Response bytes: the status line, the fixed header block, the body.
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "http/request.h"
#include "platform/content_type.h"

namespace {

// Indexed by StatusIndex. Entry 11 is the 500 line, which StatusLine falls back to for any index
// past the end.
constexpr const char* kStatusLines[] = {
    "HTTP/1.1 200 OK\r\n",
    "HTTP/1.1 201 Created\r\n",
    "HTTP/1.1 202 Accepted\r\n",
    "HTTP/1.1 204 No Content\r\n",
    "HTTP/1.1 301 Moved Permanently\r\n",
    "HTTP/1.1 302 Moved Temporarily\r\n",
    "HTTP/1.1 304 Not Modified\r\n",
    "HTTP/1.1 400 Bad Request\r\n",
    "HTTP/1.1 401 Unauthorized\r\n",
    "HTTP/1.1 403 Forbidden\r\n",
    "HTTP/1.1 404 Not Found\r\n",
    "HTTP/1.1 500 Internal Server Error\r\n",
    "HTTP/1.1 501 Not Implemented\r\n",
    "HTTP/1.1 502 Bad Gateway\r\n",
    "HTTP/1.1 503 Service Unavailable\r\n",
};
constexpr StatusIndex kStatusCount = sizeof(kStatusLines) / sizeof(kStatusLines[0]);
constexpr const char* kDefaultContentType = "application/octet-stream";
// Room for the fixed header block. A content type long enough to overflow it is cut off where the
// buffer ends (see the clamp after snprintf).
constexpr std::size_t kHeaderBuffer = 2000;

// The registry never changes while the agent runs: look each extension up
// once and keep the answer.
std::string ContentTypeOf(const std::wstring& extension) {
  static std::shared_mutex lock;
  static std::unordered_map<std::wstring, std::string> known;
  {
    // Readers share the lock. On a miss, the registry is asked with no lock held, so two threads
    // may look up the same extension at once; emplace keeps whichever answer arrives first.
    std::shared_lock<std::shared_mutex> hold(lock);
    auto found = known.find(extension);
    if (found != known.end()) return found->second;
  }
  std::string type;
  // An extension the registry does not know gets the octet-stream default.
  if (!platform::RegisteredContentType(extension, type)) type = kDefaultContentType;
  std::unique_lock<std::shared_mutex> hold(lock);
  // At most 256 extensions are cached. Past that, each new extension goes to the registry every
  // time, so many distinct extensions cannot grow the map without bound.
  if (known.size() < 256) known.emplace(extension, type);
  return type;
}

}  // namespace

const char* StatusLine(StatusIndex index) {
  // 429 has no entry in the table, so it is answered here.
  if (index == kStatusTooManyRequests) return "HTTP/1.1 429 Too Many Requests\r\n";
  return kStatusLines[index < kStatusCount ? index : 11];
}

// The content type comes from the text after the last dot, dot included: L"log.txt" looks up
// L".txt". With no source, or no dot, the default is used. A null body or a negative length gives
// an empty body.
void Request::SetResponse(StatusIndex status, const char* body, int length,
                          const wchar_t* content_type_source) {
  std::string content_type = kDefaultContentType;
  if (content_type_source != nullptr) {
    const wchar_t* dot = std::wcsrchr(content_type_source, L'.');
    if (dot != nullptr) content_type = ContentTypeOf(dot);
  }
  if (length < 0 || body == nullptr) length = 0;
  BuildResponse(status, body, length, content_type.c_str());
}

void Request::SetResponseOfType(StatusIndex status, const std::string& body,
                                const std::string& content_type) {
  BuildResponse(status, body.data(), static_cast<int>(body.size()), content_type.c_str());
}

// The tail follows the body, and Content-Length counts both.
void Request::SetResponseOfType(StatusIndex status, const std::string& body,
                                const std::string& tail, const std::string& content_type) {
  BuildResponse(status, body.data(), static_cast<int>(body.size()), content_type.c_str(), tail);
}

// These lines go between the fixed headers and the blank line. Each must bring its own CR LF.
void Request::SetExtraHeaderLines(std::string lines) {
  extra_header_lines_ = std::move(lines);
  extra_header_lines_set_ = true;
}

void Request::BuildResponse(StatusIndex status, const char* body, int length,
                            const char* content_type, std::string_view tail) {
  // Only a success may leave the connection open: after an error the
  // client may not know where its request ended.
  keeps_open_ = WouldKeepOpen() && status < kStatusBadRequest;
  char header[kHeaderBuffer];
  int header_length = std::snprintf(header, sizeof header,
                                    "Cache-Control: max-age=0\r\nConnection: %s\r\nPragma: "
                                    "no-cache\r\nContent-Type: %s\r\nContent-Length: %d\r\n",
                                    keeps_open_ ? "keep-alive" : "close", content_type,
                                    length + static_cast<int>(tail.size()));
  // snprintf returns a negative count on failure. When it truncates, it returns the length it
  // wanted, so the count is clamped to what the buffer actually holds, without the terminator.
  if (header_length < 0) header_length = 0;
  if (header_length >= static_cast<int>(sizeof header)) header_length = sizeof header - 1;
  const char* line = StatusLine(status);
  shared_ = nullptr;
  // Any earlier answer is replaced. The 2 reserved below is the blank line's CR LF.
  response_.clear();
  response_.reserve(std::strlen(line) + static_cast<std::size_t>(header_length) +
                    extra_header_lines_.size() + 2 + static_cast<std::size_t>(length) +
                    tail.size());
  response_.append(line).append(header, static_cast<std::size_t>(header_length));
  response_.append(extra_header_lines_).append("\r\n");
  response_.append(body == nullptr ? "" : body, static_cast<std::size_t>(length));
  response_.append(tail);
}

void Request::SetResponseText(StatusIndex status, const char* body,
                              const wchar_t* content_type_source) {
  // Since the length comes from strlen, the body ends at its first NUL.
  int length = body == nullptr ? 0 : static_cast<int>(std::strlen(body));
  SetResponse(status, body, length, content_type_source);
}

void Request::SetErrorResponse(StatusIndex status) {
  // The body is the status line itself, CR LF included, typed as whatever the registry gives for
  // .txt.
  SetResponseText(status, StatusLine(status), L".txt");
}
