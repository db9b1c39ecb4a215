/*
 * Keeps the last rendered body of one format together with the inputs it was made from, and beside
 * it up to two whole responses built from that body: one for connections kept open and one for
 * connections that close. All four methods work under one mutex. Keep replaces the body and drops
 * both whole responses, and KeepWhole stores one only while its body is still the kept one.
 */
#include "agent/answer_cache.h"

#include <cstring>

bool AnswerInputs::SameAs(const AnswerInputs& other) const {
  // The readings snapshot is compared byte by byte with memcmp. Extremes match when both are the
  // same pointer, including both null, or when both point to equal values.
  return settings == other.settings && names == other.names && has_view == other.has_view &&
         std::memcmp(&readings, &other.readings, sizeof readings) == 0 &&
         list.SameValues(other.list) && list.source == other.list.source && error == other.error &&
         (extremes == other.extremes ||
          (extremes && other.extremes && *extremes == *other.extremes)) &&
         state_changes == other.state_changes && tested == other.tested && port == other.port;
}

std::shared_ptr<const std::string> AnswerCache::Find(const AnswerInputs& inputs) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (body_ != nullptr && inputs_.SameAs(inputs)) return body_;
  return nullptr;
}

void AnswerCache::Keep(AnswerInputs inputs, std::shared_ptr<const std::string> body) {
  std::lock_guard<std::mutex> hold(mutex_);
  inputs_ = std::move(inputs);
  body_ = std::move(body);
  for (auto& whole : whole_) whole = nullptr;
}

std::shared_ptr<const std::string> AnswerCache::FindWhole(
    const std::shared_ptr<const std::string>& body, const std::string& header_lines,
    bool keeps_open) {
  std::lock_guard<std::mutex> hold(mutex_);
  const std::size_t slot = keeps_open ? 1 : 0;
  if (whole_[slot] != nullptr && body == body_ && header_lines == whole_header_lines_[slot]) {
    return whole_[slot];
  }
  return nullptr;
}

void AnswerCache::KeepWhole(const std::shared_ptr<const std::string>& body,
                            std::string header_lines, bool keeps_open,
                            std::shared_ptr<const std::string> whole) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (body != body_) return;  // made again meanwhile
  const std::size_t slot = keeps_open ? 1 : 0;
  whole_header_lines_[slot] = std::move(header_lines);
  whole_[slot] = std::move(whole);
}
