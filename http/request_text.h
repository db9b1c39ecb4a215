#pragma once
// RequestText: a request's text as its pieces arrive. The request is whole
// once its head has ended (CR LF CR LF, or a bare LF LF) and the body its
// first Content-Length line announces has arrived, however many pieces they
// came in. Past kMaxRequestBytes it is too long (answered 400).
//
// On a connection that stays open, the bytes after a whole request are the
// next request's (sent before the answer was read): Rest takes them off.
#include <string>

class RequestText {
 public:
  enum class State { Incomplete, Complete, TooLong };

  // Adds `length` received bytes; as before, a piece ends at its first NUL.
  State Append(const char* piece, int length);
  State state() const { return state_; }
  const std::string& text() const { return text_; }
  std::string Take() { return std::move(text_); }
  // Bytes received, NULs and all (the trace counts them).
  int received() const { return received_; }
  // Whether its end is known for sure, so that what follows it may be read
  // as another request: whole, not transfer-coded, and a POST only with a
  // Content-Length (without one, the form body is the text after the head).
  bool EndsWhereItSays() const;
  // Takes off and returns the bytes after the whole request, when
  // EndsWhereItSays; else nothing.
  std::string Rest();

 private:
  // Finds where the head ends, looking only at bytes not searched before,
  // so that a request costs time in proportion to its length however
  // finely it is split.
  void FindWholeLength();

  std::string text_;
  int received_ = 0;
  State state_ = State::Incomplete;
  std::size_t searched_ = 0;      // bytes of text_ known to hold no head end
  std::size_t whole_length_ = 0;  // head, blank line and body, once known
  bool head_ended_ = false;
  bool length_announced_ = false;
  bool transfer_coded_ = false;
};
