#include "agent/readings_look.h"

#include <array>
#include <mutex>
#include <shared_mutex>

#include "platform/paths.h"
#include "sensors/attach.h"

namespace {

// Looks share it; a look that starts the monitor holds it alone, so that
// the others (the sampler's too) wait for the start, as they always have,
// instead of seeing a monitor half started.
std::shared_mutex& StartLock() {
  static std::shared_mutex lock;
  return lock;
}

// The problem with a look at the block that stops its readings from being
// shown, or empty text.
CWString ErrorOfLook(bool has_view, const SensorSnapshot& readings, const CWString& attach_error) {
  CWString error;
  if (!has_view) {
    Format(error, L"ERROR: Failed to connect to Kelvane shared memory.  {0}", attach_error);
  } else if (!IsValidSnapshot(readings)) {
    error = L"This appears to be an unsupported version of Kelvane";
  } else if (readings.numTemps == 0) {
    error = L"Temperature data not yet available -- refresh the page to try again";
  }
  return error;
}

}  // namespace

std::shared_ptr<const SensorNames> NamesFor(const std::vector<std::string>& lines,
                                            const Readings& readings) {
  struct Made {
    std::mutex mutex;
    std::vector<std::string> lines;
    std::shared_ptr<const SourceNames> source;
    std::array<int, kReadingKinds> counts{};
    std::shared_ptr<const SensorNames> names;
  };
  static Made* made = new Made;  // never destroyed: workers may use it until the end
  std::array<int, kReadingKinds> counts{};
  for (int kind = 0; kind < kReadingKinds; ++kind) counts[kind] = readings.Count(KindAt(kind));
  {
    std::lock_guard<std::mutex> hold(made->mutex);
    if (made->names != nullptr && made->counts == counts && made->source == readings.source &&
        made->lines == lines) {
      return made->names;
    }
  }
  auto names = std::make_shared<const SensorNames>(NameSensors(readings, ParseLabels(lines)));
  std::lock_guard<std::mutex> hold(made->mutex);
  made->lines = lines;
  made->source = readings.source;
  made->counts = counts;
  made->names = names;
  return names;
}

ReadingsRead ReadReadings(const std::wstring& monitor_path, bool tested, bool with_names,
                          bool may_start) {
  ReadingsRead read;
  platform::SharedText* names_text = with_names ? &read.names_text : nullptr;
  if (!platform::PathExists(monitor_path)) {
    Format(read.error, L"ERROR: {0} not found.", monitor_path.c_str());
    return read;
  }
  if (!tested) {
    read.error = L"Indicate Kelvane has been tested on this server and then refresh the page";
    return read;
  }
  CWString attach_error;
  {
    // A failure that the start below follows is traced there, once.
    std::shared_lock<std::shared_mutex> looking(StartLock());
    read.has_view = ReadSensorSnapshot(monitor_path.c_str(), read.readings, attach_error,
                                       names_text, !may_start);
  }
  if (!read.has_view && may_start) {
    std::unique_lock<std::shared_mutex> starting(StartLock());
    attach_error = CWString();
    const SensorSnapshot* attached =
        AttachSensorSnapshot(monitor_path.c_str(), attach_error, names_text, true);
    if (attached != nullptr) {
      CopySnapshot(*attached, read.readings);
      read.has_view = true;
    }
    ReleaseSnapshot(TheSnapshotState());
  }
  read.error = ErrorOfLook(read.has_view, read.readings, attach_error);
  if (read.error.IsEmpty()) read.list = ReadingsOf(read.readings, read.names_text);
  return read;
}
