// The requests as the reporting service receives them: stubserver on port
// 80 keeps each one whole, and a raw listener keeps the exact bytes where a
// server library would tidy them up.
#include "analytics/report_transport.h"

#include <gtest/gtest.h>

#include <string>

#include "report_service_fixture.h"
#include "support/random_bytes.h"
#include "support/raw_http_listener.h"
#include "support/scratch_folder.h"

namespace analytics {
namespace {

using testing_support::RandomBytes;
using testing_support::RawHttpListener;
using testing_support::WriteTextFile;

using ReportTransportTest = ReportServiceTest;

TEST_F(ReportTransportTest, UploadsCarryTheFileUnchangedAndTheirValuesEncoded) {
  Service();
  struct Case {
    std::string token, machineId, target;
  };
  const Case cases[] = {
      {"0f8fad5b-d9cb-469f-a165-70867728950e", "P-AB12CD34-EF56-AB78-CD90-EF12AB34CD56",
       "/v1/reportError?token=0f8fad5b-d9cb-469f-a165-70867728950e&machineId=P-AB12CD34-EF56-AB78-CD90-EF12AB34CD56"},
      // A crash dump's upload has no token.
      {"", "X-XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX",
       "/v1/reportError?token=&machineId=X-XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX"},
      // Values that would end or extend the query are encoded, unreserved marks are not.
      {"a b&c=d#e", "id/?%+.~_\xC3\xA9", "/v1/reportError?token=a%20b%26c%3Dd%23e&machineId=id%2F%3F%25%2B.~_%C3%A9"},
  };
  // Bytes of every value, a NUL first: the body goes as read.
  const std::string dump = std::string(1, '\0') + RandomBytes(70000, 7);
  const std::string dumpPath = root_ / "dlm.dmp";
  WriteTextFile(dumpPath, dump);
  for (const Case& c : cases) EXPECT_TRUE(UploadFile(kServiceHost, dumpPath, c.token, c.machineId)) << c.target;

  const auto received = Received();
  ASSERT_EQ(received.size(), std::size(cases));
  for (std::size_t i = 0; i < received.size(); ++i) {
    EXPECT_EQ(received[i].head, DirectHead("PUT " + cases[i].target, dump.size()));
    EXPECT_TRUE(received[i].body == dump) << cases[i].target;
  }
}

TEST_F(ReportTransportTest, AFileThatCannotBeReadSendsNothing) {
  Service();
  EXPECT_FALSE(UploadFile(kServiceHost, root_ / "missing.dmp", "", "P-1"));
  EXPECT_FALSE(UploadFile(kServiceHost, root_.path(), "", "P-1"));  // a folder
  EXPECT_TRUE(Service().ServedRequests().empty());
}

// The request line and headers byte for byte: the one added header without
// a space after its colon, and none of libcurl's own additions (Accept, and
// Expect, which a body this large would otherwise bring).
TEST_F(ReportTransportTest, TheRequestOnTheWireHoldsOnlyWhatHttpNeeds) {
  const std::string body = RandomBytes(3 << 20, 9);
  RawHttpListener service(80, RawHttpListener::Behaviour::kAnswer);
  ASSERT_TRUE(SendReport(kServiceHost, body, "/v1/reportError?token=t&machineId=m", "PUT"));
  EXPECT_EQ(service.Request(),
            "PUT /v1/reportError?token=t&machineId=m HTTP/1.1\r\n"
            "Host: 127.0.0.1\r\n"
            "User-Agent: " STUB_REPORT_USER_AGENT
            "\r\n"
            "Content-Type:application/xml\r\n"
            "Content-Length: 3145728\r\n"
            "\r\n" +
                body);
}

// Through a proxy the request names the whole URL, and libcurl's
// Proxy-Connection header stays off too.
TEST_F(ReportTransportTest, TheRequestToAProxyHoldsOnlyWhatHttpNeeds) {
  RawHttpListener proxy(3128, RawHttpListener::Behaviour::kAnswer);
  testing_support::ScopedEnv viaProxy("http_proxy", "http://127.0.0.1:3128");
  ASSERT_TRUE(SendReport(kServiceHost, "<a/>", "/v1/logAnalytics", "POST"));
  EXPECT_EQ(proxy.Request(),
            "POST http://127.0.0.1/v1/logAnalytics HTTP/1.1\r\n"
            "Host: 127.0.0.1\r\n"
            "User-Agent: " STUB_REPORT_USER_AGENT
            "\r\n"
            "Content-Type:application/xml\r\n"
            "Content-Length: 4\r\n"
            "\r\n"
            "<a/>");
}

// A service that takes the connection and then hangs ends the call within
// its bound: true when the whole request had gone out before, false when it
// could not.
TEST_F(ReportTransportTest, AHangingServiceEndsTheCallWithWhatWasSent) {
  {
    RawHttpListener service(80, RawHttpListener::Behaviour::kReadButNeverAnswer);
    EXPECT_TRUE(SendReport(kServiceHost, "<report/>", "/v1/logAnalytics", "POST"));
    EXPECT_TRUE(service.Request().ends_with("\r\n\r\n<report/>"));
  }
  {
    // Far more than the connection's buffers take while nobody reads.
    RawHttpListener service(80, RawHttpListener::Behaviour::kNeverRead);
    EXPECT_FALSE(SendReport(kServiceHost, std::string(64 << 20, 'x'), "/v1/reportError?token=&machineId=m", "PUT"));
  }
}

TEST_F(ReportTransportTest, NoServiceNoRequest) {
  EXPECT_FALSE(SendReport(kServiceHost, "<report/>", "/v1/logAnalytics", "POST"));  // nothing listens on 80
  Service();
  EXPECT_FALSE(SendReport("", "<report/>", "/v1/logAnalytics", "POST"));
  EXPECT_FALSE(SendReport("127.0.0.1/v1/other?x=", "<report/>", "/v1/logAnalytics", "POST"));
  EXPECT_TRUE(Service().ServedRequests().empty());
}

}  // namespace
}  // namespace analytics
