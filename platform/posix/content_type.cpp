/*
 * Maps a file extension to a content type: /etc/mime.types is parsed once into a lowercase
 * extension table, and a small built-in list answers extensions it lacks, or all of them when the
 * file cannot be read.
 */
#include "platform/content_type.h"

#include <strings.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/posix/file_io.h"
#include "platform/posix/words.h"

namespace platform {
namespace {

using TypeTable = std::unordered_map<std::string, std::string>;

const char* const kBuiltIn[][2] = {
    {"txt", "text/plain"},      {"htm", "text/html"},         {"html", "text/html"},
    {"xml", "application/xml"}, {"json", "application/json"}, {"css", "text/css"},
    {"js", "text/javascript"},  {"png", "image/png"},         {"ico", "image/vnd.microsoft.icon"},
};

std::string Lower(std::string s) {
  // The unsigned char cast keeps bytes above 127 in the range tolower accepts.
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

// Read once and kept: the table never changes while the agent runs.
const TypeTable& MimeTypes() {
  static const TypeTable table = [] {
    TypeTable types;
    std::string text;
    if (!ReadWholeFile(L"/etc/mime.types", text)) return types;
    for (std::size_t start = 0; start < text.size();) {
      // A last line without a newline ends at the text's end, since find then gives npos.
      std::size_t end = std::min(text.find('\n', start), text.size());
      const std::string_view line = std::string_view(text).substr(start, end - start);
      start = end + 1;
      if (line.empty() || line[0] == '#') continue;
      // Each line is a type followed by its extensions: "text/html html htm" maps both html and
      // htm to text/html, and emplace keeps any earlier mapping.
      std::vector<std::string> words = SplitAtBlanks(line);
      for (std::size_t i = 1; i < words.size(); ++i) {
        types.emplace(Lower(words[i]), words[0]);  // first one wins
      }
    }
    return types;
  }();
  return table;
}

}  // namespace

bool RegisteredContentType(const std::wstring& extension, std::string& content_type) {
  // ".PNG" passes and becomes the key "png"; "." and "png" are refused.
  if (extension.size() < 2 || extension[0] != L'.') return false;
  std::string key = Lower(NarrowPath(extension.substr(1)));
  auto found = MimeTypes().find(key);
  if (found != MimeTypes().end()) {
    content_type = found->second;
    return true;
  }
  for (const auto& entry : kBuiltIn) {
    if (key == entry[0]) {
      content_type = entry[1];
      return true;
    }
  }
  return false;
}

}  // namespace platform
