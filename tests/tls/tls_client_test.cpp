// The agent's own TLS connections (to an MQTT broker), against our server
// over loopback: the server's certificate must chain to the CA given and
// carry the name connected to.
#include <gtest/gtest.h>

#include <string>

#include "platform/outgoing.h"
#include "tests/http/server_fixtures.h"
#include "tests/tls/test_data.h"
#include "tls/tls_credentials.h"
#include "tls/tls_stream.h"

namespace {

using namespace server_fixtures;

// Opens the client's stream, waiting for the socket between steps.
Stream::Opening OpenWithin(tls::TlsStream& stream, int rounds) {
  Stream::Opening step = Stream::Opening::Waiting;
  for (int i = 0; i < rounds && step == Stream::Opening::Waiting; ++i) {
    step = stream.Open();
    if (step == Stream::Opening::Waiting) platform::WaitReadable(stream.Socket(), 100);
  }
  return step;
}

TEST_F(HttpServerTest, TheAgentsOwnTlsConnectionsCheckTheServersNameAndCa) {
  tls::TlsFiles server_files;
  server_files.cert_file = TlsTestPath("server.pem");
  server_files.key_file = TlsTestPath("server.key");
  SizedServer server;
  server.UseStreams(
      std::make_shared<tls::TlsStreamMaker>(tls::TlsCredentials::Load(server_files).credentials));
  RunningServer running(server);
  tls::TlsClientFiles files;
  files.ca_file = TlsTestPath("ca.pem");
  const tls::TlsLoad client = tls::TlsCredentials::LoadClient(files);
  ASSERT_NE(client.credentials, nullptr) << std::string(client.error.begin(), client.error.end());

  for (const char* name : {"localhost", "elsewhere.example"}) {
    std::wstring error;
    platform::SocketHandle s = platform::ConnectTo("127.0.0.1", running.port(), 5000, error);
    ASSERT_NE(s, platform::kNoSocket);
    tls::TlsStream stream(client.credentials, s, name);
    const Stream::Opening opened = OpenWithin(stream, 200);
    if (std::string(name) == "localhost") {
      ASSERT_EQ(opened, Stream::Opening::Done);
      const std::string request = "GET / HTTP/1.1\r\nConnection: close\r\n\r\n";
      EXPECT_EQ(stream.SendWithin(request.data(), static_cast<int>(request.size()), 5000, false),
                static_cast<int>(request.size()));
      char buffer[4096];
      int n = platform::kReceiveTimedOut;
      for (int i = 0; i < 200 && n == platform::kReceiveTimedOut; ++i) {
        platform::WaitReadable(s, 100);
        n = stream.ReceiveNow(buffer, sizeof buffer);
      }
      ASSERT_GT(n, 0);
      EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(n)).substr(0, 15), "HTTP/1.1 200 OK");
    } else {
      EXPECT_EQ(opened, Stream::Opening::Failed);  // not the name its certificate carries
    }
    platform::CloseSocket(s);
  }
  EXPECT_EQ(tls::TlsCredentials::LoadClient({}).credentials, nullptr);  // no CA, no trust
}

}  // namespace
