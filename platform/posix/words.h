#pragma once
// The blank-separated words of a line, for the Linux stand-ins that read
// small text files and command lines (without a stream and its locale).
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

inline std::vector<std::string> SplitAtBlanks(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n\v\f";
  std::vector<std::string> words;
  for (std::size_t start = text.find_first_not_of(kBlanks); start != std::string_view::npos;) {
    std::size_t end = std::min(text.find_first_of(kBlanks, start), text.size());
    words.emplace_back(text.substr(start, end - start));
    start = text.find_first_not_of(kBlanks, end);
  }
  return words;
}

}  // namespace platform
