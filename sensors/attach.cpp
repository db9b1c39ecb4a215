/*
 * Connects the agent to the sensor monitor's shared block. AttachInto opens the named object, can
 * start the monitor when the object is missing, and maps a view of the snapshot; on failure it
 * builds the error text from the open or map error plus any refusal reason. AttachSensorSnapshot
 * runs it on the process-wide state after releasing the previous view, while ReadSensorSnapshot
 * runs it on a local state, copies the readings out and releases at once. A temperature count
 * beyond the slot count sends the whole record to the debug channel.
 */
#include "sensors/attach.h"

#include <cstring>

#include "foundation/debug_channel.h"
#include "foundation/format.h"
#include "foundation/log.h"
#include "platform/error_text.h"
#include "sensors/monitor_start.h"

namespace {

// Slots are read by value: the record is packed, so no reference may bind
// to one of its members.
void AppendSlots(CWString& text, const SensorSnapshot& s, bool fans) {
  CWString piece;
  for (int i = 0; i < kMaxSensorEntries; ++i) {
    std::int32_t value = fans ? s.fans[i] : s.temps[i];
    Format(piece, L"{0}, ", value);
    text += piece;
  }
}

// Written when the temperature count is implausible: every slot, whatever
// the counts say.
void DumpBadSnapshot(const SensorSnapshot& s) {
  // All formatting is skipped when nobody is listening on the debug channel.
  if (!DebugChannelActive()) return;
  CWString dump(L"Bad Kelvane data: \r\n");
  CWString line;
  // The casts make plain copies of the packed fields, for the same reason as in AppendSlots.
  Format(line, L"Ver: {0}, Flags: {1:04X}, MemSize: {2}, StructSize: {3}, Handle: x{4:08X}\r\n",
         static_cast<std::int32_t>(s.version), static_cast<std::int32_t>(s.flags),
         static_cast<std::int32_t>(s.memSize), static_cast<std::uint32_t>(kSnapshotSize),
         static_cast<std::uint32_t>(s.handle));
  dump += line;
  Format(line, L"#Temps: {0}, #Fans: {1}, #Volts: {2}\r\n", static_cast<std::uint32_t>(s.numTemps),
         static_cast<std::uint32_t>(s.numFans), static_cast<std::uint32_t>(s.numVolts));
  dump += line;
  dump += L"Temps: ";
  AppendSlots(dump, s, false);
  dump += L"\r\nFans: ";
  AppendSlots(dump, s, true);
  dump += L"\r\n";
  WriteDebugText(std::wstring(dump.View()));
}

}  // namespace

void CopySnapshot(const SensorSnapshot& view, SensorSnapshot& copy) {
  constexpr int kTries = 8;
  SensorSnapshot again;
  // The first copy serves as the reference. Each retry takes a fresh copy and compares it with the
  // previous one; on a stable view the first retry matches and the function returns after two
  // copies.
  std::memcpy(&copy, &view, sizeof copy);
  // After eight retries that disagree, the latest copy is kept.
  for (int i = 0; i < kTries; ++i) {
    std::memcpy(&again, &view, sizeof again);
    if (std::memcmp(&again, &copy, sizeof copy) == 0) return;
    std::memcpy(&copy, &again, sizeof copy);
  }
}

SnapshotState& TheSnapshotState() {
  // A function-local static, built on first use and shared by every caller in the process.
  static SnapshotState state;
  return state;
}

void ReleaseSnapshot(SnapshotState& state) {
  // On Windows both calls skip a null view and kNoMapping, so releasing an already released state
  // does nothing.
  platform::UnmapView(state.view, kSnapshotSize);
  state.view = nullptr;
  platform::CloseMapping(state.mapping);
  state.mapping = platform::kNoMapping;
}

namespace {

// Opens and maps the block into `state`, which holds nothing yet; with
// `may_start_monitor`, starts the monitor when the block is missing.
const SensorSnapshot* AttachInto(SnapshotState& state, const wchar_t* monitor_path,
                                 CWString& error_text, platform::SharedText* names_text,
                                 bool may_start_monitor, bool trace_failure) {
  // Reset first, so a failed attach never leaves the caller the names of an older block.
  if (names_text != nullptr) *names_text = platform::EmptySharedText();
  std::wstring refusal;
  state.mapping = platform::OpenSharedMemoryReadOnly(kSnapshotName, &refusal, kSnapshotSize);
  // A successful open leaves no error of its own (a stale errno is not one).
  std::uint32_t open_error = state.mapping == platform::kNoMapping ? platform::LastError() : 0;
  // A block that is there but refused is no reason to start the monitor:
  // starting it cannot mend it.
  if (state.mapping == platform::kNoMapping && refusal.empty() && may_start_monitor) {
    // When a monitor started earlier is still running, no second one is started. A handle to one
    // that has exited is closed and cleared before a new start.
    bool earlier_monitor_runs = false;
    if (state.monitor != platform::kNoProcess) {
      earlier_monitor_runs =
          platform::QueryProcess(state.monitor) == platform::ProcessState::Running;
      if (!earlier_monitor_runs) {
        platform::CloseProcess(state.monitor);
        state.monitor = platform::kNoProcess;
      }
    }
    // A failed start returns null at once, without the trace and the error text below.
    if (!earlier_monitor_runs && !StartMonitor(monitor_path, open_error)) return nullptr;
  }
  std::uint32_t map_error = 0;
  // Starting the monitor does not reopen the block here: the mapping is still empty, so this call
  // fails and a later call finds the block.
  if (state.mapping != platform::kNoMapping) {
    state.view = static_cast<const SensorSnapshot*>(
        platform::MapReadOnlyView(state.mapping, kSnapshotSize, names_text));
    map_error = state.view == nullptr ? platform::LastError() : 0;
    // Only the count is checked. The view is still returned, and a count above the slot count
    // sends the record to the debug channel.
    if (state.view != nullptr && state.view->numTemps > kMaxSensorEntries) {
      DumpBadSnapshot(*state.view);
    }
  }
  if (state.view == nullptr) {
    CWString message;
    Format(message, L"Can't connect to Kelvane shared memory.  OFM={0}, MVoF={1}\r\n", open_error,
           map_error);
    if (trace_failure) WriteDebugText(std::wstring(message.View()));
    // The open error comes first; the map error is reported only when the open succeeded.
    if (open_error != 0) {
      error_text = GetSystemErrorText(open_error);
    } else if (map_error != 0) {
      error_text = GetSystemErrorText(map_error);
    }
    // A refusal reason is appended in parentheses after the system text.
    if (!refusal.empty()) {
      error_text += L" (";
      error_text += refusal.c_str();
      error_text += L")";
    }
  }
  return state.view;
}

}  // namespace

const SensorSnapshot* AttachSensorSnapshot(const wchar_t* monitor_path, CWString& error_text,
                                           platform::SharedText* names_text,
                                           bool may_start_monitor) {
  SnapshotState& state = TheSnapshotState();
  // Each call starts from nothing. The old view and mapping go first, even when the new attach
  // fails, which leaves the state empty.
  ReleaseSnapshot(state);
  return AttachInto(state, monitor_path, error_text, names_text, may_start_monitor, true);
}

bool ReadSensorSnapshot(const wchar_t* monitor_path, SensorSnapshot& copy, CWString& error_text,
                        platform::SharedText* names_text, bool trace_failure) {
  // A local state keeps this look apart from the process-wide view and monitor handle. Starting is
  // not allowed, so its monitor field stays empty.
  SnapshotState own;
  const SensorSnapshot* view =
      AttachInto(own, monitor_path, error_text, names_text, false, trace_failure);
  if (view != nullptr) CopySnapshot(*view, copy);
  // Released on failure as well, so no mapping from a look outlives the call.
  ReleaseSnapshot(own);
  return view != nullptr;
}
