/*
 * Takes report documents, uploads and URLs to sign over HTTP. Each path has one Endpoint, shared
 * by its handler and by the refusals of other verbs; it reads bodies under a cap, answers refusals
 * and hands statements to the IngestWriter. The Take functions run their checks in order and stop
 * at the first refusal; for reports and uploads, "stored" is sent only once the writer has
 * confirmed the insert. The endpoints refer to the writer and the token handler to the signer
 * without owning them, so both must outlive the server's handlers.
 */
#include "service/ingest_routes.h"

#include <time.h>

#include <charconv>
#include <variant>

#include "com/utf16.h"
#include "service/report_document.h"
#include "service/service_log.h"
#include "service/upload_check.h"

namespace service {
namespace {

constexpr const char* kReportPath = "/v1/logAnalytics";
constexpr const char* kUploadPath = "/v1/reportError";
constexpr const char* kTokenPath = "/v1/token";
// The installer's identifiers are GUIDs and machine identifiers of a few
// dozen characters; the columns take no more than this.
constexpr std::size_t kMaxQueryValueBytes = 256;

std::int64_t Now() { return static_cast<std::int64_t>(time(nullptr)); }

// 'YYYY-MM-DD' of a Unix time, UTC.
std::string DayOf(std::int64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  tm utc{};
  // gmtime_r fills the caller's own tm, so threads that format a day at the same time do not share
  // a buffer.
  gmtime_r(&t, &utc);
  char day[16];
  strftime(day, sizeof day, "%Y-%m-%d", &utc);
  return day;
}

// What the handlers of one path share. Its own fields do not change after construction, so
// requests handled at the same time use one object without a lock here.
class Endpoint {
 public:
  Endpoint(const char* path, std::int64_t cap, IngestWriter& writer) : path_(path), cap_(cap), writer_(writer) {}

  // Answers, counts and logs a refusal. A body not read to its end leaves
  // the connection unusable for a next request, so it is closed.
  void Refuse(const httplib::Request& req, httplib::Response& res, const Refusal& refusal, bool bodyRead) const {
    res.status = refusal.status;
    res.set_content(refusal.text, "text/plain; charset=utf-8");
    if (!bodyRead && req.get_header_value("Connection") != "close") res.set_header("Connection", "close");
    LogLine("WARN", "refused " + Escaped(req.method) + " " + path_ + " from " + Escaped(req.remote_addr) + ": " +
                        std::to_string(refusal.status) + " " + refusal.reason);
    // Counted without waiting: the sender's answer does not depend on it.
    writer_.Submit(Statement{"INSERT INTO refusals(endpoint, reason, count) VALUES ($1, $2, 1) "
                             "ON CONFLICT (endpoint, reason) DO UPDATE SET count = refusals.count + 1",
                             {std::string(path_), refusal.reason}});
  }

  // The whole body, or the refusal of one without a length, beyond the cap
  // or cut short.
  std::variant<std::string, Refusal> ReadBody(const httplib::Request& req, const httplib::ContentReader& reader) const {
    // A body with a Transfer-Encoding, such as chunked, is refused even beside a Content-Length,
    // so the cap can always be tested before reading.
    const std::string transfer = req.get_header_value("Transfer-Encoding");
    if (!transfer.empty() || !req.has_header("Content-Length"))
      return Refusal{411, "length_required", "a request to " + std::string(path_) + " names its Content-Length\n"};
    const std::string lengthText = req.get_header_value("Content-Length");
    std::int64_t length = -1;
    const auto [end, error] = std::from_chars(lengthText.data(), lengthText.data() + lengthText.size(), length);
    // from_chars stops at the first character that is not part of a number, so the test of end
    // refuses "12abc". An empty text or a number beyond 64 bits sets error, and "-5" parses but is
    // below 0.
    if (error != std::errc() || end != lengthText.data() + lengthText.size() || length < 0)
      return Refusal{400, "bad_length", "the Content-Length is not a number\n"};
    if (length > cap_) return TooLarge();
    std::string body;
    // Reserved only after the cap check, so a header alone cannot claim more than cap_ bytes of
    // memory.
    body.reserve(static_cast<std::size_t>(length));
    bool over = false;
    const bool read = reader([&](const char* data, std::size_t size) {
      // The assignment inside the return sets over and yields false, which stops the reader.
      // Nothing beyond the cap is appended.
      if (static_cast<std::int64_t>(body.size() + size) > cap_) return !(over = true);
      body.append(data, size);
      return true;
    });
    // Tested before read, because stopping the reader also makes it report failure, and that case
    // is too_large, not cut_short.
    if (over) return TooLarge();
    if (!read || static_cast<std::int64_t>(body.size()) != length)
      return Refusal{400, "cut_short", "the body ended before its Content-Length\n"};
    return body;
  }

  // Waits for the statement's batch; false with the sender answered 503.
  bool Store(httplib::Response& res, Statement statement) const {
    // Blocks the handler's thread until the writer gives its result. On true, res is untouched and
    // the caller writes the success text.
    if (writer_.Submit(std::move(statement)).get()) return true;
    res.status = 503;
    res.set_content("the service cannot store this now; send it again later\n", "text/plain; charset=utf-8");
    return false;
  }

 private:
  Refusal TooLarge() const {
    return Refusal{413, "too_large",
                   "a request to " + std::string(path_) + " holds at most " + std::to_string(cap_) + " bytes\n"};
  }

  // Kept as a pointer, so the text must outlive the Endpoint, as the path constants do.
  const char* const path_;
  // In bytes; a body of exactly this size is still taken.
  const std::int64_t cap_;
  IngestWriter& writer_;
};

// "application/xml", with or without parameters, as the installer sends.
bool IsXmlType(const std::string& type) {
  // Without a ';', find gives npos and substr takes the whole text. "application/xml;
  // charset=utf-8" is cut to "application/xml".
  const std::string bare = type.substr(0, type.find(';'));
  return bare == "application/xml" || bare == "text/xml";
}

void TakeReport(const Endpoint& endpoint, const httplib::Request& req, httplib::Response& res,
                const httplib::ContentReader& reader) {
  auto body = endpoint.ReadBody(req, reader);
  // ReadBody may have stopped before the body's end, so its refusals close the connection. The
  // refusals further down come after a complete read and pass true.
  if (auto* refusal = std::get_if<Refusal>(&body)) return endpoint.Refuse(req, res, *refusal, false);
  if (!IsXmlType(req.get_header_value("Content-Type")))
    return endpoint.Refuse(req, res, {415, "media_type", "a report is sent as application/xml\n"}, true);
  auto parsed = ParseReportDocument(std::get<std::string>(body));
  if (auto* refusal = std::get_if<Refusal>(&parsed)) return endpoint.Refuse(req, res, *refusal, true);
  ReportDocument& d = std::get<ReportDocument>(parsed);
  // Read once, so that received_at and day cannot fall on different sides of midnight.
  const std::int64_t now = Now();
  // The 18 values stand in the order of the columns, so a new column needs its place in all three
  // lists. The strings are moved out of d, which must not be read for them afterwards.
  Statement insert{
      "INSERT INTO reports(received_at, day, status, wrapper_error, msi_error, product_id, product_version,"
      " channel_id, install_language, os, language, architecture, default_browser, country, dlm_version,"
      " machine_id, request_token, document)"
      " VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17, $18)",
      {now, DayOf(now), std::move(d.status), std::int64_t{d.wrapperError}, std::int64_t{d.msiError},
       std::move(d.productId), std::move(d.productVersion), std::move(d.channelId), std::move(d.installLanguage),
       std::move(d.os), std::move(d.language), std::move(d.architecture), std::move(d.defaultBrowser),
       std::move(d.country), std::move(d.dlmVersion), std::move(d.machineId), std::move(d.requestToken),
       std::move(d.storedDocument)}};
  if (endpoint.Store(res, std::move(insert))) res.set_content("stored\n", "text/plain; charset=utf-8");
}

// A query value as the columns take it: present, UTF-8, short.
std::optional<std::string> QueryValue(const httplib::Request& req, const char* name) {
  if (!req.has_param(name)) return std::nullopt;
  std::string value = req.get_param_value(name);
  // The size is in bytes, not characters. Too long, not UTF-8 and absent all give nullopt, so the
  // caller has one refusal for them.
  if (value.size() > kMaxQueryValueBytes || !com::IsValidUtf8(value)) return std::nullopt;
  return value;
}

void TakeUpload(const Endpoint& endpoint, const httplib::Request& req, httplib::Response& res,
                const httplib::ContentReader& reader) {
  // Checked before the body is read, so that an upload with a bad query is refused without taking
  // its bytes in.
  const std::optional<std::string> token = QueryValue(req, "token"), machineId = QueryValue(req, "machineId");
  if (!token || !machineId)
    return endpoint.Refuse(req, res,
                           {400, "bad_query", "an upload names token and machineId in its query, each UTF-8 of at most " +
                                                  std::to_string(kMaxQueryValueBytes) + " bytes\n"},
                           false);
  auto body = endpoint.ReadBody(req, reader);
  if (auto* refusal = std::get_if<Refusal>(&body)) return endpoint.Refuse(req, res, *refusal, false);
  std::string& bytes = std::get<std::string>(body);
  auto checked = CheckUpload(bytes);
  if (auto* refusal = std::get_if<Refusal>(&checked)) return endpoint.Refuse(req, res, *refusal, true);
  CheckedUpload& upload = std::get<CheckedUpload>(checked);
  const std::int64_t now = Now();
  // Taken before the insert moves bytes away, after which its size no longer tells the upload's.
  const auto size = static_cast<std::int64_t>(bytes.size());
  // The build id is stored as NULL when CheckUpload gave none.
  Statement insert{"INSERT INTO uploads(received_at, day, kind, token, machine_id, size, body, build_id)"
                   " VALUES ($1, $2, $3, $4, $5, $6, $7, $8)",
                   {now, DayOf(now), std::move(upload.kind), *token, *machineId, size, Bytes{std::move(bytes)},
                    upload.buildId ? Parameter(*upload.buildId) : Parameter(nullptr)}};
  if (endpoint.Store(res, std::move(insert))) res.set_content("stored\n", "text/plain; charset=utf-8");
}

void TakeToken(const Endpoint& endpoint, const TokenSigner* signer, const httplib::Request& req,
               httplib::Response& res, const httplib::ContentReader& reader) {
  // Read even when there is no signer, so that the 503 below can leave the connection open for a
  // next request.
  auto body = endpoint.ReadBody(req, reader);
  if (auto* refusal = std::get_if<Refusal>(&body)) return endpoint.Refuse(req, res, *refusal, false);
  if (signer == nullptr)
    return endpoint.Refuse(req, res, {503, "tokens_off", "this service signs no download URLs\n"}, true);
  const std::string& url = std::get<std::string>(body);
  if (!com::IsValidUtf8(url)) return endpoint.Refuse(req, res, {400, "not_utf8", "the URL is not UTF-8\n"}, true);
  auto signedUrl = signer->Sign(url, Now());
  if (auto* refusal = std::get_if<Refusal>(&signedUrl)) return endpoint.Refuse(req, res, *refusal, true);
  // The signed URL holds only the origin's characters (no quote or
  // backslash, FromSecretFile checks) and plain path bytes: nothing to
  // escape in JSON, and the installer reads the value without unescaping.
  res.set_content("{\"tokenizedUrl\":\"" + std::get<std::string>(signedUrl) + "\"}", "application/json");
}

// Every other verb on one of the paths.
void RefuseOtherVerbs(httplib::Server& server, const char* path, const char* allowed,
                      std::shared_ptr<const Endpoint> endpoint) {
  // The lambda holds the shared_ptr by value, which keeps the Endpoint alive as long as its
  // routes. allowed is a bare pointer, so callers pass string literals.
  const auto refuse = [endpoint, allowed](const httplib::Request& req, httplib::Response& res) {
    res.set_header("Allow", allowed);
    endpoint->Refuse(req, res, {405, "wrong_method", std::string("this path takes ") + allowed + " only\n"}, false);
  };
  // httplib answers HEAD through the Get handlers too, so this line covers both verbs.
  server.Get(path, refuse);
  server.Delete(path, refuse);
  server.Patch(path, refuse);
  server.Options(path, refuse);
  // Of POST and PUT, only the one the path does not take is refused here; the other has its real
  // handler.
  if (std::string_view(allowed) == "POST") server.Put(path, refuse);
  if (std::string_view(allowed) == "PUT") server.Post(path, refuse);
}

}  // namespace

// signer may be null: the token path is still added and answers 503. The caps are copied into the
// endpoints, so settings need not outlive this call.
void AddIngestRoutes(httplib::Server& server, const ServiceSettings& settings, IngestWriter& writer,
                     const TokenSigner* signer) {
  const auto report = std::make_shared<const Endpoint>(kReportPath, settings.maxReportBytes, writer);
  const auto upload = std::make_shared<const Endpoint>(kUploadPath, settings.maxUploadBytes, writer);
  const auto token = std::make_shared<const Endpoint>(kTokenPath, settings.maxTokenBytes, writer);
  server.Post(kReportPath, [report](const httplib::Request& req, httplib::Response& res,
                                    const httplib::ContentReader& reader) { TakeReport(*report, req, res, reader); });
  server.Put(kUploadPath, [upload](const httplib::Request& req, httplib::Response& res,
                                   const httplib::ContentReader& reader) { TakeUpload(*upload, req, res, reader); });
  server.Post(kTokenPath,
              [token, signer](const httplib::Request& req, httplib::Response& res,
                              const httplib::ContentReader& reader) { TakeToken(*token, signer, req, res, reader); });
  // Each call gets the Endpoint of the path's real handler, so wrong verbs are logged and counted
  // under the same path.
  RefuseOtherVerbs(server, kReportPath, "POST", report);
  RefuseOtherVerbs(server, kUploadPath, "PUT", upload);
  RefuseOtherVerbs(server, kTokenPath, "POST", token);
}

}  // namespace service
