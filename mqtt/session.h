#pragma once
// Session: one connection to an MQTT broker as a state machine without I/O.
// Its owner sends what Outgoing gives, feeds it what arrives (Received), and
// calls Tick now and then; the session says when it is up, what the broker
// sent, and when the connection is to be given up (a refusal, a malformed
// packet, or a broker that stopped answering pings).
//
// What waits to be sent is bounded: past kMaxOutgoingBytes a publication is
// dropped, not queued, so a slow or stuck broker never builds a backlog.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mqtt/packets.h"

namespace mqtt {

inline constexpr std::size_t kMaxOutgoingBytes = 1024 * 1024;

class Session {
 public:
  enum class State { Connecting, Up, Failed };

  // Starts the session: its CONNECT is the first thing to send.
  Session(const ConnectOptions& options, std::int64_t now_ms);

  State state() const { return state_; }
  // Why it failed, for the journal (empty while it has not).
  const std::string& failure() const { return failure_; }
  // The broker's CONNACK code when it refused us (4: wrong password), -1 if
  // it did not refuse.
  int refusal() const { return refusal_; }

  // Bytes arrived from the broker; messages on subscribed topics are added
  // to `messages`.
  void Received(std::string_view bytes, std::vector<Incoming>& messages, std::int64_t now_ms);
  // Queues a publication (QoS 0). False when it did not fit and was dropped.
  bool Publish(std::string_view topic, std::string_view payload, bool retain);
  void Subscribe(std::string_view topic);
  // Pings when nothing was sent for half the keep-alive; fails the session
  // when the broker has not answered within the keep-alive.
  void Tick(std::int64_t now_ms);
  // The bytes to send now; the caller reports how many went with Sent.
  std::string_view Outgoing() const { return outgoing_; }
  void Sent(std::size_t count, std::int64_t now_ms);

 private:
  void Fail(std::string why);

  State state_ = State::Connecting;
  std::string failure_;
  int refusal_ = -1;
  Reader reader_;
  std::string outgoing_;
  std::int64_t keep_alive_ms_;
  std::int64_t last_sent_ms_;
  std::int64_t last_heard_ms_;
  std::int64_t ping_sent_ms_ = -1;  // -1: no ping awaiting its answer
  std::uint16_t next_packet_id_ = 1;
};

}  // namespace mqtt
