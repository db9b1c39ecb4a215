// The MQTT session without I/O: connecting, refusals, keep-alive pings, a
// broker that goes quiet, and the bound on what waits to be sent.
#include "mqtt/session.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using mqtt::Session;

// The explicit length keeps the zero bytes: a CONNACK with return code 0.
const std::string kAccepted("\x20\x02\x00\x00", 4);

// A session with keep-alive 10 seconds created at time now. Times passed to it are milliseconds,
// so 5000 is half the keep-alive.
Session Started(std::int64_t now = 0) {
  mqtt::ConnectOptions options;
  options.client_id = "kv";
  options.keep_alive_seconds = 10;
  return Session(options, now);
}

// Sent(n, now) marks n queued bytes as written. After the CONNECT is sent, the queue holds just
// the new PUBLISH.
TEST(MqttSession, ConnectsAndPassesOnMessagesOnce) {
  Session session = Started();
  EXPECT_EQ(session.Outgoing().substr(0, 1), "\x10");
  session.Sent(session.Outgoing().size(), 0);
  std::vector<mqtt::Incoming> messages;
  // The CONNACK and a message in one piece.
  session.Received(kAccepted + std::string("\x30\x0A\x00\x02hs", 6) + "online", messages, 5);
  EXPECT_EQ(session.state(), Session::State::Up);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].topic, "hs");
  EXPECT_EQ(messages[0].payload, "online");
  EXPECT_TRUE(session.Publish("t", "1", false));
  EXPECT_EQ(session.Outgoing(), mqtt::Publish("t", "1", false));
}

// Return code 4 fails the session. Publish is refused, and even the CONNECT that was never marked
// sent is no longer queued.
TEST(MqttSession, ARefusalFailsTheSessionWithItsReason) {
  Session session = Started();
  std::vector<mqtt::Incoming> messages;
  session.Received(std::string("\x20\x02\x00\x04", 4), messages, 5);
  EXPECT_EQ(session.state(), Session::State::Failed);
  EXPECT_EQ(session.refusal(), 4);
  EXPECT_NE(session.failure().find("wrong user name or password"), std::string::npos);
  EXPECT_FALSE(session.Publish("t", "1", false));
  EXPECT_TRUE(session.Outgoing().empty());
}

// A ping is queued 5000 ms after the last send. The reply at 5001 is the last thing heard, so the
// limit is 5001 + 15000 = 20001: up at 20000, failed at 20002.
TEST(MqttSession, PingsWhenQuietAndGivesUpOnASilentBroker) {
  Session session = Started();
  std::vector<mqtt::Incoming> messages;
  session.Sent(session.Outgoing().size(), 0);
  session.Received(kAccepted, messages, 0);
  session.Tick(4999);
  EXPECT_TRUE(session.Outgoing().empty());
  session.Tick(5000);  // half the keep-alive without a send
  EXPECT_EQ(session.Outgoing(), mqtt::PingRequest());
  session.Sent(2, 5000);
  session.Received(std::string("\xD0\x00", 2), messages, 5001);
  session.Tick(10001);
  EXPECT_EQ(session.Outgoing(), mqtt::PingRequest());  // answered: pings again
  session.Sent(2, 10001);
  session.Tick(20000);
  EXPECT_EQ(session.state(), Session::State::Up);
  session.Tick(20002);  // nothing heard for one and a half keep-alives
  EXPECT_EQ(session.state(), Session::State::Failed);
}

// Publishing every second keeps sends going, yet a ping is still queued when the broker says
// nothing, and the session stays up.
TEST(MqttSession, PingsWhilePublishingWhenTheBrokerSaysNothing) {
  Session session = Started();
  std::vector<mqtt::Incoming> messages;
  session.Sent(session.Outgoing().size(), 0);
  session.Received(kAccepted, messages, 0);
  for (std::int64_t now = 1000; now <= 14000; now += 1000) {
    session.Publish("t", "1", false);
    session.Tick(now);
    if (session.Outgoing().find(mqtt::PingRequest()) != std::string_view::npos) break;
    session.Sent(session.Outgoing().size(), now);
  }
  EXPECT_NE(session.Outgoing().find(mqtt::PingRequest()), std::string_view::npos);
  EXPECT_EQ(session.state(), Session::State::Up);
}

// Publish refuses once the queue would pass kMaxOutgoingBytes. The 10000 cap only stops the loop
// if it never refuses; marking the queue sent frees room again.
TEST(MqttSession, WhatWaitsToBeSentIsBounded) {
  Session session = Started();
  const std::string payload(1000, 'x');
  int accepted = 0;
  while (session.Publish("t", payload, false) && accepted < 10000) ++accepted;
  EXPECT_LT(accepted, 10000);
  EXPECT_LE(session.Outgoing().size(), mqtt::kMaxOutgoingBytes);
  session.Sent(session.Outgoing().size(), 1);
  EXPECT_TRUE(session.Publish("t", payload, false));  // room again once sent
}

}  // namespace
