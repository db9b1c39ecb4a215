/*
 * Drives one broker connection without I/O: the constructor queues CONNECT, Received passes bytes
 * through the Reader and moves the state from Connecting to Up or Failed, and Publish, Subscribe
 * and Tick append packets to one outgoing buffer that Sent trims. The times recorded by Received
 * and Sent drive Tick's keep-alive checks.
 */
#include "mqtt/session.h"

namespace mqtt {

Session::Session(const ConnectOptions& options, std::int64_t now_ms)
    : outgoing_(Connect(options)),
      keep_alive_ms_(static_cast<std::int64_t>(options.keep_alive_seconds) * 1000),
      last_sent_ms_(now_ms),
      last_heard_ms_(now_ms) {}

// Only the first reason is kept, and unsent bytes are dropped so nothing more goes out once
// failed.
void Session::Fail(std::string why) {
  if (state_ == State::Failed) return;
  state_ = State::Failed;
  failure_ = std::move(why);
  outgoing_.clear();
}

void Session::Received(std::string_view bytes, std::vector<Incoming>& messages,
                       std::int64_t now_ms) {
  if (state_ == State::Failed) return;
  last_heard_ms_ = now_ms;
  reader_.Add(bytes);
  Incoming packet;
  for (;;) {
    const Reader::Result result = reader_.Next(packet);
    if (result == Reader::Result::NeedMore) return;
    if (result == Reader::Result::Malformed) return Fail("the broker sent a malformed packet");
    if (result == Reader::Result::Skipped) continue;
    // While connecting, the first packet that is not skipped must be a CONNACK with code 0;
    // anything else fails the session.
    if (state_ == State::Connecting) {
      if (packet.type != PacketType::Connack) return Fail("the broker did not answer CONNECT");
      if (packet.code != 0) {
        refusal_ = packet.code;
        return Fail(std::string("the broker refused the connection: ") + ConnackText(packet.code));
      }
      state_ = State::Up;
      continue;
    }
    // Clearing the ping time lets Tick send the next ping.
    if (packet.type == PacketType::Pingresp) ping_sent_ms_ = -1;
    if (packet.type == PacketType::Publish) messages.push_back(std::move(packet));
  }
}

bool Session::Publish(std::string_view topic, std::string_view payload, bool retain) {
  if (state_ == State::Failed) return false;
  const std::string packet = mqtt::Publish(topic, payload, retain);
  // Example: with 1,000,000 bytes waiting, a 50,000-byte packet would pass 1,048,576 and is
  // dropped.
  if (outgoing_.size() + packet.size() > kMaxOutgoingBytes) return false;
  outgoing_ += packet;
  return true;
}

void Session::Subscribe(std::string_view topic) {
  if (state_ == State::Failed) return;
  outgoing_ += mqtt::Subscribe(next_packet_id_++, topic);
  // After 65535 the counter wraps to 0, which is skipped.
  if (next_packet_id_ == 0) next_packet_id_ = 1;  // 0 is not a packet identifier
}

void Session::Tick(std::int64_t now_ms) {
  if (state_ == State::Failed || keep_alive_ms_ == 0) return;
  // Silence longer than one and a half keep-alives fails it: at 60 s, after more than 90,000 ms. A
  // keep-alive of 0 turns off both checks.
  if (now_ms - last_heard_ms_ > keep_alive_ms_ + keep_alive_ms_ / 2) {
    return Fail("the broker stopped answering");
  }
  // A client that publishes often still pings: QoS 0 brings no answers, and
  // a broker heard from only then tells a live connection from a dead one.
  const bool quiet =
      now_ms - last_sent_ms_ >= keep_alive_ms_ / 2 || now_ms - last_heard_ms_ >= keep_alive_ms_ / 2;
  if (state_ == State::Up && ping_sent_ms_ < 0 && quiet) {
    outgoing_ += PingRequest();
    ping_sent_ms_ = now_ms;
  }
}

void Session::Sent(std::size_t count, std::int64_t now_ms) {
  outgoing_.erase(0, count);
  if (count > 0) last_sent_ms_ = now_ms;
}

}  // namespace mqtt
