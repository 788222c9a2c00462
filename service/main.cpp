// report-service: receives what the installer sends (reports, log archives,
// crash dumps, token requests) and keeps it in SQLite or PostgreSQL.
//
// Threads: the main thread sets up, then waits for SIGINT or SIGTERM; the
// server's accept thread and its pool of request threads run the handlers;
// IngestWriter's thread commits what they queue. On a signal the server
// stops taking connections, the writer commits what is queued, and the
// program ends with 0.
#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include <httplib.h>

#include "service/dashboard/dashboard_options.h"
#include "service/dashboard/dashboard_routes.h"
#include "service/dashboard/dump_reader_thread.h"
#include "service/ingest_routes.h"
#include "service/ingest_writer.h"
#include "service/postgres_database.h"
#include "service/schema_migration.h"
#include "service/service_log.h"
#include "service/service_settings.h"
#include "service/sqlite_database.h"
#include "service/token_signer.h"

namespace {

int Fail(const std::string& message) {
  std::fprintf(stderr, "report-service: %s\n", message.c_str());
  return 1;
}

std::unique_ptr<service::Database> OpenDatabase(const service::ServiceSettings& settings, std::string& error) {
  if (!settings.postgresConninfo.empty()) return service::PostgresDatabase::Open(settings.postgresConninfo, error);
  return service::SqliteDatabase::Open(settings.sqlitePath, error,
                                       settings.sqliteFullSync ? service::SqliteSync::kFull : service::SqliteSync::kNormal);
}

}  // namespace

int main(int argc, char** argv) {
  // The dashboard's options leave argv first (and its password the
  // environment), before any thread starts.
  dashboard::DashboardOptions dashboardOptions;
  std::string dashboardError;
  if (!dashboard::TakeDashboardOptions(argc, argv, dashboardOptions, dashboardError)) {
    std::fprintf(stderr, "report-service: %s\n%s%s", dashboardError.c_str(), service::ServiceUsage(),
                 dashboard::DashboardUsage());
    return 2;
  }
  auto parsed = service::ParseServiceSettings(argc, argv);
  if (auto* message = std::get_if<std::string>(&parsed)) {
    if (*message == "help") {
      std::fputs(service::ServiceUsage(), stdout);
      std::fputs(dashboard::DashboardUsage(), stdout);
      return 0;
    }
    std::fprintf(stderr, "report-service: %s\n%s%s", message->c_str(), service::ServiceUsage(),
                 dashboard::DashboardUsage());
    return 2;
  }
  const service::ServiceSettings& settings = std::get<service::ServiceSettings>(parsed);

  // Every thread started from here on inherits the mask: the signals reach
  // the main thread's sigwait alone. A peer that goes away mid-answer is the
  // server's business, not a reason to end.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  std::string error;
  const std::unique_ptr<service::Database> database = OpenDatabase(settings, error);
  if (!database) return Fail(error);
  if (auto failed = service::MigrateSchema(*database)) return Fail(*failed);

  std::unique_ptr<service::TokenSigner> signer;
  if (!settings.tokenSecretFile.empty()) {
    signer = service::TokenSigner::FromSecretFile(settings.tokenSecretFile, settings.tokenLifetimeSeconds,
                                                  settings.signOrigins, error);
    if (!signer) return Fail(error);
  }

  service::IngestWriter writer(*database, settings.maxBatch);
  httplib::Server server;
  const int threads = settings.threads;
  server.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<std::size_t>(threads)); };
  // Each endpoint holds its own cap (ingest_routes.h); this one only stops
  // the library from reading more than the largest of them.
  server.set_payload_max_length(static_cast<std::size_t>(
      std::max({settings.maxReportBytes, settings.maxUploadBytes, settings.maxTokenBytes})));
  // An answer goes out in more than one write: without this, Nagle's
  // algorithm holds the second until the client's delayed acknowledgement,
  // some 40 ms on every request of a keep-alive connection.
  server.set_tcp_nodelay(true);
  // The library's default adds SO_REUSEPORT, with which a second instance
  // binds the same port without a word and takes half of its requests.
  server.set_socket_options([](int socket) {
    const int on = 1;
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  });
  server.set_keep_alive_max_count(10000);
  server.set_read_timeout(10, 0);
  server.set_write_timeout(10, 0);
  service::AddIngestRoutes(server, settings, writer, signer.get());

  // The dashboard's pages, behind their password, on the same server and
  // database; the dumps are read whether or not there is a dashboard.
  if (dashboardOptions.enabled) dashboard::AddDashboardRoutes(server, *database, dashboardOptions.settings);
  dashboard::SymbolizerSettings symbolizer;
  symbolizer.debugFolder = dashboardOptions.settings.debugFolder;
  symbolizer.lldbProgram = dashboardOptions.settings.lldbProgram;
  symbolizer.timeLimit = dashboardOptions.settings.dumpReadLimit;
  dashboard::DumpReaderThread dumpReader(*database, symbolizer);

  int port = settings.listenPort;
  if (port == 0) {
    port = server.bind_to_any_port(settings.listenHost);
    if (port <= 0) return Fail("cannot listen on " + settings.listenHost + " at any port");
  } else if (!server.bind_to_port(settings.listenHost, port)) {
    return Fail("cannot listen on " + settings.listenHost + ":" + std::to_string(port) +
                ": the port is taken, or below 1024 without the right to it");
  }
  const std::string storage =
      settings.postgresConninfo.empty() ? "SQLite file " + settings.sqlitePath : std::string("PostgreSQL");
  std::printf("report-service: listening on http://%s:%d, storing in %s\n", settings.listenHost.c_str(), port,
              storage.c_str());
  if (dashboardOptions.enabled)
    std::printf("report-service: dashboard at http://%s:%d/dashboard, its password from %s\n",
                settings.listenHost.c_str(), port, dashboardOptions.passwordSource.c_str());
  else
    std::printf("report-service: no dashboard: no --dashboard-password-file given\n");
  std::fflush(stdout);
  service::LogLine("INFO", "listening on " + settings.listenHost + ":" + std::to_string(port) + ", storage " +
                               std::string(database->Kind()));

  std::thread serving([&server] {
    if (!server.listen_after_bind()) service::LogLine("ERROR", "the server stopped accepting connections");
    // However the server ended, the main thread's wait ends with it.
    kill(getpid(), SIGTERM);
  });
  int signalNumber = 0;
  sigwait(&stopSignals, &signalNumber);
  // A stop before the server thread has begun to accept does nothing, and
  // it would then accept for ever: asked again until the thread is done.
  std::atomic<bool> served{false};
  std::thread stopper([&] {
    while (!served.load()) {
      server.stop();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  serving.join();
  served.store(true);
  stopper.join();
  service::LogLine("INFO", "stopping: committing what is queued");
  return 0;
}
