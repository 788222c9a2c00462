// Which way a report leaves: through a real proxy (tinyproxy, which names
// itself in a Via header and logs each request) when the user's setting
// says so, straight to the service otherwise.
#include "analytics/report_proxy.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "analytics/report_transport.h"
#include "report_service_fixture.h"
#include "support/scratch_folder.h"
#include "support/tinyproxy_process.h"

namespace analytics {
namespace {

using testing_support::ScopedEnv;
using testing_support::TinyproxyProcess;

using ReportProxyTest = ReportServiceTest;

// One row: what the desktop and the environment say about a proxy, and whether the report must go
// through it. In the second row no_proxy names the service, yet the manual desktop setting comes
// first, so throughProxy is true.
struct ProxyCase {
  const char* name;
  const char* mode;  // the desktop's proxy mode
  bool desktopNamesProxy;
  std::vector<std::string> ignoreHosts;
  bool environmentNamesProxy;  // http_proxy
  const char* noProxy;         // no_proxy; null: unset
  bool throughProxy;
};

TEST_F(ReportProxyTest, TheUsersSettingDecidesTheWay) {
  Service();
  TinyproxyProcess proxy;
  const ProxyCase cases[] = {
      {"desktop manual", "manual", true, {}, false, nullptr, true},
      {"desktop manual before the environment's", "manual", true, {}, true, "127.0.0.1", true},
      {"desktop manual, service bypassed", "manual", true, {"localhost", "127.0.0.1"}, false, nullptr, false},
      {"desktop manual, service's range bypassed",
       "manual",
       true,
       {"*.example.org", "127.0.0.0/8"},
       true,
       nullptr,
       false},
      {"desktop manual, another host bypassed", "manual", true, {"*.example.org", "10.0.0.0/8"}, false, nullptr, true},
      {"desktop manual without an HTTP proxy", "manual", false, {}, true, nullptr, false},
      {"automatic configuration connects directly", "auto", true, {}, true, nullptr, false},
      {"no desktop proxy: the environment's", "none", false, {}, true, nullptr, true},
      {"no desktop proxy: the environment's bypass", "none", false, {}, true, "localhost,127.0.0.1", false},
      {"no proxy anywhere", "none", false, {}, false, nullptr, false},
  };
  for (const ProxyCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Every row gets the autoconfiguration address and the proxy's port, so these do not tell the
    // rows apart. In the auto row the host and http_proxy both name the running proxy, and the
    // report still has to go directly.
    SetDesktopProxy(c.mode, c.desktopNamesProxy ? "127.0.0.1" : "", proxy.port(), c.ignoreHosts,
                    "http://127.0.0.1/proxy.pac");
    ScopedEnv environment("http_proxy", c.environmentNamesProxy ? proxy.Url().c_str() : nullptr);
    ScopedEnv bypass("no_proxy", c.noProxy);
    // One service and one proxy serve the whole table, so their counts keep growing and a row is
    // judged by the difference.
    const int proxiedBefore = proxy.RequestCount();
    const std::size_t receivedBefore = Received().size();

    // The row's name in the body shows that the last request kept is this row's own.
    const std::string body = std::string("<report>") + c.name + "</report>";
    ASSERT_TRUE(SendReport(kServiceHost, body, "/v1/logAnalytics", "POST"));

    const auto received = Received();
    // Without exactly one new request, back() could return an older row's, so the test ends here.
    ASSERT_EQ(received.size(), receivedBefore + 1);
    const ReceivedRequest& request = received.back();
    EXPECT_EQ(request.body, body);
    EXPECT_EQ(proxy.RequestCount(), proxiedBefore + (c.throughProxy ? 1 : 0));
    if (c.throughProxy) {
      // The leading newline ties the match to the start of a header line.
      EXPECT_NE(request.head.find("\nVia: 1.1 "), std::string::npos) << request.head;
    } else {
      EXPECT_EQ(request.head, DirectHead("POST /v1/logAnalytics", body.size()));
    }
  }
}

// A desktop without the proxy schema, or with one that lacks a key, leaves
// the choice to the environment instead of aborting in GSettings.
TEST(ReportProxyChoice, WithoutTheDesktopsSchemaTheEnvironmentDecides) {
  EXPECT_EQ(ReportProxyFromSchemas(nullptr).kind, ReportProxy::Kind::kEnvironment);
  const struct {
    const char* name;
    const char* schemaId;
  } cases[] = {
      {"another schema only", "org.example.other"},
      {"the proxy schema without its ignore-hosts", "org.gnome.system.proxy"},
  };
  for (const auto& c : cases) {
    testing_support::ScratchFolder folder;
    // The schema holds the mode key alone, with manual as its default, so the expected answer
    // cannot come from the mode: the missing keys, or the missing schema in the other row, must
    // lead to the environment.
    testing_support::WriteTextFile(folder / "schema.gschema.xml",
                                   std::string("<schemalist><schema id=\"") + c.schemaId +
                                       "\" path=\"/system/proxy/\">"
                                       "<key name=\"mode\" type=\"s\"><default>'manual'</default></key>"
                                       "</schema></schemalist>");
    // The tool has to be on the PATH; it writes the compiled schemas into the same folder, where
    // the source below loads them.
    ASSERT_EQ(std::system(("glib-compile-schemas '" + folder.path() + "'").c_str()), 0) << c.name;
    GError* error = nullptr;
    // With no parent source, a lookup ends in this folder and cannot find a proxy schema installed
    // on the system.
    GSettingsSchemaSource* schemas =
        g_settings_schema_source_new_from_directory(folder.path().c_str(), nullptr, FALSE, &error);
    ASSERT_NE(schemas, nullptr) << c.name << ": " << (error ? error->message : "");
    EXPECT_EQ(ReportProxyFromSchemas(schemas).kind, ReportProxy::Kind::kEnvironment) << c.name;
    g_settings_schema_source_unref(schemas);
  }
}

}  // namespace
}  // namespace analytics
