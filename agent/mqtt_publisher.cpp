/*
 * Runs MQTT publishing on a thread of its own. Start launches a thread whose Run calls Connection
 * repeatedly until stopping_ is set; after each failed attempt it pauses, and the pause doubles
 * from 1 s up to 60 s. Connection connects a socket, wraps it in a TLS or plain stream, completes
 * the opening through Opened, and hands the stream to Carry. Carry drives an mqtt::Session: Flush
 * writes the session's queued bytes, Drain feeds received bytes back into it, and HaSync turns
 * looks and incoming messages into MqttMessage values that Queue publishes. Stop sets stopping_
 * and signals wake_, and both Pause and the end of the thread wait on that signal under mutex_.
 */
#include "agent/mqtt_publisher.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "foundation/conversions.h"
#include "foundation/log.h"
#include "http/debug_print.h"
#include "http/plain_stream.h"
#include "mqtt/session.h"
#include "platform/outgoing.h"
#include "platform/socket.h"
#include "tls/tls_credentials.h"
#include "tls/tls_stream.h"

namespace {

// The time ConnectTo may take for the TCP connect, in milliseconds.
constexpr int kConnectWaitMs = 5000;
// Opened tries Open at most this many times, so a handshake gets about 10 s in all.
constexpr int kOpenRounds = 100;  // of 100 ms: the TLS handshake's wait
constexpr int kFirstPauseMs = 1000;
// The pause doubles after each failed connection and stops growing here: 1, 2, 4, 8, 16 and 32 s,
// then 60 s.
constexpr int kLongestPauseMs = 60000;
// Flush gives SendWithin this long, and a negative result ends the connection.
constexpr int kSendWaitMs = 1000;
// Once the session is up, Carry looks at the readings this often, and it never waits on the socket
// past the next look.
constexpr int kLookEveryMs = 1000;
constexpr std::uint16_t kKeepAliveSeconds = 60;

// A steady clock, so the session's and Carry's deadlines do not move when the wall clock is
// changed.
std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::wstring Wide(const std::string& text) { return std::wstring(AnsiToWide(text).View()); }

// Opens the stream (a TLS handshake), waiting for the socket between steps.
bool Opened(Stream& stream) {
  Stream::Opening step = Stream::Opening::Waiting;
  // The loop stops at the first step that is not Waiting. A stream still Waiting after kOpenRounds
  // tries counts as failed.
  for (int i = 0; i < kOpenRounds && step == Stream::Opening::Waiting; ++i) {
    step = stream.Open();
    if (step == Stream::Opening::Waiting) platform::WaitReadable(stream.Socket(), 100);
  }
  return step == Stream::Opening::Done;
}

// Sends what the session holds; false when the connection failed.
bool Flush(Stream& stream, mqtt::Session& session) {
  const std::string_view bytes = session.Outgoing();
  // With nothing queued this returns true without touching the stream.
  if (bytes.empty()) return true;
  const int sent =
      stream.SendWithin(bytes.data(), static_cast<int>(bytes.size()), kSendWaitMs, false);
  if (sent < 0) return false;
  // Sent is told the count that actually went out, which may be less than bytes.size().
  session.Sent(static_cast<std::size_t>(sent), NowMs());
  return true;
}

// MQTT 3.1.1 promises a broker only client identifiers of up to 23
// characters; a longer node id keeps its start and a hash of the whole, so
// that two machines with long, alike names do not take each other's place.
std::string ClientId(const std::string& node_id) {
  constexpr std::size_t kMaxPortable = 23;
  // For example, a 30-character id becomes its first 14 characters, then '_' and 8 hex digits of
  // the hash, 23 characters in all.
  if (node_id.size() <= kMaxPortable) return node_id;
  std::uint32_t hash = 2166136261u;  // FNV-1a
  for (unsigned char c : node_id) hash = (hash ^ c) * 16777619u;
  char tail[10];
  std::snprintf(tail, sizeof tail, "_%08x", static_cast<unsigned>(hash));
  return node_id.substr(0, kMaxPortable - 9) + tail;
}

}  // namespace

MqttPublisher::MqttPublisher(MqttSection section, std::string host_name,
                             std::shared_ptr<const tls::TlsCredentials> credentials, Look look,
                             MayHaveChanged may_have_changed)
    : section_(std::move(section)),
      host_name_(std::move(host_name)),
      credentials_(std::move(credentials)),
      look_(std::move(look)),
      may_have_changed_(std::move(may_have_changed)) {}

MqttPublisher::~MqttPublisher() { Stop(); }

void MqttPublisher::Start() {
  thread_ = std::thread([this] {
    Run();
    // finished_ is set under mutex_, so Stop's timed wait can tell that Run has returned before it
    // joins.
    std::lock_guard<std::mutex> hold(mutex_);
    finished_ = true;
    wake_.notify_all();
  });
}

void MqttPublisher::Stop() {
  // Nothing to do when the thread was never started or was already joined or detached, so the
  // destructor's call after an explicit Stop does nothing.
  if (!thread_.joinable()) return;
  std::unique_lock<std::mutex> hold(mutex_);
  stopping_ = true;
  wake_.notify_all();
  // The loop looks at the flag at least once a second; a name lookup or a
  // connect may take longer, and the agent does not wait for those.
  if (wake_.wait_for(hold, std::chrono::seconds(3), [this] { return finished_; })) {
    hold.unlock();
    thread_.join();
  } else {
    hold.unlock();
    thread_.detach();
  }
}

bool MqttPublisher::Pause(int ms) {
  std::unique_lock<std::mutex> hold(mutex_);
  // Returns true when the full time passed. Stop sets stopping_ while it holds mutex_, so this
  // wait cannot miss the wake-up.
  return !wake_.wait_for(hold, std::chrono::milliseconds(ms), [this] { return stopping_.load(); });
}

void MqttPublisher::Report(const std::wstring& what) {
  // A message equal to the last one is dropped, so a broker that keeps failing the same way is
  // reported only once.
  if (what == last_report_) return;
  last_report_ = what;
  ReportToEventLog(L"%ls", what.c_str());
  DebugPrint(L"%ls", what.c_str());
}

void MqttPublisher::Run() {
  int pause_ms = kFirstPauseMs;
  while (!stopping_) {
    // A connection that came up resets the backoff, so the next attempt waits 1 s again.
    if (Connection()) pause_ms = kFirstPauseMs;
    // A stop seen after a connection ends skips the pause. Pause returns false when the stop comes
    // during the wait.
    if (stopping_ || !Pause(pause_ms)) break;
    pause_ms = std::min(pause_ms * 2, kLongestPauseMs);
  }
}

bool MqttPublisher::Connection() {
  // The host and port as text, used only in the reports.
  const std::wstring broker = Wide(section_.host) + L":" + std::to_wstring(section_.port);
  std::wstring error;
  const platform::SocketHandle socket =
      platform::ConnectTo(section_.host, section_.port, kConnectWaitMs, error);
  if (socket == platform::kNoSocket) {
    Report(L"MQTT: cannot connect to the broker " + broker + L": " + error);
    return false;
  }
  std::unique_ptr<Stream> stream;
  // With credentials the stream is TLS and is given section_.host; otherwise it is plain.
  if (credentials_ != nullptr) {
    stream = std::make_unique<tls::TlsStream>(credentials_, socket, section_.host);
  } else {
    stream = std::make_unique<PlainStream>(socket);
  }
  bool came_up = false;
  if (!Opened(*stream)) {
    Report(L"MQTT: the TLS handshake with the broker " + broker + L" failed: " + stream->Failure());
  } else {
    came_up = Carry(*stream, broker);
  }
  // Once ConnectTo has succeeded, the socket is closed on every path.
  platform::CloseSocket(socket);
  // True only when the session reached Up, which is what resets Run's backoff.
  return came_up;
}

namespace {

// Reads what the stream holds into the session; false when the connection
// ended or failed.
bool Drain(Stream& stream, mqtt::Session& session, std::vector<mqtt::Incoming>& incoming) {
  char buffer[16384];
  // At most 64 reads of 16 KiB each, about 1 MiB per call, so a busy broker cannot hold Carry away
  // from its other work.
  for (int rounds = 0; rounds < 64; ++rounds) {
    const int n = stream.ReceiveNow(buffer, sizeof buffer);
    // Nothing more is waiting right now, and the connection is still open.
    if (n == platform::kReceiveTimedOut) return true;
    if (n <= 0) return false;
    session.Received(std::string_view(buffer, static_cast<std::size_t>(n)), incoming, NowMs());
  }
  return true;
}

void Queue(mqtt::Session& session, std::vector<MqttMessage>& out) {
  for (const MqttMessage& message : out)
    session.Publish(message.topic, message.payload, message.retain);
  // Cleared so that HaSync's next calls start from an empty list.
  out.clear();
}

}  // namespace

bool MqttPublisher::Carry(Stream& stream, const std::wstring& broker) {
  HaSync sync(HaTopics{section_.topic_prefix, section_.discovery_prefix, host_name_});
  mqtt::ConnectOptions options;
  // The client id comes from the node id alone, built with empty prefixes, and ClientId keeps it
  // within 23 characters.
  options.client_id = ClientId(HaTopics{"", "", host_name_}.NodeId());
  options.user = section_.user;
  options.password = section_.password;
  options.keep_alive_seconds = kKeepAliveSeconds;
  options.will = mqtt::Will{sync.AvailabilityTopic(), "offline", true};
  mqtt::Session session(options, NowMs());
  std::vector<mqtt::Incoming> incoming;
  std::vector<MqttMessage> out;
  bool up = false;
  // Stays zero until the session is up; until then each round waits a full second.
  std::int64_t next_look = 0, next_states = 0;
  std::wstring ended = L"the broker closed the connection";
  while (!stopping_) {
    if (!Flush(stream, session)) break;
    // Awake once a second for the states, or when the broker sends.
    const std::int64_t wait = up ? std::clamp<std::int64_t>(next_look - NowMs(), 0, 1000) : 1000;
    const bool readable = platform::WaitReadable(stream.Socket(), static_cast<int>(wait)) !=
                          platform::WaitResult::Timeout;
    // A refusal comes with the end of the connection: its reason first.
    const bool open = !readable || Drain(stream, session, incoming);
    const std::int64_t now = NowMs();
    // Checked before open, so a refusal that arrives together with the close is reported with the
    // session's own reason.
    if (session.state() == mqtt::Session::State::Failed) {
      ended = Wide(session.failure());
      break;
    }
    if (!open) break;
    // Runs once per connection, on the first round the session is Up: it reports, subscribes, and
    // queues the full announcement built from a fresh look.
    if (!up && session.state() == mqtt::Session::State::Up) {
      up = true;
      Report(L"MQTT: publishing to the broker " + broker);
      session.Subscribe(sync.StatusTopic());
      session.Subscribe(sync.ConfigFilter());
      sync.All(look_(), out);
      next_states = now + section_.interval_seconds * 1000LL;
      next_look = now + kLookEveryMs;
    }
    for (const mqtt::Incoming& message : incoming) {
      if (message.topic == sync.StatusTopic()) {
        if (message.payload == "online") sync.All(look_(), out);  // Home Assistant is back
      } else {
        // Any other incoming message came through the config filter, and HaSync may queue messages
        // in reply.
        sync.SeenConfig(message.topic, message.payload, out);
      }
    }
    incoming.clear();
    if (up && now >= next_look) {
      const bool due = now >= next_states;
      // When the interval is due, Changes runs with due set. Between intervals, look_ is called
      // only when may_have_changed_ returns true.
      if (due || may_have_changed_()) sync.Changes(look_(), due, out);
      if (due) next_states = now + section_.interval_seconds * 1000LL;
      next_look = now + kLookEveryMs;
    }
    Queue(session, out);
    session.Tick(now);
  }
  // A stop while up sends a retained "offline" message, a flush, and a DISCONNECT within 200 ms. A
  // stop before the session came up sends nothing and reports nothing.
  if (stopping_ && up) {
    // A stop is not a failure: Home Assistant hears "offline" from us, as
    // the will says it only for a connection that broke.
    session.Publish(sync.AvailabilityTopic(), "offline", true);
    Flush(stream, session);
    const std::string bye = mqtt::Disconnect();
    stream.SendWithin(bye.data(), static_cast<int>(bye.size()), 200, true);
  } else if (!stopping_) {
    Report(L"MQTT: the connection to the broker " + broker + L" ended: " + ended);
  }
  // True whenever the session came up, even if the connection broke later.
  return up;
}

std::unique_ptr<MqttPublisher> StartMqttFrom(const std::wstring& settings_file,
                                             const std::wstring& executable_path,
                                             MqttPublisher::Look look,
                                             MqttPublisher::MayHaveChanged may_have_changed) {
  const std::string host_name = platform::HostName();
  MqttSection section = ReadMqttSectionFrom(settings_file, executable_path, host_name);
  // Without a Host, MQTT is off and the section's errors are not reported.
  if (section.host.empty()) return nullptr;
  for (const std::wstring& error : section.errors) ReportToEventLog(L"%ls", error.c_str());
  std::shared_ptr<const tls::TlsCredentials> credentials;
  if (section.tls) {
    tls::TlsLoad load = tls::TlsCredentials::LoadClient(section.tls_files);
    // TLS files that cannot be loaded stop MQTT altogether; there is no fallback to a plain
    // connection.
    if (load.credentials == nullptr) {
      ReportToEventLog(L"MQTT: not publishing: %ls", load.error.c_str());
      DebugPrint(L"MQTT: not publishing: %ls", load.error.c_str());
      return nullptr;
    }
    credentials = std::move(load.credentials);
  }
  auto publisher =
      std::make_unique<MqttPublisher>(std::move(section), host_name, std::move(credentials),
                                      std::move(look), std::move(may_have_changed));
  publisher->Start();
  return publisher;
}
