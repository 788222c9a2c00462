#include "analytics/report_transport.h"

#include <curl/curl.h>

#include <chrono>

#include "analytics/report_proxy.h"
#include "env/machine_id.h"
#include "net/curl_owners.h"
#include "net/easy_handle.h"
#include "net/easy_options.h"
#include "net/transfer_settings.h"
#include "sys/file_io.h"

namespace analytics {
namespace {

using namespace std::chrono_literals;

// The service's contract sets no time limits, and the requests run on the
// main thread: a service that does not answer would otherwise hold back the
// window's appearance (the start report) or the program's end (the final
// report and the uploads) for minutes. The answer is never looked at, so a
// redirect is not followed.
constexpr net::TransferSettings kReportSettings{
    .connectTimeout = 5s, .totalTimeout = 5s, .maxRedirects = 0, .userAgent = STUB_REPORT_USER_AGENT};

constexpr std::string_view kReportScheme = STUB_REPORT_SCHEME;
constexpr int kReportPort = STUB_REPORT_PORT;
static_assert(kReportScheme == "http" || kReportScheme == "https", "the reporting service is http or https");
static_assert(kReportPort > 0 && kReportPort <= 65535, "the reporting service's port is a port number");

using net::HeaderList;

// The service's one header, written as it expects it (no space after the
// colon), and libcurl's own additions that the request does not need taken
// off: no "Accept" and no "Expect: 100-continue" round trip. (Towards a
// proxy, SendReport takes off "Proxy-Connection" as well.)
HeaderList ServiceHeaders() {
  HeaderList headers(curl_slist_append(nullptr, "Content-Type:application/xml"));
  for (const char* removed : {"Accept:", "Expect:"}) {
    if (headers && curl_slist_append(headers.get(), removed) == nullptr) headers.reset();
  }
  return headers;
}

// "scheme://host:port" of the service.
std::string ServiceOrigin(std::string_view host) {
  return std::string(kReportScheme) + "://" + std::string(host) + ":" + std::to_string(kReportPort);
}

// The origin and the path with its query as given (libcurl's own URL parts
// would rewrite the query's escapes), once the host is known to be just a
// host: no text of it may turn into credentials, a port or a path.
std::string ServiceUrl(std::string_view host, const std::string& objectPath) {
  const std::string url = ServiceOrigin(host) + objectPath;
  const net::CurlUrl parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return {};
  char* parsedHost = nullptr;
  char* user = nullptr;
  const CURLUcode hostCode = curl_url_get(parsed.get(), CURLUPART_HOST, &parsedHost, 0);
  const CURLUcode userCode = curl_url_get(parsed.get(), CURLUPART_USER, &user, 0);
  const net::CurlText ownedHost(parsedHost), ownedUser(user);
  const bool hostAlone = hostCode == CURLUE_OK && parsedHost == host && userCode == CURLUE_NO_USER;
  return hostAlone ? url : std::string();
}

std::size_t DiscardAnswer(char*, std::size_t size, std::size_t count, void*) { return size * count; }

// The request line, the headers and every byte of the body were handed to the
// connection: what the service needs has left, even when its answer failed
// to come.
bool WholeRequestSent(CURL* easy, std::size_t bodySize) {
  long headerBytes = 0;
  curl_off_t bodyBytes = 0;
  return curl_easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &headerBytes) == CURLE_OK && headerBytes > 0 &&
         curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &bodyBytes) == CURLE_OK &&
         bodyBytes == static_cast<curl_off_t>(bodySize);
}

// The transfer ended in TLS before any byte of the request could go: the
// service's certificate, its name or the handshake itself failed the checks.
bool FailedTlsChecks(CURLcode code) {
  switch (code) {
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_CONNECT_ERROR: return true;
    default: return false;
  }
}

void AppendPercentEncoded(std::string& out, std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                            (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~';
    if (unreserved) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
}

}  // namespace

std::string_view ReportHost() { return STUB_REPORT_HOST; }

std::string_view ReportScheme() { return kReportScheme; }

int ReportPort() { return kReportPort; }

std::string ReportErrorPath(std::string_view token, std::string_view machineId) {
  std::string path = "/v1/reportError?token=";
  AppendPercentEncoded(path, token);
  path += "&machineId=";
  AppendPercentEncoded(path, machineId);
  return path;
}

bool SendReport(std::string_view host, std::string_view body, const std::string& objectPath, const char* verb,
                logging::FileLogger* log) {
  if (host.empty()) return false;
  const std::string url = ServiceUrl(host, objectPath);
  const HeaderList headers = ServiceHeaders();
  const HeaderList proxyHeaders(curl_slist_append(nullptr, "Proxy-Connection:"));
  const net::EasyHandle easy = net::EasyHandle::Create();
  if (url.empty() || !headers || !proxyHeaders || !easy) return false;
  CURL* handle = easy.Get();
  if (net::ApplyTransferSettings(handle, kReportSettings, url) != CURLE_OK ||
      ApplyReportProxy(handle, UserReportProxy(kReportScheme)) != CURLE_OK) {
    return false;
  }
  // The body goes from memory for either verb: POSTFIELDS with the verb
  // named sends it with a Content-Length and nothing else.
  char errorText[CURL_ERROR_SIZE] = "";
  net::EasyOptions options(handle);
  options.Set(CURLOPT_URL, url.c_str())
      .Set(CURLOPT_ERRORBUFFER, errorText)
      .Set(CURLOPT_POSTFIELDS, body.data())
      .Set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()))
      .Set(CURLOPT_CUSTOMREQUEST, verb)
      .Set(CURLOPT_HTTPHEADER, headers.get())
      .Set(CURLOPT_PROXYHEADER, proxyHeaders.get())
      .Set(CURLOPT_HEADEROPT, static_cast<long>(CURLHEADER_SEPARATE))
      .Set(CURLOPT_WRITEFUNCTION, DiscardAnswer);
  if (options.result() != CURLE_OK) return false;
  const CURLcode code = curl_easy_perform(handle);
  if (code == CURLE_OK || WholeRequestSent(handle, body.size())) return true;
  if (log != nullptr && FailedTlsChecks(code)) {
    log->Error("SendReport: the reporting service at %s failed the TLS checks, nothing was sent: %s",
               ServiceOrigin(host).c_str(), errorText[0] != '\0' ? errorText : curl_easy_strerror(code));
  }
  return false;
}

bool UploadFile(std::string_view host, const std::string& filePath, std::string_view token, std::string_view machineId,
                logging::FileLogger* log) {
  const sys::Result<std::string> bytes = sys::ReadWholeFile(filePath);
  if (!bytes.ok()) return false;
  return SendReport(host, bytes.value(), ReportErrorPath(token, machineId), "PUT", log);
}

bool UploadCrashDump(const std::string& dumpPath, std::string_view host) {
  return UploadFile(host, dumpPath, "", env::GetMachineId());
}

}  // namespace analytics
