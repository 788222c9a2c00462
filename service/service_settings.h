// The service's settings, all from its command line (report-service --help
// lists them): where it listens, which database, the per-endpoint body caps
// and the token service's secret and lifetime.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace service {

struct ServiceSettings {
  std::string sqlitePath = "reports.db";
  // Set: PostgreSQL through this libpq connection string, and no file.
  std::string postgresConninfo;
  std::string listenHost = "127.0.0.1";
  int listenPort = 8080;  // 0: any free port, printed once bound
  // Request threads: each open keep-alive connection holds one.
  int threads = 64;
  // The report document is one short line; an upload a ZIP of logs or a
  // minidump with every thread's stack; a token request one URL.
  std::int64_t maxReportBytes = 64 * 1024;
  std::int64_t maxUploadBytes = 64ll * 1024 * 1024;
  std::int64_t maxTokenBytes = 8 * 1024;
  std::size_t maxBatch = 512;
  // Empty: POST /v1/token answers 503 and the installer uses its URLs as
  // they are.
  std::string tokenSecretFile;
  std::int64_t tokenLifetimeSeconds = 3600;
  std::vector<std::string> signOrigins;
};

// The settings, or the sentence to print before the usage when the command
// line is wrong; "help" for --help.
std::variant<ServiceSettings, std::string> ParseServiceSettings(int argc, char** argv);

// The usage text.
const char* ServiceUsage();

}  // namespace service
