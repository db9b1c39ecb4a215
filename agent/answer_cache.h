#pragma once
// The last answer of one format (the page, sensors, Prometheus), given again
// while nothing it is made of has changed: the same look at the block, the
// same settings view and names, the same extremes and form, and no reading's
// state changed since it was made.
// Between two refreshes of the monitor a request then renders nothing, and a
// change of any of these still shows at the next request.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "agent/renderers.h"
#include "agent/settings_view.h"
#include "foundation/wstring.h"
#include "sensors/sensor_snapshot.h"

struct SensorNames;

struct AnswerInputs {
  // Compared by identity: a change of the file or the names makes new ones,
  // and the cache keeps these alive, so an address is never reused for them.
  std::shared_ptr<const SettingsView> settings;
  std::shared_ptr<const SensorNames> names;
  bool has_view = false;
  SensorSnapshot readings{};
  Readings list;  // every reading; its source compared by identity
  CWString error;
  std::shared_ptr<const ReadingExtremes> extremes;  // sensors, with the history on
  std::uint64_t state_changes = 0;  // sensors, Prometheus: StatusTracker::StateChanges()
  bool tested = false;              // the page's form: the tested flag and the port
  std::uint16_t port = 0;

  bool SameAs(const AnswerInputs& other) const;
};

class AnswerCache {
 public:
  // The body made for the same inputs, or null.
  std::shared_ptr<const std::string> Find(const AnswerInputs& inputs);
  void Keep(AnswerInputs inputs, std::shared_ptr<const std::string> body);
  // The whole response made of `body` with these extra header lines, for a
  // connection that stays open or closes (its Connection line differs), kept
  // beside it, or null: a large answer is then sent without being copied.
  std::shared_ptr<const std::string> FindWhole(const std::shared_ptr<const std::string>& body,
                                               const std::string& header_lines, bool keeps_open);
  void KeepWhole(const std::shared_ptr<const std::string>& body, std::string header_lines,
                 bool keeps_open, std::shared_ptr<const std::string> whole);

 private:
  std::mutex mutex_;
  AnswerInputs inputs_;
  std::shared_ptr<const std::string> body_;  // null until the first Keep
  std::string whole_header_lines_[2];
  std::shared_ptr<const std::string> whole_[2];  // of body_, null until kept
};
