/*
 * Keeps sensor readings current between full reads of the hwmon tree. ReadWhole runs ReadHwmon,
 * carries labels and limits over to inputs that are now asleep, and builds job lists over
 * kept-open files: one job per awake input's value, then that input's limits, plus one job per
 * distinct runtime_status file. Next chooses between a full read and one round of those jobs.
 * FromRound writes the texts back by position into last_ through inputs_, so the job lists,
 * inputs_ and last_ must all come from the same ReadWhole.
 */
#include "monitor/hwmon_rounds.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace {

namespace fs = std::filesystem;

// Attribute files are at most a page; a value is a few bytes.
constexpr std::size_t kMaxAttributeBytes = 4096;

// The file is opened once and reread from its start on each call. The shared_ptr lets copied jobs
// share it. If the open fails, the job always returns nullopt, which FromRound treats as an
// unreadable value.
AttributeReader::Job KeptOpen(const fs::path& file) {
  auto kept = std::make_shared<platform::AttributeFile>();
  if (!kept->Open(file.string())) kept.reset();
  return {file.string(), [kept]() -> std::optional<std::string> {
            if (kept == nullptr) return std::nullopt;
            return kept->ReadFromStart(kMaxAttributeBytes);
          }};
}

// A chip that fell asleep cannot be asked for its labels and limits: it
// keeps those it had while awake, so that its readings keep their names
// (and the journal its list of readings) through every sleep.
void KeepWhatSleepersHad(const HwmonReadings& before, HwmonReadings& now) {
  for (std::size_t kind = 0; kind < now.kinds.size(); ++kind) {
    for (HwmonInput& input : now.kinds[kind]) {
      if (!input.asleep) continue;
      for (const HwmonInput& old : before.kinds[kind]) {
        // An input is matched by chip identifier and input name within the same kind; on the first
        // full read, before is empty and nothing is copied.
        if (old.chip_id != input.chip_id || old.input != input.input) continue;
        input.label = old.label;
        input.limits = old.limits;
        break;
      }
    }
  }
}

}  // namespace

HwmonRounds::HwmonRounds(std::filesystem::path root, std::shared_ptr<AttributeReader> reader,
                         ChipFilter keep)
    : root_(std::move(root)), reader_(std::move(reader)), keep_(std::move(keep)) {}

HwmonRounds::Watched HwmonRounds::Look() const {
  Watched watched;
  std::error_code error;
  for (fs::directory_iterator it(root_, error), end; !error && it != end; it.increment(error)) {
    watched.entries.push_back(it->path().filename().string());
  }
  // Every entry of the root is taken, not only hwmonN folders, and they are sorted so that listing
  // order cannot make two looks differ.
  std::sort(watched.entries.begin(), watched.entries.end());
  for (const std::string& entry : watched.entries) {
    // Each entry's folder and its device/ folder are both stamped, because inputs may live in
    // either.
    for (const fs::path& folder : {root_ / entry, root_ / entry / "device"}) {
      watched.folders.emplace_back(folder.string(), platform::StampOfFolder(folder.string()));
    }
  }
  return watched;
}

const HwmonReadings& HwmonRounds::ReadWhole() {
  ++generation_;
  // Looking before ReadHwmon means a change made during the read makes the next look differ, so
  // the tree is read again.
  watched_ = Look();
  AttributeRead read;
  if (reader_ != nullptr) read = [this](const fs::path& file) { return reader_->Read(file); };
  // The old readings are moved out so KeepWhatSleepersHad can copy from them into the new last_.
  HwmonReadings before = std::move(last_);
  last_ = ReadHwmon(root_, read, keep_);
  KeepWhatSleepersHad(before, last_);
  inputs_.clear();
  auto values = std::make_shared<std::vector<AttributeReader::Job>>();
  auto both = std::make_shared<std::vector<AttributeReader::Job>>();
  auto sleep = std::make_shared<std::vector<AttributeReader::Job>>();
  asleep_.clear();
  std::vector<std::string> sleep_files;
  for (std::vector<HwmonInput>& list : last_.kinds) {
    for (HwmonInput& input : list) {
      // One job per distinct status file; asleep_ gets the matching entry at the same index.
      if (!input.sleep_status.empty() && std::find(sleep_files.begin(), sleep_files.end(),
                                                   input.sleep_status) == sleep_files.end()) {
        sleep_files.push_back(input.sleep_status);
        sleep->push_back(KeptOpen(input.sleep_status));
        asleep_.push_back(input.asleep);
      }
      if (input.asleep) continue;
      // These pointers into last_ stay valid because last_ is reassigned only here, and inputs_ is
      // rebuilt each time it is.
      inputs_.push_back(&input);
      values->push_back(KeptOpen(input.folder / input.value_file));
    }
  }
  sleep_jobs_ = std::move(sleep);
  *both = *values;
  // values_and_limits_ starts with copies of the value jobs, sharing their open files, then each
  // input's limits in inputs_ order: the layout FromRound indexes.
  for (const HwmonInput* input : inputs_) {
    for (const auto& [attribute, value] : input->limits) {
      both->push_back(KeptOpen(input->folder / (input->input + "_" + attribute)));
    }
  }
  values_ = std::move(values);
  values_and_limits_ = std::move(both);
  read_whole_ = false;
  return last_;
}

const HwmonReadings& HwmonRounds::FromRound(const std::vector<std::optional<std::string>>& texts,
                                            bool with_limits) {
  if (with_limits) ++generation_;
  // Limit texts start right after the inputs_.size() value texts.
  std::size_t next_limit = inputs_.size();
  std::vector<bool> readable(inputs_.size());
  bool left_out = false;
  for (std::size_t i = 0; i < inputs_.size(); ++i) {
    HwmonInput& input = *inputs_[i];
    long long raw = 0;
    std::optional<std::int32_t> value;
    if (texts[i] && ParseSysfsInteger(*texts[i], raw)) value = BlockValue(input.kind, raw);
    readable[i] = value.has_value();
    if (value) {
      input.value = *value;
      input.raw = raw;
    } else if (reader_ == nullptr || !reader_->Stalled((*values_)[i].name)) {
      read_whole_ = true;  // gone or changed: the next refresh looks again
    } else {
      left_out = true;  // stuck: skipped until its read ends, nothing to look at again
    }
    if (!with_limits) continue;
    for (auto& [attribute, limit] : input.limits) {
      const std::optional<std::string>& text = texts[next_limit++];
      // A limit that does not read or parse keeps its previous value.
      if (auto read = text ? LimitFromText(input.kind, attribute, *text) : std::nullopt) {
        limit = *read;
      }
    }
  }
  if (!read_whole_ && !left_out) return last_;
  // An input whose value could not be read is left out of this refresh.
  ++generation_;
  partial_ = {};
  std::size_t i = 0;
  for (std::size_t kind = 0; kind < last_.kinds.size(); ++kind) {
    for (const HwmonInput& input : last_.kinds[kind]) {
      // Because of ||, i advances only for awake inputs, which matches the order inputs_ was built
      // in.
      if (input.asleep || readable[i++]) partial_.kinds[kind].push_back(input);
    }
  }
  return partial_;
}

std::vector<std::optional<std::string>> HwmonRounds::Round(const AttributeReader::Jobs& jobs) {
  if (reader_ != nullptr) return reader_->ReadAll(jobs);
  std::vector<std::optional<std::string>> texts;
  // Without a reader, the jobs run one after another on this thread.
  for (const AttributeReader::Job& job : *jobs) texts.push_back(job.read());
  return texts;
}

bool HwmonRounds::SleepChanged() {
  if (sleep_jobs_ == nullptr || sleep_jobs_->empty()) return false;
  const std::vector<std::optional<std::string>> texts = Round(sleep_jobs_);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // An unreadable status counts as awake, so a chip recorded as asleep whose file stops reading
    // also forces a full read.
    if (DeviceSleeps(texts[i]) != asleep_[i]) return true;
  }
  return false;
}

const HwmonReadings& HwmonRounds::Next() {
  // round_ counts every call, full reads included, so limits are read on the 10th, 20th and later
  // refreshes.
  const bool with_limits = ++round_ % kLimitsEveryRounds == 0;
  // The checks short-circuit: a pending full read skips Look, and SleepChanged runs only when the
  // tree looks unchanged.
  if (read_whole_ || !(Look() == watched_) || SleepChanged()) return ReadWhole();
  return FromRound(Round(with_limits ? values_and_limits_ : values_), with_limits);
}
