// The shared transfer settings as a peer meets them: over loopback against
// stubserver, each rule shown by the transfer it allows and the one it stops.
#include "net/transfer_settings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "net/easy_options.h"
#include "net/user_agent.h"
#include "support/random_bytes.h"
#include "support/scratch_folder.h"
#include "support/stub_server_process.h"
#include "transfer_test_support.h"

namespace net {
namespace {

using namespace std::chrono_literals;
using testing_support::RandomBytes;
using testing_support::ReadTextFile;
using testing_support::ScratchFolder;
using testing_support::StubServerOptions;
using testing_support::StubServerProcess;
using testing_support::WriteTextFile;

class TransferSettingsTest : public testing::Test {
 protected:
  TransferSettingsTest() : package_(RandomBytes(4000, 21)) {
    WriteTextFile(root_ / "pkg.bin", package_);
    WriteTextFile(root_ / "slow.bin", package_);
    WriteTextFile(root_ / "steady.bin", package_);
  }

  StubServerProcess& Server() {
    if (!server_) {
      StubServerOptions options;
      options.root = root_.path();
      options.reports = reports_.path();
      options.faults = {
          // Three hops before the package.
          "/hop1.bin,redirect=/hop2.bin",
          "/hop2.bin,redirect=/hop3.bin",
          "/hop3.bin,redirect=/pkg.bin",
          "/to-file.bin,redirect=file://" + root_ / "pkg.bin",
          "/to-ftp.bin,redirect=ftp://127.0.0.1/pkg.bin",
          "/to-dict.bin,redirect=dict://127.0.0.1/pkg.bin",
          // 4000 bytes in 40 s, and in one.
          "/slow.bin,rate=100",
          "/steady.bin,rate=4000",
      };
      server_ = std::make_unique<StubServerProcess>(options);
    }
    return *server_;
  }

  const std::string package_;
  ScratchFolder root_, reports_;
  std::unique_ptr<StubServerProcess> server_;
};

TEST_F(TransferSettingsTest, RedirectsAreFollowedUpToTheMaximum) {
  struct Case {
    std::string name;
    long maxRedirects;
    CURLcode code;
    std::size_t served;  // requests that reached the server
  };
  const Case cases[] = {
      {"more allowed than taken", 10, CURLE_OK, 4},
      {"exactly the maximum", 3, CURLE_OK, 4},
      // The third redirect is received but not followed.
      {"one too many", 2, CURLE_TOO_MANY_REDIRECTS, 3},
      {"none allowed", 0, CURLE_TOO_MANY_REDIRECTS, 1},
  };
  std::size_t servedBefore = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FetchOutcome outcome = Fetch(Server().Url("/hop1.bin"), {.maxRedirects = c.maxRedirects});
    EXPECT_EQ(outcome.code, c.code);
    if (c.code == CURLE_OK) {
      EXPECT_EQ(outcome.body, package_);
    }
    const std::size_t served = Server().ServedRequests().size();
    EXPECT_EQ(served - servedBefore, c.served);
    servedBefore = served;
  }
}

// Only http and https, for the first URL and for every redirect: a server
// must not be able to send the client to a local file or another protocol.
TEST_F(TransferSettingsTest, SchemesOtherThanHttpAndHttpsAreRefused) {
  const std::string localFile = "file://" + root_ / "pkg.bin";
  const std::string ftp = "ftp://127.0.0.1:" + std::to_string(Server().port()) + "/pkg.bin";
  const std::string cases[] = {
      Server().Url("/to-file.bin"), Server().Url("/to-ftp.bin"), Server().Url("/to-dict.bin"), localFile, ftp,
  };
  for (const std::string& url : cases) {
    SCOPED_TRACE(url);
    const FetchOutcome outcome = Fetch(url);
    EXPECT_EQ(outcome.code, CURLE_UNSUPPORTED_PROTOCOL);
    EXPECT_EQ(outcome.body, "");
  }
  // Without the settings libcurl would have read the file.
  const EasyHandle plain = EasyHandle::Create();
  ASSERT_TRUE(plain);
  std::string body;
  EasyOptions(plain.Get())
      .Set(CURLOPT_URL, localFile.c_str())
      .Set(CURLOPT_WRITEFUNCTION, &AppendBody)
      .Set(CURLOPT_WRITEDATA, &body);
  ASSERT_EQ(curl_easy_perform(plain.Get()), CURLE_OK);
  EXPECT_EQ(body, package_);
}

// A stall and a slow peer end the transfer with CURLE_OPERATION_TIMEDOUT;
// a peer that keeps up completes under the same limits.
TEST_F(TransferSettingsTest, TimeLimitsEndSlowTransfers) {
  struct Case {
    std::string name;
    std::string path;
    TransferSettings settings;
    CURLcode code;
  };
  const Case cases[] = {
      {"above the low-speed limit", "/steady.bin", {.lowSpeedLimit = 1000, .lowSpeedTime = 1s}, CURLE_OK},
      {"below the low-speed limit", "/slow.bin", {.lowSpeedLimit = 1000, .lowSpeedTime = 1s}, CURLE_OPERATION_TIMEDOUT},
      {"within the total", "/steady.bin", {.totalTimeout = 30s}, CURLE_OK},
      {"past the total", "/steady.bin", {.totalTimeout = 300ms}, CURLE_OPERATION_TIMEDOUT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FetchOutcome outcome = Fetch(Server().Url(c.path), c.settings);
    EXPECT_EQ(outcome.code, c.code);
    if (c.code == CURLE_OK)
      EXPECT_EQ(outcome.body, package_);
    else
      EXPECT_LT(outcome.body.size(), package_.size());
  }
}

TEST_F(TransferSettingsTest, TheProgramsUserAgentReachesTheServer) {
  const EasyHandle easy = EasyHandle::Create();
  ASSERT_TRUE(easy);
  ASSERT_EQ(EasyOptions(easy.Get()).Set(CURLOPT_POSTFIELDS, "report").result(), CURLE_OK);
  ASSERT_EQ(Fetch(easy, Server().Url("/v1/logAnalytics")).code, CURLE_OK);
  const std::string request = ReadTextFile(reports_ / "0001-logAnalytics.request");
  EXPECT_NE(request.find(std::string("\nUser-Agent: ") + kUserAgent + "\n"), std::string::npos) << request;
}

// A value libcurl refuses is reported, not skipped over: the caller must not
// run a transfer without the limit it asked for.
TEST(ApplyTransferSettings, ReportsARefusedValue) {
  struct Case {
    std::string name;
    TransferSettings settings;
  };
  const Case cases[] = {
      {"redirects below -1", {.maxRedirects = -2}},
      {"negative low-speed limit", {.lowSpeedLimit = -1}},
      {"negative low-speed time", {.lowSpeedTime = -1s}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const EasyHandle easy = EasyHandle::Create();
    ASSERT_TRUE(easy);
    EXPECT_EQ(ApplyTransferSettings(easy.Get(), c.settings, "http://127.0.0.1/"), CURLE_BAD_FUNCTION_ARGUMENT);
  }
}

TEST(EasyOptions, KeepsTheFirstFailureAndSetsNothingAfterIt) {
  ScratchFolder root;
  WriteTextFile(root / "pkg.bin", "package");
  StubServerOptions options;
  options.root = root.path();
  StubServerProcess server(options);
  const std::string url = server.Url("/pkg.bin");

  const EasyHandle easy = EasyHandle::Create();
  ASSERT_TRUE(easy);
  EasyOptions set(easy.Get());
  set.Set(CURLOPT_MAXREDIRS, -2L)
      .Set(static_cast<CURLoption>(CURLOPTTYPE_LONG + 9999), 1L)
      .Set(CURLOPT_URL, url.c_str());
  EXPECT_EQ(set.result(), CURLE_BAD_FUNCTION_ARGUMENT);
  // The URL after the failure was never set.
  curl_easy_setopt(easy.Get(), CURLOPT_WRITEFUNCTION, &AppendBody);
  std::string body;
  curl_easy_setopt(easy.Get(), CURLOPT_WRITEDATA, &body);
  EXPECT_EQ(curl_easy_perform(easy.Get()), CURLE_URL_MALFORMAT);
  EXPECT_TRUE(server.ServedRequests().empty());
}

}  // namespace
}  // namespace net
