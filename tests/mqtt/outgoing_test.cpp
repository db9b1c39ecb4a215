// Outgoing connections, as the publisher makes them to its broker: a
// listening port is reached by name, a closed one is refused with a reason.
#include "platform/outgoing.h"

#include <gtest/gtest.h>

#include "tests/support/http_client.h"

namespace {

TEST(OutgoingConnection, ReachesAListenerByNameAndSaysWhyOthersFail) {
  platform::SocketsStartup();
  platform::SocketHandle listener = platform::CreateTcpSocket();
  ASSERT_TRUE(platform::BindAnyAddress(listener, 0));
  ASSERT_TRUE(platform::ListenOn(listener, 4));
  const std::uint16_t port = platform::LocalPort(listener);
  std::wstring error;
  platform::SocketHandle s = platform::ConnectTo("localhost", port, 5000, error);
  EXPECT_NE(s, platform::kNoSocket) << std::string(error.begin(), error.end());
  platform::CloseSocket(s);
  platform::CloseSocket(listener);

  error.clear();
  EXPECT_EQ(platform::ConnectTo("127.0.0.1", testing_support::FreePort(), 5000, error),
            platform::kNoSocket);
  EXPECT_EQ(error, L"refused");
}

}  // namespace
