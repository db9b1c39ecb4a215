// Connections that stay open after an answer, over real loopback sockets:
// who keeps them, in what order pipelined requests are answered, and what
// ends them (the client, an error, the request count, the idle wait, the cap).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/http_server.h"
#include "http/server_limits.h"
#include "tests/http/server_fixtures.h"
#include "tests/support/http_client.h"

namespace {

using namespace server_fixtures;

void SendAll(platform::SocketHandle s, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const int n =
        platform::SendBytes(s, bytes.data() + sent, static_cast<int>(bytes.size() - sent));
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

// One response off the connection (head and its Content-Length body);
// empty when the server closed or sent nothing within the wait. `kept`
// holds what came after it.
std::string NextResponse(platform::SocketHandle s, std::string& kept) {
  char buffer[4096];
  for (;;) {
    const std::size_t head_end = kept.find("\r\n\r\n");
    if (head_end != std::string::npos) {
      const std::size_t at = kept.find("Content-Length: ");
      const std::size_t length = at < head_end ? std::stoul(kept.substr(at + 16)) : 0;
      if (kept.size() >= head_end + 4 + length) {
        std::string response = kept.substr(0, head_end + 4 + length);
        kept.erase(0, response.size());
        return response;
      }
    }
    if (platform::WaitReadable(s, 20000) != platform::WaitResult::Ready) return {};
    const int n = platform::Receive(s, buffer, sizeof buffer);
    if (n <= 0) return {};
    kept.append(buffer, static_cast<std::size_t>(n));
  }
}

// Whether the server closed the connection (within a generous bound).
bool ClosedByServer(platform::SocketHandle s) {
  char byte;
  return platform::WaitReadable(s, 20000) == platform::WaitResult::Ready &&
         platform::Receive(s, &byte, 1) <= 0;
}

bool SaysKeepAlive(const std::string& response) {
  return response.find("\r\nConnection: keep-alive\r\n") != std::string::npos;
}

class KeepAliveTest : public HttpServerTest {
 protected:
  void SetUp() override {
    HttpServerTest::SetUp();
    server_.KeepConnectionsOpen(true);
  }
  SizedServer server_;
};

TEST_F(KeepAliveTest, PipelinedRequestsAreAnsweredInTurnUntilTheClientSaysClose) {
  RunningServer running(server_);
  platform::SocketHandle s = platform::ConnectLoopback(running.port());
  std::string kept;
  SendAll(s, "GET /echo?port=1 HTTP/1.1\r\n\r\n");
  const std::string first = NextResponse(s, kept);
  EXPECT_TRUE(SaysKeepAlive(first)) << first;
  EXPECT_EQ(testing_support::BodyOf(first), "1");
  // Three at once, the last one cut in two: the answers come in order.
  SendAll(s,
          "GET /echo?port=2 HTTP/1.1\r\n\r\nPOST /echo HTTP/1.1\r\nContent-Length: 6\r\n\r\n"
          "port=3GET /echo?port=4 HTTP/1.1\r\nConn");
  SendAll(s, "ection: close\r\n\r\n");
  for (const char* body : {"2", "3", "4"}) {
    const std::string response = NextResponse(s, kept);
    EXPECT_EQ(testing_support::BodyOf(response), body) << response;
    EXPECT_EQ(SaysKeepAlive(response), std::string(body) != "4") << response;
  }
  EXPECT_TRUE(ClosedByServer(s));
  platform::CloseSocket(s);
}

TEST_F(KeepAliveTest, WhatKeepsAConnectionOpen) {
  struct Case {
    const char* request;
    bool server_keeps;
    bool kept;
  } cases[] = {
      {"GET / HTTP/1.1\r\n\r\n", true, true},
      {"GET / HTTP/1.1\r\nConnection: Close\r\n\r\n", true, false},
      {"GET / HTTP/1.1\r\nConnection: TE, close\r\n\r\n", true, false},
      {"GET / HTTP/1.0\r\n\r\n", true, false},
      {"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", true, true},
      {"GET /\r\n\r\n", true, false},
      {"GET / HTTP/1.1\r\n\r\n", false, false},
      {"DELETE / HTTP/1.1\r\n\r\n", true, false},      // an error answer
      {"POST / HTTP/1.1\r\n\r\nport=5", true, false},  // where its body ends is unsure
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", true, false},
  };
  RunningServer running(server_);
  for (const Case& c : cases) {
    server_.KeepConnectionsOpen(c.server_keeps);
    platform::SocketHandle s = platform::ConnectLoopback(running.port());
    std::string kept;
    SendAll(s, c.request);
    const std::string response = NextResponse(s, kept);
    EXPECT_FALSE(response.empty()) << c.request;
    EXPECT_EQ(SaysKeepAlive(response), c.kept) << c.request << response;
    if (!c.kept) {
      EXPECT_TRUE(ClosedByServer(s)) << c.request;
    }
    platform::CloseSocket(s);
  }
}

TEST_F(KeepAliveTest, TheLastRequestAConnectionMayCarrySaysClose) {
  ServerTimeouts().keep_alive_requests = 3;
  RunningServer running(server_);
  platform::SocketHandle s = platform::ConnectLoopback(running.port());
  std::string kept;
  for (int i = 1; i <= 3; ++i) {
    SendAll(s, "GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(SaysKeepAlive(NextResponse(s, kept)), i < 3) << i;
  }
  EXPECT_TRUE(ClosedByServer(s));
  platform::CloseSocket(s);
}

TEST_F(KeepAliveTest, AnIdleConnectionClosesAfterItsWaitWithoutAnAnswer) {
  ServerTimeouts().keep_alive_timeout_ms = 300;
  TraceLog trace;
  RunningServer running(server_);
  platform::SocketHandle s = platform::ConnectLoopback(running.port());
  std::string kept;
  SendAll(s, "GET / HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(SaysKeepAlive(NextResponse(s, kept)));
  EXPECT_TRUE(ClosedByServer(s));
  EXPECT_TRUE(kept.empty()) << kept;
  EXPECT_EQ(trace.Count(L"Keeping connection"), 1);
  platform::CloseSocket(s);
}

TEST_F(KeepAliveTest, AtTheCapTheConnectionIdleLongestMakesRoom) {
  ServerTimeouts().max_connections = 2;
  RunningServer running(server_);
  std::vector<platform::SocketHandle> idle;
  std::string kept;
  for (int i = 0; i < 2; ++i) {
    idle.push_back(platform::ConnectLoopback(running.port()));
    SendAll(idle.back(), "GET / HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(SaysKeepAlive(NextResponse(idle.back(), kept)));
  }
  // A new client is served although both others sit open.
  EXPECT_EQ(testing_support::BodyOf(testing_support::Exchange(
                running.port(), "GET / HTTP/1.1\r\nConnection: close\r\n\r\n")),
            "bbbbb");
  EXPECT_TRUE(ClosedByServer(idle[0]));
  SendAll(idle[1], "GET / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(testing_support::BodyOf(NextResponse(idle[1], kept)), "bbbbb");
  for (platform::SocketHandle s : idle) platform::CloseSocket(s);
}

TEST_F(KeepAliveTest, AClientThatDoesNotReadItsAnswerHoldsNoRoom) {
  // A send that waited for this slow reader would hold its thread a minute.
  ServerTimeouts().io_wait_ms = 60000;
  server_.body_size = 8 << 20;  // more than a socket takes at once
  RunningServer running(server_);
  std::string kept;
  platform::SocketHandle slow = platform::ConnectLoopback(running.port());
  SendAll(slow, "GET /echo?port=0 HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(SaysKeepAlive(NextResponse(slow, kept)));
  SendAll(slow, "GET / HTTP/1.1\r\n\r\n");  // a large answer, never read
  // Others kept open in every room: each answered at once meanwhile.
  std::vector<platform::SocketHandle> others;
  for (unsigned i = 0; i < 2 * kMaxOpeningRooms; ++i) {
    others.push_back(platform::ConnectLoopback(running.port()));
    SendAll(others.back(), "GET /echo?port=1 HTTP/1.1\r\n\r\n");
    ASSERT_EQ(testing_support::BodyOf(NextResponse(others.back(), kept)), "1");
  }
  for (platform::SocketHandle s : others) {
    SendAll(s, "GET /echo?port=2 HTTP/1.1\r\n\r\n");
    EXPECT_EQ(testing_support::BodyOf(NextResponse(s, kept)), "2");
    platform::CloseSocket(s);
  }
  platform::CloseSocket(slow);
}

}  // namespace
