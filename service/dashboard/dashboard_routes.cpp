/*
 * Registers the dashboard's GET handlers, each of which passes Admit before it queries the
 * database or writes a body. Admit sets the common headers, asks the gate, and on a refusal fills
 * in the response, so a handler that gets false returns at once. One gate is shared by the
 * handlers, so they judge requests with the same state. When a query fails, the log gets the
 * database's error and the client gets only a 500.
 */
#include "dashboard_routes.h"

#include <chrono>
#include <memory>

#include "dashboard_figures.h"
#include "dashboard_page.h"
#include "password_gate.h"
#include "service/service_log.h"

namespace dashboard {
namespace {

std::int64_t UnixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Admit calls this before it knows the verdict, so a refusal carries the same headers as an
// answer.
void SetCommonHeaders(httplib::Response& response) {
  response.set_header("Content-Security-Policy", kContentSecurityPolicy);
  response.set_header("X-Content-Type-Options", "nosniff");
  response.set_header("Referrer-Policy", "no-referrer");
  response.set_header("Cache-Control", "no-store");
  response.set_header("X-Frame-Options", "DENY");
}

// Worker threads of the server. True when the request may go on; otherwise
// the refusal is in `response`, without a figure.
bool Admit(PasswordGate& gate, const httplib::Request& request, httplib::Response& response) {
  SetCommonHeaders(response);
  const GateVerdict verdict = gate.Check(request.get_header_value("Authorization"), request.remote_addr);
  switch (verdict) {
    case GateVerdict::kAdmitted:
      return true;
    case GateVerdict::kTooManyFailures:
      response.status = 429;
      response.set_header("Retry-After", std::to_string(PasswordGate::RetryAfterSeconds()));
      response.set_content(RenderMessagePage("Too many wrong passwords",
                                             "This address sent too many wrong passwords. Try again in a minute."),
                           "text/html; charset=utf-8");
      return false;
    // A missing and a wrong password get the same answer; the WWW-Authenticate header is what
    // makes a browser ask for the password.
    case GateVerdict::kNoCredentials:
    case GateVerdict::kWrongPassword:
      response.status = 401;
      response.set_header("WWW-Authenticate", "Basic realm=\"Installer reports\", charset=\"UTF-8\"");
      response.set_content(
          RenderMessagePage("Password needed", "The installer reports need the password the service was started with."),
          "text/html; charset=utf-8");
      return false;
  }
  return false;
}

}  // namespace

bool AddDashboardRoutes(httplib::Server& server, service::Database& database, const DashboardSettings& settings) {
  if (settings.password.empty()) return false;
  // Shared by the handlers, which the server keeps as long as it lives.
  auto gate = std::make_shared<PasswordGate>(settings.password);
  // The lambdas copy this pointer, not the database, which is why the database has to outlive the
  // server.
  service::Database* const storage = &database;

  const auto page = [gate, storage](const httplib::Request& request, httplib::Response& response) {
    if (!Admit(*gate, request, response)) return;
    // One reading of the clock serves both the query and the page, so the time shown is the one
    // the figures were read for.
    const std::int64_t now = UnixNow();
    const FiguresRead read = ReadDashboardFigures(*storage, now);
    if (!read.ok) {
      service::LogLine("ERROR", "dashboard: the figures could not be read: " + read.error);
      response.status = 500;
      response.set_content(RenderMessagePage("The figures could not be read",
                                             "The service could not read its database; its log says why."),
                           "text/html; charset=utf-8");
      return;
    }
    response.set_content(RenderDashboardPage(read.figures, now), "text/html; charset=utf-8");
  };
  server.Get("/dashboard", page);
  server.Get("/dashboard/", page);

  server.Get("/dashboard/style.css", [gate](const httplib::Request& request, httplib::Response& response) {
    if (!Admit(*gate, request, response)) return;
    response.set_content(DashboardStylesheet(), "text/css; charset=utf-8");
  });

  // One to 18 digits: even 999999999999999999 fits in 64 bits, so std::stoll below can neither
  // overflow nor find nothing to parse.
  server.Get(R"(/dashboard/logs/([0-9]{1,18})/log\.zip)",
             [gate, storage](const httplib::Request& request, httplib::Response& response) {
               if (!Admit(*gate, request, response)) return;
               const std::int64_t id = std::stoll(request.matches[1].str());
               // The id is bound as $1 and not pasted into the SQL. The test on kind makes the id
               // of a minidump answer 404, just as an unknown id does.
               const service::Parameter parameters[] = {id};
               const service::QueryResult result =
                   storage->Run("SELECT body FROM uploads WHERE id = $1 AND kind = 'log'", parameters);
               if (!result.ok) {
                 service::LogLine("ERROR", "dashboard: log archive " + std::to_string(id) +
                                               " could not be read: " + result.error);
                 response.status = 500;
                 return;
               }
               // No row, or a row whose body is NULL: both count as no log, and the check must
               // come before the body is dereferenced below.
               if (result.rows.empty() || !result.rows[0][0]) {
                 response.status = 404;
                 response.set_content(RenderMessagePage("No such log", "No error log was uploaded under this number."),
                                      "text/html; charset=utf-8");
                 return;
               }
               // Built from the parsed number, not from the request's text:
               // /dashboard/logs/0042/log.zip is offered as log-42.zip.
               response.set_header("Content-Disposition",
                                   "attachment; filename=\"log-" + std::to_string(id) + ".zip\"");
               response.set_content(*result.rows[0][0], "application/zip");
             });
  return true;
}

}  // namespace dashboard
