#include "agent/answer_cache.h"

#include <cstring>

bool AnswerInputs::SameAs(const AnswerInputs& other) const {
  return settings == other.settings && names == other.names && has_view == other.has_view &&
         std::memcmp(&readings, &other.readings, sizeof readings) == 0 &&
         list.SameValues(other.list) && list.source == other.list.source && error == other.error &&
         extremes == other.extremes && state_changes == other.state_changes &&
         tested == other.tested && port == other.port;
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
}
