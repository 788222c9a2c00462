// Every HTTP client of the program against redirects that leave https: the
// shared transfer settings, the download engine, the token exchange and the
// URL binding, each over real TLS from nginx on loopback. A transfer that
// began on https must not follow a redirect to plain http, however the
// redirect is made, and must report it the way the client reports a refused
// scheme; redirects that stay on https, and plain ones that began plain,
// are followed as before.
#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "com/apartment.h"
#include "downloader/curl_errors.h"
#include "downloader/engine_recorders.h"
#include "downloader/http_task.h"
#include "downloader/http_to_mem_task.h"
#include "downloader/tokenized_url.h"
#include "net/transfer_test_support.h"
#include "support/random_bytes.h"
#include "support/scratch_folder.h"
#include "support/stub_server_process.h"
#include "support/tls_loopback.h"
#include "sys/unique_fd.h"
#include "urlbind/bsc_holder.h"
#include "urlbind/url_pull_stream.h"

namespace {

using namespace com;
using testing_support::NginxLoopback;
using testing_support::ReadTextFile;
using testing_support::ScratchFolder;
using testing_support::StubServerOptions;
using testing_support::StubServerProcess;
using testing_support::TrustedTestCertificate;
using testing_support::WriteTextFile;

// Made before any test starts a thread, so that every thread of the process,
// the engine's among them, trusts the certificate.
TrustedTestCertificate* certificate = nullptr;

class TrustEnvironment : public testing::Environment {
 public:
  void SetUp() override { certificate = new TrustedTestCertificate(); }
  void TearDown() override {
    delete certificate;
    certificate = nullptr;
  }
};
const auto* const kTrust = testing::AddGlobalTestEnvironment(new TrustEnvironment);

constexpr char kTokenRequest[] = "https://cdn.example/pkg.bin";

// The plain peer that a refused redirect would have reached: it must never
// see a request from those cases.
class HttpsRedirectTest : public testing::Test {
 protected:
  HttpsRedirectTest() : package_(testing_support::RandomBytes(70000, 5)) {
    WriteTextFile(root_ / "pkg.bin", package_);
    StubServerOptions plain;
    plain.root = root_.path();
    plain.tokens = {{kTokenRequest, "https://cdn.example/from-the-plain-peer"}};
    plainPeer_ = std::make_unique<StubServerProcess>(plain);
    StubServerOptions behindTls;
    behindTls.root = root_.path();
    behindTls.tokens = {{kTokenRequest, "https://cdn.example/from-behind-tls"}};
    behindTls.faults = {
        // Its own redirects, delivered over nginx's TLS.
        "/to-http.bin,redirect=" + plainPeer_->Url("/pkg.bin"),
        "/to-https.bin,redirect=/pkg.bin",
    };
    behindTls_ = std::make_unique<StubServerProcess>(behindTls);
    // 307 keeps the method, so the token exchange's POST is redirected too.
    nginx_ = std::make_unique<NginxLoopback>(
        *certificate, "    location ~ ^/nginx-to-http(/.*)$ { return 307 " + plainPeer_->BaseUrl() + "$1; }\n" +
                          "    location ~ ^/nginx-to-https(/.*)$ { return 307 https://127.0.0.1:TLS_PORT$1; }\n" +
                          "    location / { proxy_pass " + behindTls_->BaseUrl() +
                          "; proxy_redirect off; proxy_buffering off; }\n");
  }

  struct Case {
    std::string name;
    std::function<std::string(const std::string& path)> url;  // for a path on the peer behind nginx
    std::string path;  // "X": the client's own path (the package, the token endpoint) goes there
    bool followed;
    bool reachesPlainPeer;
  };
  std::vector<Case> Cases(bool withStubserverRedirects) const {
    auto tls = [this](const std::string& path) { return nginx_->HttpsUrl(path); };
    auto plain = [this](const std::string& path) { return nginx_->HttpUrl(path); };
    std::vector<Case> cases = {
        {"nginx sends https to http", tls, "/nginx-to-http/X", false, false},
        {"https to https", tls, "/nginx-to-https/X", true, false},
        {"plain http to http, as before", plain, "/nginx-to-http/X", true, true},
    };
    if (withStubserverRedirects) {
      cases.push_back({"stubserver behind TLS sends https to http", tls, "/to-http.bin", false, false});
      cases.push_back({"stubserver behind TLS stays on https", tls, "/to-https.bin", true, false});
    }
    return cases;
  }
  static std::string UrlOf(const Case& c, const std::string& ownPath) {
    std::string path = c.path;
    if (const auto at = path.find("/X"); at != std::string::npos) path.replace(at, 2, ownPath);
    return c.url(path);
  }
  std::size_t PlainPeerRequests() const { return plainPeer_->ServedRequests().size(); }

  // Runs each case through fetch and checks the plain peer saw exactly the
  // requests the case allows.
  void ForEachCase(bool withStubserverRedirects, const std::string& ownPath,
                   const std::function<void(const Case&, const std::string& url)>& fetch,
                   std::size_t requestsPerFetch = 1) {
    for (const Case& c : Cases(withStubserverRedirects)) {
      SCOPED_TRACE(c.name);
      const std::size_t before = PlainPeerRequests();
      fetch(c, UrlOf(c, ownPath));
      EXPECT_EQ(PlainPeerRequests() - before, c.reachesPlainPeer ? requestsPerFetch : 0u);
    }
  }

  ScratchFolder root_;
  const std::string package_;
  std::unique_ptr<StubServerProcess> plainPeer_, behindTls_;
  std::unique_ptr<NginxLoopback> nginx_;
};

TEST_F(HttpsRedirectTest, TheSharedSettingsRefuseThePlainHop) {
  ForEachCase(true, "/pkg.bin", [&](const Case& c, const std::string& url) {
    const net::FetchOutcome outcome = net::Fetch(url);
    EXPECT_EQ(outcome.code, c.followed ? CURLE_OK : CURLE_UNSUPPORTED_PROTOCOL);
    EXPECT_EQ(outcome.body, c.followed ? package_ : "");
  });
}

// The HTTP task ends on the redirect answer itself, with the refused
// scheme's result; the memory task (the meta file's download) refuses that
// 3xx answer as it refuses any answer that is not the content.
TEST_F(HttpsRedirectTest, TheEngineEndsOnTheRedirectAnswer) {
  auto logger = engine_testing::Make<engine_testing::RecordingLogger>();
  ForEachCase(
      true, "/pkg.bin",
      [&](const Case& c, const std::string& url) {
        auto http = engine_testing::Make<engine_testing::HttpRecorder>();
        auto task =
            com::ComPtr<downloader::ITask>::Adopt(downloader::CreateHttpTask(url, {}, http.Get(), logger.Get()));
        ASSERT_TRUE(task);
        task->Start();
        ASSERT_TRUE(http->WaitFor()) << logger->Dump();
        EXPECT_EQ(http->result(),
                  c.followed ? S_OK : com::HRESULT_FROM_WIN32(downloader::ERROR_INTERNET_UNRECOGNIZED_SCHEME))
            << logger->Dump();
        ASSERT_EQ(http->headers.size(), 1u);
        EXPECT_EQ(http->headers[0].statusCode / 100, c.followed ? 2 : 3);
        EXPECT_EQ(http->body, c.followed ? package_ : "");

        auto memory = engine_testing::Make<engine_testing::MemRecorder>();
        task = com::ComPtr<downloader::ITask>::Adopt(downloader::CreateHttpToMemTask(url, memory.Get(), logger.Get()));
        ASSERT_TRUE(task);
        task->Start();
        ASSERT_TRUE(memory->WaitFor()) << logger->Dump();
        EXPECT_EQ(memory->result(), c.followed ? S_OK : downloader::kInternetIncorrectFormat) << logger->Dump();
        if (c.followed) {
          EXPECT_TRUE(memory->Body() == package_);
        }
      },
      2);
}

TEST_F(HttpsRedirectTest, TheTokenExchangeKeepsTheUrl) {
  ForEachCase(false, "/v1/token", [&](const Case& c, const std::string& endpoint) {
    std::string url = kTokenRequest;
    EXPECT_EQ(downloader::ResolveTokenizedUrl(url, endpoint), c.followed);
    const char* expected = !c.followed          ? kTokenRequest
                           : c.reachesPlainPeer ? "https://cdn.example/from-the-plain-peer"
                                                : "https://cdn.example/from-behind-tls";
    EXPECT_EQ(url, expected);
  });
}

// An inner callback that takes every notification and keeps none.
class QuietCallback final : public IBindStatusCallback {
 public:
  HRESULT QueryInterface(REFIID riid, void** out) override {
    if (riid == IID_IUnknown || riid == IID_IBindStatusCallback) {
      *out = static_cast<IBindStatusCallback*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT OnStartBinding(DWORD, IBinding*) override { return S_OK; }
  HRESULT GetPriority(LONG*) override { return S_OK; }
  HRESULT OnLowResource(DWORD) override { return S_OK; }
  HRESULT OnProgress(ULONG, ULONG, ULONG, LPCWSTR) override { return S_OK; }
  HRESULT OnStopBinding(HRESULT, LPCWSTR) override { return S_OK; }
  HRESULT GetBindInfo(DWORD*, BINDINFO*) override { return S_OK; }
  HRESULT OnDataAvailable(DWORD, DWORD, FORMATETC*, STGMEDIUM*) override { return S_OK; }
  HRESULT OnObjectAvailable(REFIID, IUnknown*) override { return S_OK; }
};

TEST_F(HttpsRedirectTest, TheUrlBindingEndsWithUnknownProtocol) {
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  ForEachCase(true, "/pkg.bin", [&](const Case& c, const std::string& url) {
    const std::string path = root_ / "download.bin";
    sys::UniqueFd file(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ASSERT_TRUE(file);
    QuietCallback inner;
    auto* holder = new urlbind::BSCHolder(file.Get(), &inner);
    HRESULT hr = urlbind::OpenUrlPullStream(nullptr, url, 0, holder, {});
    if (SUCCEEDED(hr)) hr = com::PumpWhilePending(holder->Status());
    holder->Release();
    EXPECT_EQ(hr, c.followed ? S_OK : INET_E_UNKNOWN_PROTOCOL);
    EXPECT_EQ(ReadTextFile(path), c.followed ? package_ : "");
  });
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
}

}  // namespace
