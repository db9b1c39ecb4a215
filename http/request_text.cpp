#include "http/request_text.h"

#include <cctype>
#include <cstring>
#include <string_view>

#include "foundation/ascii_text.h"
#include "http/server_limits.h"

namespace {

struct BodyFraming {
  std::size_t length = 0;
  bool announced = false;       // a Content-Length line
  bool transfer_coded = false;  // a Transfer-Encoding line: its end is unknown here
};

// The body length a head announces: its first Content-Length line's decimal
// value, 0 without one. A value beyond the request limit stands for "more
// than may be read", which the limit then refuses.
BodyFraming FramingOf(std::string_view head) {
  constexpr std::string_view kLength = "content-length:";
  BodyFraming framing;
  for (std::size_t start = head.find('\n'); start != std::string_view::npos;
       start = head.find('\n', start)) {
    std::string_view line = head.substr(++start);
    if (ascii::StartsWithNoCase(line, "transfer-encoding:")) framing.transfer_coded = true;
    if (framing.announced || !ascii::StartsWithNoCase(line, kLength)) continue;
    framing.announced = true;
    line.remove_prefix(kLength.size());
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    for (char c : line) {
      if (c < '0' || c > '9') break;
      framing.length = framing.length * 10 + static_cast<std::size_t>(c - '0');
      if (framing.length > kMaxRequestBytes) {
        framing.length = kMaxRequestBytes + 1;
        break;
      }
    }
  }
  return framing;
}

}  // namespace

void RequestText::FindWholeLength() {
  // A head end found in the new bytes may begin up to three bytes back.
  const std::size_t from = searched_ > 3 ? searched_ - 3 : 0;
  const std::string_view text(text_);
  std::size_t end = text.find("\r\n\r\n", from);
  std::size_t blank = 4;
  const std::size_t bare = text.find("\n\n", from);
  if (bare != std::string_view::npos && (end == std::string_view::npos || bare < end)) {
    end = bare;
    blank = 2;
  }
  searched_ = text_.size();
  if (end == std::string_view::npos) return;
  head_ended_ = true;
  const BodyFraming framing = FramingOf(text.substr(0, end));
  length_announced_ = framing.announced;
  transfer_coded_ = framing.transfer_coded;
  whole_length_ = end + blank + framing.length;
}

RequestText::State RequestText::Append(const char* piece, int length) {
  if (state_ != State::Incomplete || length <= 0) return state_;
  text_.append(piece, strnlen(piece, static_cast<std::size_t>(length)));
  received_ += length;
  if (!head_ended_) FindWholeLength();
  // A whole request is whole even when the next one's bytes came with it.
  if (head_ended_ && whole_length_ <= kMaxRequestBytes && text_.size() >= whole_length_) {
    state_ = State::Complete;
  } else if (text_.size() > kMaxRequestBytes) {
    state_ = State::TooLong;  // one client must not exhaust memory
  }
  return state_;
}

bool RequestText::EndsWhereItSays() const {
  if (state_ != State::Complete || transfer_coded_) return false;
  if (length_announced_) return true;
  const std::size_t method = text_.find_first_not_of("\r\n");
  return method == std::string::npos ||
         !ascii::StartsWithNoCase(std::string_view(text_).substr(method), "POST");
}

std::string RequestText::Rest() {
  if (!EndsWhereItSays() || text_.size() <= whole_length_) return {};
  std::string rest = text_.substr(whole_length_);
  text_.resize(whole_length_);
  return rest;
}
