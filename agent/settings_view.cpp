#include "agent/settings_view.h"

#include "agent/labels_section.h"
#include "foundation/log.h"
#include "platform/profile.h"

SettingsView ReadSettingsViewFrom(const std::wstring& file) {
  return {ReadSettingsFrom(file), ReadLabelLinesFrom(file), ReadLimitsFrom(file)};
}

std::shared_ptr<const SettingsView> MostRestrictiveView() {
  static const auto view = [] {
    auto made = std::make_shared<SettingsView>();
    made->stored = {kDefaultPort, false, L"none", L"", L""};
    return std::shared_ptr<const SettingsView>(std::move(made));
  }();
  return view;
}

std::shared_ptr<const SettingsView> SettingsViewCache::Current(const std::wstring& file) {
  // The stamp is taken before the read: a change made in between gives the
  // next look a stamp of its own, so the newer text is never kept as older.
  const platform::FileStamp stamp = platform::StampOfFile(file, settled_ms_);
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (view_ != nullptr && file_ == file && stamp_ == stamp && stamp.settled) return view_;
  }
  const std::uint64_t failures_before = platform::IniReadFailures();
  auto view = std::make_shared<const SettingsView>(ReadSettingsViewFrom(file));
  const bool failed = platform::IniReadFailures() != failures_before;
  std::lock_guard<std::mutex> hold(mutex_);
  if (failed) {
    if (!failing_) ReportToEventLog(L"The settings file cannot be read: the last settings stay");
    failing_ = true;
    return last_good_ != nullptr && file_ == file ? last_good_ : MostRestrictiveView();
  }
  failing_ = false;
  last_good_ = view;
  file_ = file;
  stamp_ = stamp;
  view_ = stamp.settled ? view : nullptr;
  return view;
}
