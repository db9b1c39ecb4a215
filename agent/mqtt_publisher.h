#pragma once
// MqttPublisher: the agent's readings sent to an MQTT broker for Home
// Assistant, on a thread of its own, so that HTTP answers never wait for it.
// It connects (TLS when the section has a CA), announces the machine
// (HaSync), sends the states at the interval and a changed state at once,
// and when the connection fails it connects again after a pause that grows
// from 1 s to 60 s, sending the current readings, never a backlog. A
// failure is reported once (event log and trace) until the next success.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "agent/home_assistant.h"
#include "agent/mqtt_section.h"

class Stream;
namespace tls {
class TlsCredentials;
}

class MqttPublisher {
 public:
  using Look = std::function<HaLook()>;
  // Whether a state may have changed since the last look (another thread
  // that watches the states says so; without one, always).
  using MayHaveChanged = std::function<bool()>;
  // `credentials`: for TLS to the broker, else null.
  MqttPublisher(MqttSection section, std::string host_name,
                std::shared_ptr<const tls::TlsCredentials> credentials, Look look,
                MayHaveChanged may_have_changed);
  ~MqttPublisher();  // stops
  MqttPublisher(const MqttPublisher&) = delete;
  MqttPublisher& operator=(const MqttPublisher&) = delete;

  void Start();
  // Says "offline" and leaves when connected; waits for the thread at most
  // a few seconds (a name lookup in progress is not waited for).
  void Stop();

 private:
  void Run();
  // One connection, from connect to its end; true when it came up.
  bool Connection();
  // The MQTT session over an open stream, until it fails or the agent stops.
  bool Carry(Stream& stream, const std::wstring& broker);
  // Waits `ms` unless stopped; false when stopped.
  bool Pause(int ms);
  void Report(const std::wstring& what);

  MqttSection section_;
  std::string host_name_;
  std::shared_ptr<const tls::TlsCredentials> credentials_;
  Look look_;
  MayHaveChanged may_have_changed_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool finished_ = false;  // under mutex_
  std::thread thread_;
  std::wstring last_report_;
};

// Reads [MQTT], loads its TLS files, and starts publishing; null when the
// section has no Host or cannot be used (said in the event log).
std::unique_ptr<MqttPublisher> StartMqttFrom(const std::wstring& settings_file,
                                             const std::wstring& executable_path,
                                             MqttPublisher::Look look,
                                             MqttPublisher::MayHaveChanged may_have_changed);
