// How every part of the reporting service reaches its storage, whichever
// database holds it: the embedded one-file database by default, PostgreSQL
// when the service is given a connection string. Statements are written once,
// in the SQL both understand, with their parameters as $1, $2, ... in order,
// so that the ingest, the dashboard and the migrations never ask which
// database they run on.
//
// The schema (version 1), created and migrated on start:
//
//   schema_version(version INTEGER NOT NULL)          one row
//   reports(id            integer key, in arrival order
//           received_at   BIGINT NOT NULL             Unix seconds, the service's clock
//           day           TEXT NOT NULL               'YYYY-MM-DD' of received_at, UTC
//           status        TEXT NOT NULL               the document's status text: "started",
//                                                     "completed", "error occurred",
//                                                     "canceled", "environment not supported"
//           wrapper_error BIGINT, msi_error BIGINT
//           product_id, product_version, channel_id, install_language,
//           os, language, architecture, default_browser, country,
//           dlm_version, machine_id, request_token     TEXT, as the document has them
//           document      TEXT NOT NULL               the document as stored, its
//                                                     serialKey's text removed)
//   uploads(id            integer key, in arrival order
//           received_at   BIGINT NOT NULL, day TEXT NOT NULL
//           kind          TEXT NOT NULL               'log' (a ZIP of logs) or 'minidump'
//           token, machine_id TEXT                    the request's query values
//           size          BIGINT NOT NULL
//           body          bytes (BLOB / BYTEA) NOT NULL
//           build_id      TEXT                        minidumps: the crashed module's build id
//           crash_frame   TEXT                        minidumps: the crashing frame, once read
//           backtrace     TEXT)                       minidumps: the whole backtrace, once read
//   refusals(endpoint TEXT, reason TEXT, count BIGINT, PRIMARY KEY (endpoint, reason))
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace service {

// A value handed to a statement. Bytes go to a BLOB or BYTEA column
// unchanged; Text must be UTF-8.
struct Bytes {
  std::string data;
};
using Parameter = std::variant<std::nullptr_t, std::int64_t, std::string, Bytes>;

// One column of a result row, as text (integers in decimal); a BLOB or BYTEA
// column gives its bytes unchanged. NULL is nullopt.
using Field = std::optional<std::string>;
using Row = std::vector<Field>;

struct QueryResult {
  bool ok = false;
  // The database's own words when !ok, for the log; never shown to a client.
  std::string error;
  std::vector<Row> rows;
};

class Database {
 public:
  virtual ~Database() = default;

  // Runs one statement. Safe to call from any thread: an implementation
  // serialises its connection or keeps one per thread.
  virtual QueryResult Run(std::string_view sql, std::span<const Parameter> parameters) = 0;

  // "sqlite" or "postgresql", for the log and the few statements whose
  // spelling the two databases cannot share (key columns, bytes' type).
  virtual std::string_view Kind() const = 0;
};

}  // namespace service
