// SettingsFrom policies and the cross-site guard.
#include <gtest/gtest.h>

#include "agent/agent_server.h"
#include "agent/settings_guard.h"

namespace {

IpAddress Address(const char* text) {
  IpAddress address;
  EXPECT_TRUE(ParseIpAddress(text, address)) << text;
  return address;
}

TEST(SettingsFrom, PoliciesAndClients) {
  struct Case {
    const char* policy;
    const char* client;
    bool allowed;
  } cases[] = {
      {"", "192.0.2.1", true},
      {"any", "192.0.2.1", true},
      {" ANY ", "::1", true},
      {"none", "127.0.0.1", false},
      {"local", "127.0.0.1", true},
      {"Local", "127.255.0.9", true},
      {"local", "::1", true},
      {"local", "::ffff:127.0.0.1", true},
      {"local", "192.168.1.2", false},
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.1", "127.0.0.2", false},
      {"127.0.0.1, 192.168.1.0/24, fd00::/8", "192.168.1.9", true},
      {"127.0.0.1, 192.168.1.0/24, fd00::/8", "fd12::3", true},
      {"127.0.0.1, 192.168.1.0/24, fd00::/8", "10.0.0.1", false},
      {"  10.0.0.1  ,,  ", "10.0.0.1", true},
      {"0.0.0.0/0", "203.0.113.5", true},
      {"::/0", "203.0.113.5", false},
      {"bogus", "127.0.0.1", false},  // malformed: nobody, never everyone
      {"10.0.0.0/99, 127.0.0.1", "10.0.0.1", false},
      {"10.0.0.0/99, 127.0.0.1", "127.0.0.1", true},
      {",", "127.0.0.1", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PolicyAllows(ParseSettingsFrom(c.policy), Address(c.client)), c.allowed)
        << c.policy << " / " << c.client;
  }
  EXPECT_EQ(ParseSettingsFrom("bogus, 10.0.0.0/99, 127.0.0.1").malformed,
            (std::vector<std::string>{"bogus", "10.0.0.0/99"}));
}

TEST(SettingsFrom, OriginRefererAndHost) {
  struct Case {
    const char* origin;
    const char* referer;
    const char* host;
    bool same;
  } cases[] = {
      {"", "", "localhost:8167", true},  // no browser headers: a command-line client
      {"http://localhost:8167", "", "localhost:8167", true},
      {"HTTP://LocalHost:8167", "", "localhost:8167", true},
      {"http://localhost:8167", "", "LOCALHOST:8167", true},
      {"http://localhost", "", "localhost:80", true},
      {"http://localhost:80", "", "localhost", true},
      {"http://localhost:8168", "", "localhost:8167", false},
      {"http://evil.example", "", "localhost:8167", false},
      {"https://localhost:8167", "", "localhost:8167", false},
      {"null", "", "localhost:8167", false},
      {"http://localhost:8167", "", "", false},
      {"", "http://localhost:8167/?format=json", "localhost:8167", true},
      {"", "http://localhost:8167", "localhost:8167", true},
      {"", "http://evil.example/page", "localhost:8167", false},
      {"", "http://localhost:8167@evil.example/", "localhost:8167", false},
      {"http://evil.example", "http://localhost:8167/", "localhost:8167", false},  // Origin wins
      {"http://[::1]:8167", "", "[::1]:8167", true},
      {"http://127.0.0.1:8167", "", "localhost:8167", false},
  };
  for (const Case& c : cases) {
    RequestOrigin request{true, c.origin, c.referer, c.host};
    EXPECT_EQ(SameOrigin(request), c.same) << c.origin << " | " << c.referer << " | " << c.host;
  }
}

TEST(SettingsFrom, OverTlsThePageIsHttps) {
  struct Case {
    const char* origin;
    const char* host;
    bool same;
  } cases[] = {
      {"https://localhost:8167", "localhost:8167", true},
      {"https://localhost", "localhost:443", true},
      {"https://localhost:443", "localhost", true},
      {"http://localhost:8167", "localhost:8167", false},  // not the page the agent serves
      {"https://localhost:80", "localhost", false},
      {"https://evil.example", "localhost:8167", false},
  };
  for (const Case& c : cases) {
    RequestOrigin request{true, c.origin, "", c.host, true};
    EXPECT_EQ(SameOrigin(request), c.same) << c.origin << " | " << c.host;
  }
}

TEST(SettingsFrom, ActionsNeedPostAnAllowedClientAndTheOwnPage) {
  const SettingsPolicy local = ParseSettingsFrom("local");
  const IpAddress here = Address("127.0.0.1"), there = Address("192.0.2.7");
  const RequestOrigin own{true, "http://localhost:8167", "", "localhost:8167"};
  EXPECT_TRUE(SettingsActionAllowed(local, here, own));
  EXPECT_FALSE(SettingsActionAllowed(local, there, own));
  EXPECT_FALSE(SettingsActionAllowed(local, here, {false, "", "", "localhost:8167"}));  // GET
  EXPECT_FALSE(
      SettingsActionAllowed(local, here, {true, "http://x.example", "", "localhost:8167"}));
  // "any" keeps the specified behaviour: GET and any origin.
  EXPECT_TRUE(SettingsActionAllowed(ParseSettingsFrom("any"), there,
                                    {false, "http://x.example", "", "localhost:8167"}));
}

TEST(SettingsFrom, TheHostMustNameThisMachine) {
  const std::vector<std::string> own = {"build-box", "dash.example"};
  struct Case {
    const char* host;
    bool names_us;
  };
  const Case cases[] = {
      {"127.0.0.1:18167", true},
      {"10.1.2.3", true},
      {"[::1]:8167", true},
      {"[fe80::1]", true},
      {"localhost:8167", true},
      {"LOCALHOST", true},
      {"localhost.:8167", true},
      {"Build-Box:8167", true},
      {"dash.example", true},
      {"evil.example:18167", false},
      {"", false},
      {"[::1", false},
      {"[::1]x", false},
      {"[127.0.0.1]", false},
      {"build-box.evil.example", false},
      {"localhost.evil.example", false},
      {"127.0.0.1.evil.example", false},
      {":8167", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HostNamesThisMachine(c.host, own), c.names_us) << c.host;
  }
  EXPECT_EQ(ParseAllowedHosts(" Dash.Example, other.lan  third"),
            (std::vector<std::string>{"dash.example", "other.lan", "third"}));
}

TEST(SettingsFrom, ARebindingPageIsRefusedThoughItsOriginMatchesItsHost) {
  const SettingsPolicy local = ParseSettingsFrom("local");
  const IpAddress here = Address("127.0.0.1");
  const RequestOrigin rebound{true, "http://evil.example:18167", "", "evil.example:18167"};
  EXPECT_TRUE(SameOrigin(rebound));
  EXPECT_FALSE(SettingsActionAllowed(local, here, rebound, {"build-box"}));
  EXPECT_TRUE(SettingsActionAllowed(local, here, rebound, {"evil.example"}));  // AllowedHosts
  EXPECT_TRUE(SettingsActionAllowed(
      local, here, {true, "http://build-box:8167", "", "build-box:8167"}, {"build-box"}));
  EXPECT_TRUE(SettingsActionAllowed(ParseSettingsFrom("any"), here, rebound, {}));
}

TEST(AllowOrigin, OneHeaderLineOrNone) {
  EXPECT_EQ(AllowOriginLines(L""), "");
  EXPECT_EQ(AllowOriginLines(L"*"), "Access-Control-Allow-Origin: *\r\n");
  EXPECT_EQ(AllowOriginLines(L"http://dash.example\r\nSet-Cookie: x"),
            "Access-Control-Allow-Origin: http://dash.exampleSet-Cookie: x\r\n");
}

}  // namespace
