// Refusals reach the event log once per client and cause, and a crowd of
// clients at most kRefusalsPerMinute times a minute.
#include "http/refusal_report.h"

#include <gtest/gtest.h>

#include "foundation/ip_address.h"

namespace {

IpAddress Address(const char* text) {
  IpAddress address;
  EXPECT_TRUE(ParseIpAddress(text, address));
  return address;
}

TEST(RefusalReport, OncePerClientAndCauseAndBoundedInRate) {
  EXPECT_TRUE(ReportRefusal(Address("127.0.0.2"), L"client certificate refused"));
  EXPECT_FALSE(ReportRefusal(Address("127.0.0.2"), L"client certificate refused"));
  EXPECT_TRUE(ReportRefusal(Address("127.0.0.2"), L"no client certificate"));
  int said = 2;
  for (int i = 0; i < 3 * kRefusalsPerMinute; ++i) {
    const std::string client = "127.0.1." + std::to_string(i);
    said += ReportRefusal(Address(client.c_str()), L"client certificate refused") ? 1 : 0;
  }
  EXPECT_EQ(said, kRefusalsPerMinute);
}

}  // namespace
