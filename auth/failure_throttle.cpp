/*
 * Keeps, under one mutex, a record per key (failures, checks under way, last failure, end of its
 * pause) and a count of checks under way per client. Begin refuses a check or opens one, creating
 * the key's record if there is room; End closes it, erasing the record on success and lengthening
 * the pause on failures.
 */
#include "auth/failure_throttle.h"

#include <algorithm>

namespace {

constexpr std::int64_t kTryAgainMs = 1000;

}  // namespace

std::int64_t FailureThrottle::Begin(std::string_view key, std::string_view client,
                                    std::int64_t now_ms) {
  std::lock_guard<std::mutex> hold(mutex_);
  // A new key on a table full of paused or busy keys is told to retry in a second.
  auto found = records_.find(std::string(key));
  if (found == records_.end()) {
    if (!MakeRoom(now_ms)) return kTryAgainMs;
    found = records_.emplace(std::string(key), Record{}).first;
  }
  Record& record = found->second;
  // Fifteen minutes without a failure clears the count and any pause.
  if (record.failures > 0 && now_ms - record.last_failure_ms >= kForgetAfterMs) {
    record.failures = 0;
    record.shut_until_ms = 0;
  }
  if (record.shut_until_ms > now_ms) return record.shut_until_ms - now_ms;
  // A key that has failed has one check at a time; before that, four.
  if (record.checking >= (record.failures > 0 ? 1 : kChecksAtOnce)) return kTryAgainMs;
  // The client's count only rises once the key's own tests pass, so a refused Begin leaves nothing
  // for End to undo.
  if (!client.empty()) {
    int& checks = client_checks_[std::string(client)];
    if (checks >= kChecksPerClient) return kTryAgainMs;
    ++checks;
  }
  ++record.checking;
  return 0;
}

void FailureThrottle::End(std::string_view key, std::string_view client, Outcome outcome,
                          std::int64_t now_ms) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (!client.empty()) {
    auto checks = client_checks_.find(std::string(client));
    if (checks != client_checks_.end() && --checks->second <= 0) client_checks_.erase(checks);
  }
  auto found = records_.find(std::string(key));
  if (found == records_.end()) {
    // A missing record is made again only for a failure, so that the failure still counts while
    // there is room.
    if (outcome != Outcome::Failed || !MakeRoom(now_ms)) return;
    found = records_.emplace(std::string(key), Record{}).first;
  }
  Record& record = found->second;
  if (record.checking > 0) --record.checking;
  if (outcome == Outcome::NotChecked) return;
  if (outcome == Outcome::Succeeded) {
    if (record.checking == 0) {
      records_.erase(found);
    } else {
      // A success clears the failures and pause but keeps the checks still under way.
      record = Record{0, record.checking, 0, 0};
    }
    return;
  }
  record.last_failure_ms = now_ms;
  // The fourth failure shuts the key for 1000 ms, the fifth for 2000, the tenth for 64000 cut to
  // 60000; the cap of 16 doublings keeps the shift in range.
  if (++record.failures <= kFreeFailures) return;
  const int doublings = std::min(record.failures - kFreeFailures - 1, 16);
  record.shut_until_ms = now_ms + std::min<std::int64_t>(kLongestPauseMs, 1000LL << doublings);
}

std::size_t FailureThrottle::KeysForTests() {
  std::lock_guard<std::mutex> hold(mutex_);
  return records_.size();
}

bool FailureThrottle::MakeRoom(std::int64_t now_ms) {
  if (records_.size() < kMaxKeys) return true;
  // Keys with no check under way whose pause is over and that have not
  // failed for a while go first; then any key neither paused nor being
  // checked. A paused key is never forgotten early, or filling the table
  // with made-up names would lift a real user's pause.
  const auto idle = [now_ms](const Record& record) {
    return record.checking == 0 && record.shut_until_ms <= now_ms;
  };
  std::erase_if(records_, [&](const auto& entry) {
    return idle(entry.second) && now_ms - entry.second.last_failure_ms >= kLongestPauseMs;
  });
  if (records_.size() >= kMaxKeys) {
    std::erase_if(records_, [&](const auto& entry) { return idle(entry.second); });
  }
  return records_.size() < kMaxKeys;
}
