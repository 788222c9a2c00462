#include "service/schema_migration.h"

#include <string_view>
#include <vector>

namespace service {
namespace {

// The two spellings that the databases cannot share: a key that numbers
// rows in arrival order, and the type of bytes.
struct Dialect {
  std::string_view key;
  std::string_view bytes;
};

Dialect DialectOf(const Database& database) {
  if (database.Kind() == "postgresql") return {"BIGSERIAL PRIMARY KEY", "BYTEA"};
  return {"INTEGER PRIMARY KEY", "BLOB"};
}

// The statements that take a database from version `to - 1` to `to`.
std::vector<std::string> StepTo(int to, const Dialect& d) {
  const std::string key(d.key), bytes(d.bytes);
  switch (to) {
    case 1:
      return {
          "CREATE TABLE schema_version(version INTEGER NOT NULL)",
          "CREATE TABLE reports(id " + key +
              ", received_at BIGINT NOT NULL, day TEXT NOT NULL, status TEXT NOT NULL,"
              " wrapper_error BIGINT, msi_error BIGINT, product_id TEXT, product_version TEXT, channel_id TEXT,"
              " install_language TEXT, os TEXT, language TEXT, architecture TEXT, default_browser TEXT,"
              " country TEXT, dlm_version TEXT, machine_id TEXT, request_token TEXT, document TEXT NOT NULL)",
          // What the dashboard asks first: a day's runs by their status.
          "CREATE INDEX reports_by_day ON reports(day, status)",
          "CREATE TABLE uploads(id " + key +
              ", received_at BIGINT NOT NULL, day TEXT NOT NULL, kind TEXT NOT NULL, token TEXT,"
              " machine_id TEXT, size BIGINT NOT NULL, body " + bytes +
              " NOT NULL, build_id TEXT, crash_frame TEXT, backtrace TEXT)",
          "CREATE INDEX uploads_by_day ON uploads(day, kind)",
          "CREATE TABLE refusals(endpoint TEXT NOT NULL, reason TEXT NOT NULL, count BIGINT NOT NULL,"
          " PRIMARY KEY (endpoint, reason))",
          "INSERT INTO schema_version(version) VALUES (1)",
      };
    default: return {};
  }
}

// Taken inside each step's transaction: the second of two instances that
// start together waits there and then finds the step done. SQLite's
// IMMEDIATE transaction is the lock itself.
std::string_view BeginStatement(const Database& database) {
  return database.Kind() == "postgresql" ? "BEGIN" : "BEGIN IMMEDIATE";
}

QueryResult TakeMigrationLock(Database& database) {
  if (database.Kind() != "postgresql") return QueryResult{.ok = true, .error = {}, .rows = {}};
  // Any number of the service's own: the lock lasts until the transaction ends.
  return database.Run("SELECT pg_advisory_xact_lock(7230691)", {});
}

QueryResult HasVersionTable(Database& database) {
  if (database.Kind() == "postgresql")
    return database.Run("SELECT 1 FROM pg_tables WHERE schemaname = current_schema() AND tablename = 'schema_version'",
                        {});
  return database.Run("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'schema_version'", {});
}

// The version the database holds now: 0 for one without the schema.
std::optional<int> CurrentVersion(Database& database, std::string& error) {
  const QueryResult table = HasVersionTable(database);
  if (!table.ok) {
    error = "cannot read the database's tables: " + table.error;
    return std::nullopt;
  }
  if (table.rows.empty()) return 0;
  const QueryResult version = database.Run("SELECT version FROM schema_version", {});
  if (!version.ok) {
    error = "cannot read the schema's version: " + version.error;
    return std::nullopt;
  }
  if (version.rows.size() != 1 || version.rows[0].size() != 1 || !version.rows[0][0]) {
    error = "the table schema_version must hold exactly one version, it holds " + std::to_string(version.rows.size()) +
            " rows: this is not a database this program made";
    return std::nullopt;
  }
  try {
    return std::stoi(*version.rows[0][0]);
  } catch (const std::exception&) {
    error = "the schema's version is not a number: " + *version.rows[0][0];
    return std::nullopt;
  }
}

// One version's step inside its own transaction; true once it is committed
// or found done by another instance.
std::optional<std::string> RunStep(Database& database, int to) {
  const auto fail = [&](const std::string& what, const QueryResult& result) {
    database.Run("ROLLBACK", {});
    return what + ": " + result.error;
  };
  const QueryResult begin = database.Run(BeginStatement(database), {});
  if (!begin.ok) return "cannot begin the schema's migration: " + begin.error;
  const QueryResult lock = TakeMigrationLock(database);
  if (!lock.ok) return fail("cannot lock the schema for its migration", lock);
  std::string error;
  const std::optional<int> current = CurrentVersion(database, error);
  if (!current) {
    database.Run("ROLLBACK", {});
    return error;
  }
  if (*current >= to) {
    database.Run("ROLLBACK", {});
    return std::nullopt;
  }
  for (const std::string& statement : StepTo(to, DialectOf(database))) {
    const QueryResult done = database.Run(statement, {});
    if (!done.ok) return fail("the migration to schema version " + std::to_string(to) + " failed", done);
  }
  if (to > 1) {
    const std::vector<Parameter> version = {std::int64_t{to}};
    const QueryResult set = database.Run("UPDATE schema_version SET version = $1", version);
    if (!set.ok) return fail("cannot record schema version " + std::to_string(to), set);
  }
  const QueryResult commit = database.Run("COMMIT", {});
  if (!commit.ok) return fail("cannot commit the schema's migration", commit);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> MigrateSchema(Database& database) {
  std::string error;
  const std::optional<int> found = CurrentVersion(database, error);
  if (!found) return error;
  if (*found > kSchemaVersion) {
    return "the database holds schema version " + std::to_string(*found) + ", newer than version " +
           std::to_string(kSchemaVersion) +
           " that this program knows: a newer report-service wrote it; run that one, or restore a backup made for "
           "this version";
  }
  for (int to = *found + 1; to <= kSchemaVersion; ++to) {
    if (auto failed = RunStep(database, to)) return failed;
  }
  return std::nullopt;
}

}  // namespace service
