#include "stubserver/service_routes.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <memory>
#include <optional>

#include "sys/file_io.h"
#include "sys/unique_fd.h"

namespace stubserver {
namespace {

std::atomic<unsigned> gArrival{0};

RequestRecord RecordOf(const httplib::Request& req) {
  RequestRecord record;
  record.method = req.method;
  record.target = req.target;
  return record;
}

bool WriteNewFile(const std::string& path, const std::string& content) {
  sys::UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  return fd && sys::WriteAll(fd.Get(), content.data(), content.size()).ok();
}

// False when the folder cannot take the request; the client then gets 500.
bool StoreRequest(const std::string& folder, const std::string& endpoint, const httplib::Request& req) {
  char number[16];
  std::snprintf(number, sizeof number, "%04u", gArrival.fetch_add(1) + 1);
  const std::string stem = folder + "/" + number + "-" + endpoint;
  std::string head = req.method + " " + req.target + "\n";
  for (const auto& [name, value] : req.headers) {
    // The library adds the peer's address as headers of its own.
    if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") continue;
    head += name + ": " + value + "\n";
  }
  // The body first: a reader that finds the .request file finds its body too.
  return WriteNewFile(stem + ".body", req.body) && WriteNewFile(stem + ".request", head);
}

void Answer(httplib::Response& res, int status, const std::string& body, const char* type, RequestRecord& record,
            const RequestLog& log) {
  res.status = status;
  res.set_content(body, type);
  record.status = status;
  record.bytes = static_cast<std::int64_t>(body.size());
  log.Append(record);
}

// A valid answer whose value comes first, then a member of filler up to
// tokenFaultBytes in all (for ever when endless), chunked so that only a
// client that counts what it takes can stop it.
void AnswerPaddedToken(httplib::Response& res, const ServerOptions& options, RequestRecord record,
                       const RequestLog& log) {
  const bool endless = options.tokenFault == TokenFaultKind::kEndless;
  const std::string start = "{\"tokenizedUrl\":\"http://127.0.0.1/padded\",\"pad\":\"";
  const std::string end = "\"}";
  const std::int64_t total =
      endless ? INT64_MAX
              : std::max<std::int64_t>(options.tokenFaultBytes, static_cast<std::int64_t>(start.size() + end.size()));
  res.status = 200;
  record.status = 200;
  struct Sent {
    RequestRecord record;
    const RequestLog* log;
    std::int64_t bytes = 0;
    bool done = false;
  };
  auto sent = std::make_shared<Sent>(Sent{record, &log});
  res.set_chunked_content_provider(
      "application/json",
      [=](std::size_t offset, httplib::DataSink& sink) {
        const auto at = static_cast<std::int64_t>(offset);
        if (at >= total) {
          sent->done = true;
          sink.done();
          return true;
        }
        std::string piece;
        if (at == 0) piece = start;
        const std::int64_t tail = static_cast<std::int64_t>(end.size());
        const std::int64_t filler =
            std::min<std::int64_t>(64 * 1024, total - tail - at - static_cast<std::int64_t>(piece.size()));
        if (filler > 0) piece.append(static_cast<std::size_t>(filler), 'x');
        if (at + static_cast<std::int64_t>(piece.size()) + tail == total) piece += end;
        if (!sink.write(piece.data(), piece.size())) return false;
        sent->bytes = at + static_cast<std::int64_t>(piece.size());
        return true;
      },
      [sent](bool) {
        sent->record.bytes = sent->bytes;
        sent->record.end = sent->done ? "complete" : "aborted";
        sent->log->Append(sent->record);
      });
}

void AnswerToken(const httplib::Request& req, httplib::Response& res, const ServerOptions& options,
                 const RequestLog& log) {
  RequestRecord record = RecordOf(req);
  if (!options.reportsPath.empty() && !StoreRequest(options.reportsPath, "token", req)) {
    Answer(res, 500, "stubserver: cannot store the request\n", "text/plain", record, log);
    return;
  }
  switch (options.tokenFault) {
    case TokenFaultKind::kStatus: {
      const std::string code = std::to_string(options.tokenFaultStatus);
      Answer(res, options.tokenFaultStatus,
             "<html><head><title>" + code + "</title></head><body><h1>Error " + code + "</h1></body></html>\n",
             "text/html", record, log);
      return;
    }
    case TokenFaultKind::kDrop: {
      // Announces a longer answer, sends a start that already holds a whole
      // value, and closes the connection: only a client that notices the
      // cut refuses the value.
      res.status = 200;
      const std::string start = TokenAnswerFor("http://127.0.0.1/cut-short");
      res.set_content_provider(start.size() + 64, "application/json",
                               [start](std::size_t, std::size_t, httplib::DataSink& sink) {
                                 sink.write(start.data(), start.size());
                                 return false;
                               });
      record.status = 200;
      record.bytes = static_cast<std::int64_t>(start.size());
      record.end = "dropped";
      log.Append(record);
      return;
    }
    case TokenFaultKind::kOversized:
    case TokenFaultKind::kEndless: {
      AnswerPaddedToken(res, options, record, log);
      return;
    }
    case TokenFaultKind::kNone: break;
  }
  const auto answer = options.tokenAnswers.find(req.body);
  if (answer == options.tokenAnswers.end()) {
    Answer(res, 404, "{\"error\":\"unknown url\"}", "application/json", record, log);
    return;
  }
  Answer(res, 200, answer->second, "application/json", record, log);
}

// What a report endpoint's faults make of one request: an error status, or
// an answer announced and cut off after `dropAfter` of its bytes. The other
// kinds concern files and mean nothing here.
struct ReportFaults {
  std::optional<int> status;
  std::optional<std::int64_t> dropAfter;
};

ReportFaults ClaimReportFaults(const ServerOptions& options, const std::string& path) {
  ReportFaults active;
  const auto found = options.faults.find(path);
  if (found == options.faults.end()) return active;
  for (const Fault& fault : found->second) {
    if (!fault.Claim()) continue;
    if (fault.kind == FaultKind::kStatus) active.status = static_cast<int>(fault.value);
    if (fault.kind == FaultKind::kDropAfter) active.dropAfter = fault.value;
  }
  return active;
}

// Announces more than it sends, so that the client sees the answer break
// off whatever `bytes` is.
void AnswerCutShort(httplib::Response& res, std::int64_t bytes, RequestRecord& record, const RequestLog& log) {
  const std::string sent(static_cast<std::size_t>(bytes), 'x');
  res.status = 200;
  res.set_content_provider(sent.size() + 64, "text/plain", [sent](std::size_t, std::size_t, httplib::DataSink& sink) {
    if (!sent.empty()) sink.write(sent.data(), sent.size());
    return false;
  });
  record.status = 200;
  record.bytes = bytes;
  record.end = "dropped";
  log.Append(record);
}

void AnswerReport(const std::string& endpoint, const httplib::Request& req, httplib::Response& res,
                  const ServerOptions& options, const RequestLog& log) {
  RequestRecord record = RecordOf(req);
  if (options.reportsPath.empty()) {
    Answer(res, 404, "stubserver: no reports folder\n", "text/plain", record, log);
    return;
  }
  // A request that a fault applies to is one the service did not take: it
  // is not stored, only logged.
  const ReportFaults faults = ClaimReportFaults(options, req.path);
  if (faults.status) {
    Answer(res, *faults.status, "stubserver: status " + std::to_string(*faults.status) + "\n", "text/plain", record,
           log);
    return;
  }
  if (faults.dropAfter) {
    AnswerCutShort(res, *faults.dropAfter, record, log);
    return;
  }
  if (!StoreRequest(options.reportsPath, endpoint, req)) {
    Answer(res, 500, "stubserver: cannot store the request\n", "text/plain", record, log);
    return;
  }
  Answer(res, 200, "", "text/plain", record, log);
}

}  // namespace

void AddServiceRoutes(httplib::Server& server, const ServerOptions& options, const RequestLog& log) {
  server.Post("/v1/token", [&options, &log](const httplib::Request& req, httplib::Response& res) {
    AnswerToken(req, res, options, log);
  });
  server.Post("/v1/logAnalytics", [&options, &log](const httplib::Request& req, httplib::Response& res) {
    AnswerReport("logAnalytics", req, res, options, log);
  });
  server.Put("/v1/reportError", [&options, &log](const httplib::Request& req, httplib::Response& res) {
    AnswerReport("reportError", req, res, options, log);
  });
  // Anything else that carries a body is logged and refused.
  const auto refuse = [&log](const httplib::Request& req, httplib::Response& res) {
    RequestRecord record = RecordOf(req);
    Answer(res, 404, "stubserver: not found\n", "text/plain", record, log);
  };
  server.Post(".*", refuse);
  server.Put(".*", refuse);
}

}  // namespace stubserver
