#include "agent/readings_look.h"

#include <array>
#include <mutex>
#include <shared_mutex>

#include "platform/paths.h"
#include "sensors/attach.h"
#include "sensors/source_names.h"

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

// The readings' names. Made again only when what they are made of changes
// (the [Labels] lines, the monitor's names, the block's counts; never the
// values): requests in between share them.
std::shared_ptr<const SensorNames> NamesFor(const std::vector<std::string>& lines,
                                            const std::string& names_text,
                                            const SensorSnapshot& readings) {
  struct Made {
    std::mutex mutex;
    std::vector<std::string> lines;
    std::string names_text;
    std::array<int, 3> counts{-1, -1, -1};
    std::shared_ptr<const SensorNames> names;
  };
  static Made* made = new Made;  // never destroyed: workers may use it until the end
  const std::array<int, 3> counts = {EntriesToRead(readings.numTemps),
                                     EntriesToRead(readings.numFans),
                                     EntriesToRead(readings.numVolts)};
  {
    std::lock_guard<std::mutex> hold(made->mutex);
    if (made->names != nullptr && made->counts == counts && made->lines == lines &&
        made->names_text == names_text) {
      return made->names;
    }
  }
  SourceNames source;
  ParseSourceNames(names_text, source);  // anything malformed counts as none
  auto names =
      std::make_shared<const SensorNames>(NameSensors(readings, ParseLabels(lines), source));
  std::lock_guard<std::mutex> hold(made->mutex);
  made->lines = lines;
  made->names_text = names_text;
  made->counts = counts;
  made->names = names;
  return names;
}

ReadingsRead ReadReadings(const std::wstring& monitor_path, bool tested, bool with_names,
                          bool may_start) {
  ReadingsRead read;
  std::string* names_text = with_names ? &read.names_text : nullptr;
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
  return read;
}
