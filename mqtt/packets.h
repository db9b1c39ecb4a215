#pragma once
// MQTT 3.1.1 packets (OASIS standard, 2014): the ones a client that
// publishes and listens to one topic sends, made as bytes, and the ones a
// broker sends it, read from bytes as they arrive. No I/O here.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mqtt {

// The largest packet this client reads (a broker may send bigger retained
// messages on a topic it listens to; those are skipped, never kept whole).
inline constexpr std::size_t kMaxIncomingPacket = 64 * 1024;

struct Will {
  std::string topic;
  std::string message;
  bool retain = true;
};

struct ConnectOptions {
  std::string client_id;
  std::string user;      // empty: none
  std::string password;  // sent only with a user
  std::uint16_t keep_alive_seconds = 60;
  std::optional<Will> will;
};

std::string Connect(const ConnectOptions& options);
// QoS 0 (`packet_id` unused) or 1.
std::string Publish(std::string_view topic, std::string_view payload, bool retain, int qos = 0,
                    std::uint16_t packet_id = 0);
std::string Subscribe(std::uint16_t packet_id, std::string_view topic, int qos = 0);
std::string PingRequest();
std::string Disconnect();

enum class PacketType : std::uint8_t {
  Connack = 2,
  Publish = 3,
  Puback = 4,
  Suback = 9,
  Pingresp = 13,
};

// A packet from the broker.
struct Incoming {
  PacketType type = PacketType::Pingresp;
  // CONNACK: the return code (0 accepted; 4 bad user or password; 5 not
  // authorised); SUBACK: the granted QoS, 0x80 a failure.
  int code = 0;
  std::uint16_t packet_id = 0;  // PUBACK, SUBACK, a QoS 1 PUBLISH
  std::string topic, payload;   // PUBLISH
};

// Reads packets out of the bytes as they arrive, in any pieces.
class Reader {
 public:
  enum class Result { NeedMore, Packet, Skipped, Malformed };
  // Adds bytes; then Next until NeedMore.
  void Add(std::string_view bytes) { buffer_.append(bytes); }
  // The next whole packet into `packet`; Skipped for one this client does
  // not read (or one too large to keep); Malformed ends the connection.
  Result Next(Incoming& packet);

 private:
  std::string buffer_;
  std::size_t skipping_ = 0;  // bytes of a skipped packet still to come
};

// What a CONNACK's refusal means, for the journal.
const char* ConnackText(int code);

}  // namespace mqtt
