// The reports of a build whose product maker chose https: this program
// compiles the transport again with the scheme https and the port 443, which
// its own network namespace gives to nginx with TLS on loopback, in front of
// the stubserver that keeps what arrives. The certificate is trusted by this
// process alone; a second one, made the same way, by nobody.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <string>

#include "analytics/analytics.h"
#include "analytics/report_transport.h"
#include "log/file_logger.h"
#include "report_service_fixture.h"
#include "support/random_bytes.h"
#include "support/scratch_folder.h"
#include "support/tinyproxy_process.h"
#include "support/tls_loopback.h"

namespace analytics {
namespace {

using testing_support::NginxLoopback;
using testing_support::ReadTextFile;
using testing_support::ScopedEnv;
using testing_support::ScratchFolder;
using testing_support::TestCertificate;
using testing_support::TinyproxyProcess;
using testing_support::TrustedTestCertificate;
using testing_support::WriteTextFile;

// Made before any test starts a thread or a child.
TrustedTestCertificate* trusted = nullptr;
class TrustEnvironment : public testing::Environment {
 public:
  void SetUp() override { trusted = new TrustedTestCertificate(); }
  void TearDown() override {
    delete trusted;
    trusted = nullptr;
  }
};
const auto* const kTrust = testing::AddGlobalTestEnvironment(new TrustEnvironment);

// nginx names the scheme it was reached over, so that a request that went
// to the service directly in plain text cannot pass for one over TLS.
constexpr char kToTheService[] =
    "    location / { proxy_pass http://127.0.0.1:80; proxy_set_header X-Arrived-Over $scheme;"
    " proxy_request_buffering off; }\n";

class ReportHttpsTest : public ReportServiceTest {
 protected:
  void SetUp() override { ASSERT_EQ(ReportScheme(), "https") << "this program is built for an https service"; }

  static bool CameOverTls(const ReceivedRequest& request) {
    return request.head.find("\nX-Arrived-Over: https\n") != std::string::npos;
  }

  logging::FileLogger log_;
};

// The analytics report, the zipped logs and an upload of a file (as the
// crash dump's is) all reach a service whose certificate verifies, over TLS
// on the build's port.
TEST_F(ReportHttpsTest, AVerifiedServiceReceivesEveryKindOfReport) {
  Service();
  const NginxLoopback nginx(*trusted, kToTheService, ReportPort());
  ScratchFolder temp, files;
  const std::string setupLog = files / "setup.log";
  WriteTextFile(setupLog, "setup ran\r\n");
  const std::string dump = testing_support::RandomBytes(200000, 3);
  WriteTextFile(files / "dlm.dmp", dump);

  Analytics analytics(&context_, &log_, kServiceHost);
  analytics.AddLogFile(setupLog);
  EXPECT_TRUE(analytics.SendStartReport());
  {
    ScopedEnv privateTemp("TMPDIR", temp.path().c_str());
    analytics.UploadErrorReport();
  }
  EXPECT_TRUE(UploadFile(kServiceHost, files / "dlm.dmp", "", "P-1"));

  const auto received = Received();
  ASSERT_EQ(received.size(), 3u);
  EXPECT_TRUE(received[0].head.starts_with("POST /v1/logAnalytics\n")) << received[0].head;
  EXPECT_NE(received[0].body.find("<status>started</status>"), std::string::npos) << received[0].body;
  EXPECT_TRUE(received[1].head.starts_with("PUT /v1/reportError?token=" + context_.requestToken +
                                           "&machineId=" + context_.machineId + "\n"))
      << received[1].head;
  EXPECT_TRUE(received[1].body.starts_with("PK\x03\x04"));
  EXPECT_TRUE(received[2].head.starts_with("PUT /v1/reportError?token=&machineId=P-1\n")) << received[2].head;
  EXPECT_TRUE(received[2].body == dump);
  for (const ReceivedRequest& request : received) EXPECT_TRUE(CameOverTls(request)) << request.head;
  EXPECT_EQ(ReadTextFile(log_.logPath()).find("ERROR]"), std::string::npos) << ReadTextFile(log_.logPath());
}

// A certificate that no authority of ours vouches for, or a trusted one
// for another name than the service's, gets nothing, and the log says why.
TEST_F(ReportHttpsTest, AServiceThatDoesNotVerifyGetsNothingAndTheLogSaysWhy) {
  Service();
  const TestCertificate untrusted;
  struct Case {
    const char* name;
    const TestCertificate& certificate;
    const char* host;
    const char* reason;  // in the log line, from the TLS library
  };
  const Case cases[] = {
      {"a certificate nobody vouches for", untrusted, kServiceHost, "self-signed certificate"},
      {"a trusted certificate for another name", *trusted, "localhost", "localhost"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const NginxLoopback nginx(c.certificate, kToTheService, ReportPort());
    logging::FileLogger log;
    ScratchFolder temp, files;
    WriteTextFile(files / "setup.log", "setup ran\r\n");
    Analytics analytics(&context_, &log, c.host);
    analytics.AddLogFile(files / "setup.log");
    EXPECT_FALSE(analytics.SendStartReport());
    {
      ScopedEnv privateTemp("TMPDIR", temp.path().c_str());
      analytics.UploadErrorReport();
    }
    EXPECT_FALSE(UploadFile(c.host, files / "setup.log", "", "P-1"));
    EXPECT_TRUE(Received().empty());

    const std::string logText = ReadTextFile(log.logPath());
    const std::string line = std::string("SendReport: the reporting service at https://") + c.host +
                             ":443 failed the TLS checks, nothing was sent: ";
    const auto first = logText.find(line);
    ASSERT_NE(first, std::string::npos) << logText;
    EXPECT_NE(logText.find(c.reason, first), std::string::npos) << logText;
    // One for the report and one for the zipped logs; the bare upload had no log to write to.
    EXPECT_NE(logText.find(line, first + 1), std::string::npos) << logText;
  }
}

// Through a proxy the request tunnels (CONNECT), so the TLS checks stay
// the service's own. For https the desktop's HTTPS proxy comes first and
// its HTTP proxy where it names none, as the desktop's own resolver
// chooses; the environment's https_proxy where the desktop leaves it.
TEST_F(ReportHttpsTest, TheUsersProxyForHttpsCarriesTheReport) {
  Service();
  const NginxLoopback nginx(*trusted, kToTheService, ReportPort());
  TinyproxyProcess proxy;
  const int nothingListens = testing_support::FreeLoopbackPort();
  struct Case {
    const char* name;
    const char* mode;
    int httpProxyPort;   // 0: the desktop names no HTTP proxy
    int httpsProxyPort;  // 0: nor an HTTPS one
    bool environmentNamesProxy;
    bool throughProxy;
  };
  const Case cases[] = {
      {"the desktop's https proxy", "manual", 0, proxy.port(), false, true},
      {"the https proxy, not the http one", "manual", nothingListens, proxy.port(), false, true},
      {"no https proxy: the http one", "manual", proxy.port(), 0, false, true},
      {"no desktop proxy: the environment's https_proxy", "none", 0, 0, true, true},
      {"no proxy anywhere", "none", 0, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetDesktopProxy(c.mode, c.httpProxyPort != 0 ? "127.0.0.1" : "", c.httpProxyPort != 0 ? c.httpProxyPort : 8080, {});
    GSettings* https = g_settings_new("org.gnome.system.proxy.https");
    EXPECT_TRUE(g_settings_set_string(https, "host", c.httpsProxyPort != 0 ? "127.0.0.1" : ""));
    EXPECT_TRUE(g_settings_set_int(https, "port", c.httpsProxyPort != 0 ? c.httpsProxyPort : 8080));
    g_object_unref(https);
    ScopedEnv environment("https_proxy", c.environmentNamesProxy ? proxy.Url().c_str() : nullptr);
    ScopedEnv environmentUpper("HTTPS_PROXY", nullptr);
    const int proxiedBefore = proxy.RequestCount();
    const std::size_t receivedBefore = Received().size();

    const std::string body = std::string("<report>") + c.name + "</report>";
    ASSERT_TRUE(SendReport(kServiceHost, body, "/v1/logAnalytics", "POST"));

    const auto received = Received();
    ASSERT_EQ(received.size(), receivedBefore + 1);
    EXPECT_EQ(received.back().body, body);
    EXPECT_TRUE(CameOverTls(received.back())) << received.back().head;
    EXPECT_EQ(proxy.RequestCount(), proxiedBefore + (c.throughProxy ? 1 : 0));
  }
}

}  // namespace
}  // namespace analytics
