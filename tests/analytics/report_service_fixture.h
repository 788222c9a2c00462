// What the report tests share: a process in a network namespace of its own
// (so that the service can listen on port 80, as the program requires), the
// desktop's proxy setting in GSettings' memory backend, stubserver on port 80
// keeping every request it receives, and a context with fixed values.
#pragma once

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/app_context.h"
#include "support/network_namespace.h"
#include "support/scratch_folder.h"
#include "support/stub_server_process.h"

namespace analytics {

// Before the first test: the namespace, and the memory backend, so that the
// tests' proxy settings stay inside the process and never reach a desktop.
class ReportTestEnvironment : public testing_support::OwnNetworkNamespace {
 public:
  void SetUp() override {
    setenv("GSETTINGS_BACKEND", "memory", 1);
    OwnNetworkNamespace::SetUp();
  }
};

// Registered once for every test program that includes this header.
inline testing::Environment* const kReportTestEnvironment =
    testing::AddGlobalTestEnvironment(new ReportTestEnvironment);

// One request as stubserver keeps it: "METHOD TARGET\n", then each header
// as "Name: value\n" in the order of their names; and the body's bytes.
struct ReceivedRequest {
  std::string head;
  std::string body;
};

// The service's host as the tests name it; the program's is a build setting.
inline constexpr const char* kServiceHost = "127.0.0.1";

class ReportServiceTest : public testing::Test {
 protected:
  ReportServiceTest() : context_("OXR", "1.0.55.1") {
    context_.requestToken = "0f8fad5b-d9cb-469f-a165-70867728950e";
    context_.machineId = "P-AB12CD34-EF56-AB78-CD90-EF12AB34CD56";
    context_.defaultBrowser = "Web & Mail";
    ResetDesktopProxy();
  }

  // With STUB_TEST_KEEP_REPORTS naming a folder (scripts/demo does), what
  // the service received is copied into its subfolder named after the test,
  // for a real reporting service to be given afterwards.
  ~ReportServiceTest() override {
    const char* keep = std::getenv("STUB_TEST_KEEP_REPORTS");
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    if (!keep || !*keep || !test) return;
    const std::filesystem::path into = std::filesystem::path(keep) / test->name();
    std::error_code ignored;
    std::filesystem::create_directories(into, ignored);
    std::filesystem::copy(reports_.path(), into,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing,
                          ignored);
  }

  testing_support::StubServerProcess& Service() {
    if (!service_) {
      testing_support::StubServerOptions options;
      options.root = root_.path();
      options.reports = reports_.path();
      options.faults = serviceFaults_;
      options.extraArguments = {"--port", "80"};
      service_ = std::make_unique<testing_support::StubServerProcess>(options);
    }
    return *service_;
  }

  // A service of the same port and folders that fails as `faults` (each
  // "PATH,KIND[=VALUE][,after=N][,times=K]") tell it. Its numbering starts
  // afresh, so what the one before kept is forgotten.
  testing_support::StubServerProcess& RestartService(std::vector<std::string> faults) {
    service_.reset();
    for (const auto& entry : std::filesystem::directory_iterator(reports_.path())) std::filesystem::remove(entry);
    serviceFaults_ = std::move(faults);
    return Service();
  }

  // Every request the service kept, in the order they arrived.
  std::vector<ReceivedRequest> Received() const {
    std::vector<std::string> heads;
    for (const auto& entry : std::filesystem::directory_iterator(reports_.path())) {
      if (entry.path().extension() == ".request") heads.push_back(entry.path().string());
    }
    std::sort(heads.begin(), heads.end());
    std::vector<ReceivedRequest> received;
    for (const std::string& head : heads) {
      const std::string stem = head.substr(0, head.size() - 8);
      received.push_back({testing_support::ReadTextFile(head), testing_support::ReadTextFile(stem + ".body")});
    }
    return received;
  }

  // The head stubserver keeps of a request sent straight to it.
  static std::string DirectHead(const std::string& requestLine, std::size_t bodySize) {
    return requestLine + "\nContent-Length: " + std::to_string(bodySize) +
           "\nContent-Type: application/xml\nHost: 127.0.0.1\nUser-Agent: " STUB_REPORT_USER_AGENT "\n";
  }

  // The desktop's proxy setting as a user leaves it. An empty host leaves
  // the HTTP proxy unset.
  static void SetDesktopProxy(const char* mode, const std::string& host, int port,
                              const std::vector<std::string>& ignoreHosts, const char* autoconfigUrl = "") {
    GSettings* proxy = g_settings_new("org.gnome.system.proxy");
    GSettings* http = g_settings_new("org.gnome.system.proxy.http");
    std::vector<const char*> hosts;
    for (const auto& h : ignoreHosts) hosts.push_back(h.c_str());
    hosts.push_back(nullptr);
    EXPECT_TRUE(g_settings_set_string(proxy, "mode", mode));
    EXPECT_TRUE(g_settings_set_strv(proxy, "ignore-hosts", hosts.data()));
    EXPECT_TRUE(g_settings_set_string(proxy, "autoconfig-url", autoconfigUrl));
    EXPECT_TRUE(g_settings_set_string(http, "host", host.c_str()));
    EXPECT_TRUE(g_settings_set_int(http, "port", port));
    g_object_unref(http);
    g_object_unref(proxy);
  }

  static void ResetDesktopProxy() {
    GSettingsSchemaSource* schemas = g_settings_schema_source_get_default();
    GSettingsSchema* schema =
        schemas ? g_settings_schema_source_lookup(schemas, "org.gnome.system.proxy", TRUE) : nullptr;
    ASSERT_NE(schema, nullptr)
        << "the desktop's proxy schema is not installed (gsettings-desktop-schemas, scripts/deps)";
    g_settings_schema_unref(schema);
    SetDesktopProxy("none", "", 8080, {"localhost", "127.0.0.0/8", "::1"});
  }

  // No proxy from the environment unless a test names one.
  testing_support::ScopedEnv httpProxy_{"http_proxy", nullptr};
  testing_support::ScopedEnv allProxy_{"all_proxy", nullptr};
  testing_support::ScopedEnv allProxyUpper_{"ALL_PROXY", nullptr};
  testing_support::ScopedEnv noProxy_{"no_proxy", nullptr};
  testing_support::ScopedEnv noProxyUpper_{"NO_PROXY", nullptr};
  app::AppContext context_;
  testing_support::ScratchFolder root_, reports_;
  std::vector<std::string> serviceFaults_;
  std::unique_ptr<testing_support::StubServerProcess> service_;
};

}  // namespace analytics
