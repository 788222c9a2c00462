// The proxy a report goes through: the one the user configured for the
// desktop, as the system's browser settings would give it, so that a report
// leaves the machine the way the user's own web traffic does.
#pragma once

#include <curl/curl.h>
#include <gio/gio.h>

#include <string>
#include <string_view>

namespace analytics {

struct ReportProxy {
  enum class Kind {
    kEnvironment,  // http_proxy and no_proxy, as libcurl reads them itself
    kDirect,       // no proxy, whatever the environment says
    kNamed,        // `proxy`, with `bypass` for the hosts that go direct
  };
  Kind kind = Kind::kEnvironment;
  std::string proxy;   // "host:port", an IPv6 host in brackets
  std::string bypass;  // libcurl's no-proxy list; empty: every host through `proxy`
};

// From the desktop's proxy setting (org.gnome.system.proxy) where `schemas`
// holds its schema, for a request of `scheme` ("http" or "https"):
// "manual" names the HTTP proxy with its ignore-hosts as the bypass list (no
// HTTP host: direct); for https, the HTTPS proxy when the desktop names one,
// as the desktop's own resolver chooses; "auto" connects directly (an
// automatic configuration is not evaluated). Without the schema, or in mode
// "none", which is also what a desktop that never used the setting leaves
// there, the environment decides. Never aborts on a missing schema or key.
ReportProxy ReportProxyFromSchemas(GSettingsSchemaSource* schemas, std::string_view scheme = "http");
// The same over the schemas installed on the system.
ReportProxy UserReportProxy(std::string_view scheme = "http");

// Sets the proxy options of easy; CURLE_OK or the first refused option's code.
CURLcode ApplyReportProxy(CURL* easy, const ReportProxy& proxy);

}  // namespace analytics
