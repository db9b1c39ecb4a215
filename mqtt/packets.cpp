/*
 * Encodes the MQTT 3.1.1 packets a client sends as byte strings, and decodes the broker's packets
 * from a buffer that grows as bytes arrive. Every outgoing packet is one type-and-flags byte, the
 * body's length in the variable-length form, and then the body. Reader::Next takes at most one
 * packet per call from the front of buffer_ and leaves a partial packet in place until more bytes
 * come. It drops a packet too large to keep across as many calls as needed, tracking the bytes
 * still to drop in skipping_.
 */
#include "mqtt/packets.h"

#include <algorithm>

namespace mqtt {

namespace {

constexpr std::uint8_t kConnect = 0x10;
constexpr std::uint8_t kPublish = 0x30;
constexpr std::uint8_t kSubscribe = 0x82;  // its reserved flags are 0010
// The largest value four length bytes can hold: 128⁴ − 1.
constexpr std::size_t kMaxRemainingLength = 268'435'455;

void AppendLength(std::string& out, std::size_t length) {
  do {
    // Seven bits per byte, low bits first, with the top bit set while more bytes follow. 321
    // becomes 0xC1 (65 | 0x80) and then 0x02; 0 becomes a single 0 byte.
    auto byte = static_cast<std::uint8_t>(length % 128);
    length /= 128;
    if (length > 0) byte |= 0x80;
    out.push_back(static_cast<char>(byte));
  } while (length > 0);
}

void AppendU16(std::string& out, std::uint16_t value) {
  out.push_back(static_cast<char>(value >> 8));
  out.push_back(static_cast<char>(value & 0xFF));
}

// A UTF-8 string as MQTT sends one: its length in two bytes, then its bytes
// (cut at 65535, the most the length says).
void AppendString(std::string& out, std::string_view text) {
  if (text.size() > 0xFFFF) text = text.substr(0, 0xFFFF);
  AppendU16(out, static_cast<std::uint16_t>(text.size()));
  out.append(text);
}

std::string Packet(std::uint8_t first, const std::string& body) {
  std::string out(1, static_cast<char>(first));
  AppendLength(out, body.size());
  return out + body;
}

// Big-endian; the caller makes sure both bytes lie inside `bytes`.
std::uint16_t U16At(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>((static_cast<std::uint8_t>(bytes[at]) << 8) |
                                    static_cast<std::uint8_t>(bytes[at + 1]));
}

}  // namespace

std::string Connect(const ConnectOptions& options) {
  std::string body;
  AppendString(body, "MQTT");
  body.push_back(4);          // protocol level 3.1.1
  std::uint8_t flags = 0x02;  // a clean session: nothing is kept for us
  // The will flag is set with its retain bit when asked; the will's QoS bits stay 0.
  if (options.will) flags |= 0x04 | (options.will->retain ? 0x20 : 0);
  const bool user = !options.user.empty();
  // The user name and password flags are always set together, so a password, even an empty one,
  // goes with every user name and never without one.
  if (user) flags |= 0x80 | 0x40;
  body.push_back(static_cast<char>(flags));
  AppendU16(body, options.keep_alive_seconds);
  AppendString(body, options.client_id);
  // The payload fields follow the protocol's fixed order: client identifier, will topic, will
  // message, user name, password.
  if (options.will) {
    AppendString(body, options.will->topic);
    AppendString(body, options.will->message);
  }
  if (user) {
    AppendString(body, options.user);
    AppendString(body, options.password);
  }
  return Packet(kConnect, body);
}

std::string Publish(std::string_view topic, std::string_view payload, bool retain, int qos,
                    std::uint16_t packet_id) {
  std::string body;
  AppendString(body, topic);
  // A packet identifier is present only when qos is above 0.
  if (qos > 0) AppendU16(body, packet_id);
  body.append(payload);
  // Any qos above 0 sets the QoS 1 bit; retain is the lowest bit.
  const auto first =
      static_cast<std::uint8_t>(kPublish | (qos > 0 ? 0x02 : 0) | (retain ? 0x01 : 0));
  return Packet(first, body);
}

std::string Subscribe(std::uint16_t packet_id, std::string_view topic, int qos) {
  std::string body;
  AppendU16(body, packet_id);
  AppendString(body, topic);
  // The requested QoS byte follows the topic filter.
  body.push_back(static_cast<char>(qos));
  return Packet(kSubscribe, body);
}

// A fixed header with a zero remaining length and no body.
std::string PingRequest() { return std::string("\xC0\x00", 2); }

std::string Disconnect() { return std::string("\xE0\x00", 2); }

Reader::Result Reader::Next(Incoming& packet) {
  // Bytes left over from a dropped oversized packet are removed first, before anything in the
  // buffer is read as a new header.
  if (skipping_ > 0) {
    const std::size_t dropped = std::min(skipping_, buffer_.size());
    buffer_.erase(0, dropped);
    skipping_ -= dropped;
    if (skipping_ > 0) return Result::NeedMore;
  }
  // The fixed header: the type and flags, then one to four bytes of length.
  std::size_t length = 0, at = 1;
  // For bytes 0x30 0xC1 0x02, the length is 65 + 2·128 = 321. The loop breaks at index 2, and the
  // ++at below makes the header 3 bytes.
  for (std::size_t multiplier = 1;; multiplier *= 128, ++at) {
    if (at >= buffer_.size()) return Result::NeedMore;
    // More than four length bytes is malformed, but this is only checked once a fifth byte has
    // arrived.
    if (at > 4) return Result::Malformed;
    const auto byte = static_cast<std::uint8_t>(buffer_[at]);
    length += (byte & 0x7F) * multiplier;
    if ((byte & 0x80) == 0) break;
  }
  ++at;
  if (length > kMaxRemainingLength) return Result::Malformed;
  const auto first = static_cast<std::uint8_t>(buffer_[0]);
  const auto type = static_cast<PacketType>(first >> 4);
  // skipping_ covers the header as well as the body. What is buffered now is dropped here, the
  // rest on later calls, and `packet` is left untouched.
  if (length > kMaxIncomingPacket) {
    // Dropped as it comes, never kept whole.
    skipping_ = at + length;
    const std::size_t dropped = std::min(skipping_, buffer_.size());
    buffer_.erase(0, dropped);
    skipping_ -= dropped;
    return Result::Skipped;
  }
  // Only a whole packet is decoded.
  if (buffer_.size() < at + length) return Result::NeedMore;
  const std::string_view body = std::string_view(buffer_).substr(at, length);
  Result result = Result::Packet;
  // Reset so that fields of an earlier packet do not carry over.
  packet = Incoming{};
  packet.type = type;
  switch (type) {
    case PacketType::Connack:
      if (length != 2) return Result::Malformed;
      // Only the return code is kept; the first byte, with its session flag, is not read.
      packet.code = static_cast<std::uint8_t>(body[1]);
      break;
    case PacketType::Puback:
      if (length != 2) return Result::Malformed;
      packet.packet_id = U16At(body, 0);
      break;
    case PacketType::Suback:
      // Only the first granted code is kept.
      if (length < 3) return Result::Malformed;
      packet.packet_id = U16At(body, 0);
      packet.code = static_cast<std::uint8_t>(body[2]);
      break;
    case PacketType::Pingresp:
      if (length != 0) return Result::Malformed;
      break;
    case PacketType::Publish: {
      // The QoS comes from bits 1–2 of the first byte; 3 is not a valid QoS.
      const int qos = (first >> 1) & 0x03;
      if (qos == 3 || length < 2) return Result::Malformed;
      const std::size_t topic_length = U16At(body, 0);
      const std::size_t header = 2 + topic_length + (qos > 0 ? 2 : 0);
      // Makes sure the topic and packet identifier lie inside the body before they are read.
      if (header > length) return Result::Malformed;
      packet.topic = std::string(body.substr(2, topic_length));
      if (qos > 0) packet.packet_id = U16At(body, 2 + topic_length);
      packet.payload = std::string(body.substr(header));
      break;
    }
    default:
      // Any other packet type is consumed whole and reported as skipped.
      result = Result::Skipped;
  }
  buffer_.erase(0, at + length);
  return result;
}

// Codes 1 to 5 are the refusal codes MQTT 3.1.1 defines for CONNACK.
const char* ConnackText(int code) {
  switch (code) {
    case 0:
      return "accepted";
    case 1:
      return "the broker does not speak MQTT 3.1.1";
    case 2:
      return "the broker refused the client identifier";
    case 3:
      return "the broker is unavailable";
    case 4:
      return "wrong user name or password";
    case 5:
      return "not authorised (a wrong user name or password, or a user it does not let in)";
    default:
      return "refused for a reason MQTT 3.1.1 does not name";
  }
}

}  // namespace mqtt
