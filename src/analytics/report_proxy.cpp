#include "analytics/report_proxy.h"

#include <initializer_list>
#include <string_view>
#include <utility>

#include "base/glib_ptr.h"
#include "net/easy_options.h"

namespace analytics {
namespace {

ReportProxy Direct() {
  ReportProxy direct;
  direct.kind = ReportProxy::Kind::kDirect;
  return direct;
}

constexpr const char* kProxySchema = "org.gnome.system.proxy";
constexpr const char* kHttpProxySchema = "org.gnome.system.proxy.http";
constexpr const char* kHttpsProxySchema = "org.gnome.system.proxy.https";

using SchemaPtr = base::GOwned<GSettingsSchema, base::FreeWith<g_settings_schema_unref>>;
using StringList = base::GOwned<char*, base::FreeWith<g_strfreev>>;

// The schema when it is installed with every key we read; a desktop of
// another version may lack one, and GSettings aborts on a key it lacks.
SchemaPtr LookUpSchema(GSettingsSchemaSource* schemas, const char* id, std::initializer_list<const char*> keys) {
  SchemaPtr schema(g_settings_schema_source_lookup(schemas, id, TRUE));
  if (!schema) return nullptr;
  for (const char* key : keys) {
    if (!g_settings_schema_has_key(schema.Get(), key)) return nullptr;
  }
  return schema;
}

base::GObjectPtr<GSettings> SettingsOf(GSettingsSchema* schema) {
  return base::GObjectPtr<GSettings>::Adopt(g_settings_new_full(schema, nullptr, nullptr));
}

std::string ReadString(GSettings* settings, const char* key) {
  const base::GOwned<char> value(g_settings_get_string(settings, key));
  return value ? value.Get() : "";
}

// The desktop writes hosts alone, an IPv6 address without brackets.
std::string ProxyAddress(const std::string& host, int port) {
  const bool ipv6 = host.find(':') != std::string::npos && host.front() != '[';
  return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// The desktop's "*.example.com" is libcurl's ".example.com" (which takes in
// example.com itself as well); other entries, CIDR ranges among them, read
// the same in both.
std::string BypassList(GSettings* settings) {
  const StringList hosts(g_settings_get_strv(settings, "ignore-hosts"));
  std::string list;
  for (char** entry = hosts.Get(); entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view host(*entry);
    if (host.starts_with("*.")) host.remove_prefix(1);
    if (host.empty()) continue;
    if (!list.empty()) list += ",";
    list += host;
  }
  return list;
}

// The desktop's proxy for https when it names one: a host and a port.
std::string HttpsProxyAddress(GSettingsSchemaSource* schemas) {
  const SchemaPtr httpsSchema = LookUpSchema(schemas, kHttpsProxySchema, {"host", "port"});
  if (!httpsSchema) return {};
  const auto https = SettingsOf(httpsSchema.Get());
  const std::string host = ReadString(https.Get(), "host");
  const int port = g_settings_get_int(https.Get(), "port");
  if (host.empty() || port <= 0 || port > 65535) return {};
  return ProxyAddress(host, port);
}

ReportProxy ManualProxy(GSettingsSchemaSource* schemas, GSettings* settings, std::string_view scheme) {
  if (scheme == "https") {
    std::string address = HttpsProxyAddress(schemas);
    if (!address.empty()) return {ReportProxy::Kind::kNamed, std::move(address), BypassList(settings)};
  }
  const SchemaPtr httpSchema = LookUpSchema(schemas, kHttpProxySchema, {"host", "port"});
  if (!httpSchema) return {};
  const auto http = SettingsOf(httpSchema.Get());
  const std::string host = ReadString(http.Get(), "host");
  const int port = g_settings_get_int(http.Get(), "port");
  if (host.empty() || port <= 0 || port > 65535) return Direct();
  return {ReportProxy::Kind::kNamed, ProxyAddress(host, port), BypassList(settings)};
}

}  // namespace

ReportProxy ReportProxyFromSchemas(GSettingsSchemaSource* schemas, std::string_view scheme) {
  if (schemas == nullptr) return {};
  const SchemaPtr schema = LookUpSchema(schemas, kProxySchema, {"mode", "ignore-hosts"});
  if (!schema) return {};
  const auto settings = SettingsOf(schema.Get());
  const std::string mode = ReadString(settings.Get(), "mode");
  if (mode == "manual") return ManualProxy(schemas, settings.Get(), scheme);
  if (mode == "auto") return Direct();
  return {};
}

ReportProxy UserReportProxy(std::string_view scheme) {
  return ReportProxyFromSchemas(g_settings_schema_source_get_default(), scheme);
}

CURLcode ApplyReportProxy(CURL* easy, const ReportProxy& proxy) {
  net::EasyOptions options(easy);
  switch (proxy.kind) {
    case ReportProxy::Kind::kEnvironment: break;
    // An empty proxy is libcurl's "none", even where the environment names one.
    case ReportProxy::Kind::kDirect: options.Set(CURLOPT_PROXY, ""); break;
    // The bypass list is set even when empty, so that the environment's
    // no_proxy cannot widen the user's choice.
    case ReportProxy::Kind::kNamed:
      options.Set(CURLOPT_PROXY, proxy.proxy.c_str())
          .Set(CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP))
          .Set(CURLOPT_NOPROXY, proxy.bypass.c_str());
      break;
  }
  return options.result();
}

}  // namespace analytics
