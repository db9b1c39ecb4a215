// MQTT 3.1.1 packets: the bytes the standard gives for each packet we send,
// and the broker's packets read in any pieces.
#include "mqtt/packets.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using mqtt::Incoming;
using mqtt::PacketType;
using mqtt::Reader;

// Builds a byte string from integer values, so zero bytes and bytes above 0x7F can be written out.
std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

// Remaining length 34 is the 10-byte variable header plus 24 bytes of payload: client id 4, will
// topic 5, will message 9, user 3, password 3. Flags 0xE6 are user 0x80, password 0x40, will
// retain 0x20, will 0x04 and clean session 0x02.
TEST(MqttPackets, ConnectCarriesTheWillAndTheUserAsTheStandardLaysThemOut) {
  mqtt::ConnectOptions options;
  options.client_id = "kv";
  options.user = "u";
  options.password = "p";
  options.keep_alive_seconds = 60;
  options.will = mqtt::Will{"a/s", "offline", true};
  const std::string expected = Bytes({0x10, 34, 0, 4}) + "MQTT" + Bytes({4, 0xE6, 0, 60, 0, 2}) +
                               "kv" + Bytes({0, 3}) + "a/s" + Bytes({0, 7}) + "offline" +
                               Bytes({0, 1}) + "u" + Bytes({0, 1}) + "p";
  EXPECT_EQ(mqtt::Connect(options), expected);
  // Without a user, no password goes either; without a will, no will flags.
  options.user.clear();
  options.will.reset();
  // Only clean session is left (0x02), and the length drops to 10 + 4 = 14.
  EXPECT_EQ(mqtt::Connect(options),
            Bytes({0x10, 14, 0, 4}) + "MQTT" + Bytes({4, 0x02, 0, 60, 0, 2}) + "kv");
}

TEST(MqttPackets, PublishAndSubscribe) {
  // Retain sets bit 0 (0x31). The length of 5 is the 2-byte topic length, the 1-byte topic and the
  // 2-byte payload.
  EXPECT_EQ(mqtt::Publish("t", "on", true), Bytes({0x31, 5, 0, 1}) + "t" + "on");
  // QoS 1 sets 0x02 and puts packet id 7 after the topic; the payload is empty.
  EXPECT_EQ(mqtt::Publish("t", "", false, 1, 7), Bytes({0x32, 5, 0, 1}) + "t" + Bytes({0, 7}));
  // SUBSCRIBE uses 0x82. Its length of 14 is packet id 2, topic length 2, topic 9 and the
  // requested QoS byte 1.
  EXPECT_EQ(mqtt::Subscribe(9, "ha/status"),
            Bytes({0x82, 14, 0, 9, 0, 9}) + "ha/status" + Bytes({0}));
  // A payload past 127 bytes takes a second length byte.
  const std::string big = mqtt::Publish("t", std::string(200, 'x'), false);
  // 200 + 3 = 203 remaining bytes: the low seven bits, 75, with the continuation bit give 0xCB,
  // and 203 >> 7 gives 0x01.
  EXPECT_EQ(big.substr(0, 3), Bytes({0x30, 0xCB, 0x01}));
}

// The stream holds CONNACK code 4, PINGRESP, PUBLISH h/s online, SUBACK id 9 and PUBACK id 7. It
// is fed in pieces of 1, 3 and 100 bytes, and after each Add every complete packet is drained
// until NeedMore.
TEST(MqttPackets, TheBrokersPacketsAreReadInAnyPieces) {
  const std::string stream = Bytes({0x20, 2, 0, 4}) + Bytes({0xD0, 0}) + Bytes({0x30, 11, 0, 3}) +
                             "h/s" + "online" + Bytes({0x90, 3, 0, 9, 0}) + Bytes({0x40, 2, 0, 7});
  for (std::size_t piece : {1u, 3u, 100u}) {
    Reader reader;
    std::vector<Incoming> got;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
      reader.Add(std::string_view(stream).substr(at, piece));
      Incoming packet;
      Reader::Result result;
      while ((result = reader.Next(packet)) != Reader::Result::NeedMore) {
        ASSERT_EQ(result, Reader::Result::Packet);
        got.push_back(packet);
      }
    }
    ASSERT_EQ(got.size(), 5u) << piece;
    EXPECT_EQ(got[0].type, PacketType::Connack);
    EXPECT_EQ(got[0].code, 4);
    EXPECT_EQ(got[1].type, PacketType::Pingresp);
    EXPECT_EQ(got[2].topic, "h/s");
    EXPECT_EQ(got[2].payload, "online");
    EXPECT_EQ(got[3].packet_id, 9);
    EXPECT_EQ(got[4].packet_id, 7);
  }
}

TEST(MqttPackets, OversizedPacketsAreSkippedAndBadOnesRefused) {
  Reader reader;
  Incoming packet;
  // 70,000 bytes of a retained message: dropped as they come.
  const std::size_t length = 70000;
  // 70000 encodes as 0xF0 0xA2 0x04: 112 + 34 * 128 + 4 * 16384 = 70000.
  std::string head =
      Bytes({0x31, static_cast<int>(0x80 | (length & 0x7F)),
             static_cast<int>(0x80 | ((length >> 7) & 0x7F)), static_cast<int>(length >> 14)});
  reader.Add(head + std::string(1000, 'x'));
  // Skipped comes once the header is known. The reader then swallows the body as it arrives, so
  // NeedMore follows until all of it is consumed.
  EXPECT_EQ(reader.Next(packet), Reader::Result::Skipped);
  EXPECT_EQ(reader.Next(packet), Reader::Result::NeedMore);
  reader.Add(std::string(length - 1000, 'x') + Bytes({0xD0, 0}));
  EXPECT_EQ(reader.Next(packet), Reader::Result::Packet);  // the rest dropped first
  EXPECT_EQ(packet.type, PacketType::Pingresp);

  Reader endless;
  // A length may use at most four bytes; a fifth continuation makes the packet malformed.
  endless.Add(Bytes({0x30, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}));  // a fifth length byte
  EXPECT_EQ(endless.Next(packet), Reader::Result::Malformed);
  Reader short_connack;
  // A CONNACK needs two bytes after its header; one is malformed.
  short_connack.Add(Bytes({0x20, 1, 0}));
  EXPECT_EQ(short_connack.Next(packet), Reader::Result::Malformed);
}

}  // namespace
