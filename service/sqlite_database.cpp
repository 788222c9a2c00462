#include "service/sqlite_database.h"

#include <sqlite3.h>

#include <unordered_map>

#include "service/per_thread_connections.h"

namespace service {

namespace {

// A writer holds the file for one batch at a time; a reader or a second
// instance that finds it locked waits this long before its statement fails.
constexpr int kBusyTimeoutMs = 10'000;

std::string ErrorOf(sqlite3* db, const char* what) { return std::string(what) + ": " + sqlite3_errmsg(db); }

}  // namespace

// One thread's connection with the statements it has prepared, each kept for
// the next Run of the same text.
struct SqliteConnection {
  sqlite3* db = nullptr;
  std::unordered_map<std::string, sqlite3_stmt*> statements;

  ~SqliteConnection() {
    for (auto& [sql, statement] : statements) sqlite3_finalize(statement);
    sqlite3_close_v2(db);
  }

  // Null, with `error`, when the file cannot be opened as a WAL database.
  static std::unique_ptr<SqliteConnection> Open(const std::string& path, std::string& error) {
    auto connection = std::make_unique<SqliteConnection>();
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(path.c_str(), &connection->db, flags, nullptr) != SQLITE_OK) {
      error = connection->db ? ErrorOf(connection->db, "cannot open the database file")
                             : "cannot open the database file: out of memory";
      return nullptr;
    }
    sqlite3_busy_timeout(connection->db, kBusyTimeoutMs);
    sqlite3_extended_result_codes(connection->db, 1);
    // WAL: readers and the one writer do not block each other. FULL: a
    // report is on disk when its batch's commit returns, which is when its
    // sender is answered.
    QueryResult mode = connection->Run("PRAGMA journal_mode=WAL", {});
    if (!mode.ok || mode.rows.empty() || mode.rows[0].empty() || mode.rows[0][0] != "wal") {
      error = "the database file cannot be put in WAL mode" + (mode.ok ? std::string() : ": " + mode.error);
      return nullptr;
    }
    QueryResult sync = connection->Run("PRAGMA synchronous=FULL", {});
    if (!sync.ok) {
      error = sync.error;
      return nullptr;
    }
    return connection;
  }

  sqlite3_stmt* Prepared(std::string_view sql, std::string& error) {
    const std::string key(sql);
    const auto found = statements.find(key);
    if (found != statements.end()) return found->second;
    sqlite3_stmt* statement = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v3(db, key.c_str(), static_cast<int>(key.size()) + 1, SQLITE_PREPARE_PERSISTENT, &statement,
                           &tail) != SQLITE_OK) {
      error = ErrorOf(db, "cannot prepare the statement");
      return nullptr;
    }
    if (statement == nullptr) {
      error = "the statement is empty";
      return nullptr;
    }
    for (; tail != nullptr && *tail != '\0'; ++tail) {
      if (*tail != ' ' && *tail != '\n' && *tail != '\t' && *tail != ';') {
        sqlite3_finalize(statement);
        error = "one statement per Run: text follows the first";
        return nullptr;
      }
    }
    statements.emplace(key, statement);
    return statement;
  }

  // $1..$n are named parameters to SQLite, numbered by where they first
  // appear: each is bound by its name, so their order in the text is free.
  static bool Bind(sqlite3_stmt* statement, std::span<const Parameter> parameters, std::string& error) {
    if (sqlite3_bind_parameter_count(statement) != static_cast<int>(parameters.size())) {
      error = "the statement takes " + std::to_string(sqlite3_bind_parameter_count(statement)) +
              " parameters, given " + std::to_string(parameters.size());
      return false;
    }
    for (std::size_t k = 0; k < parameters.size(); ++k) {
      const std::string name = "$" + std::to_string(k + 1);
      const int index = sqlite3_bind_parameter_index(statement, name.c_str());
      if (index == 0) {
        error = "the statement has no parameter " + name;
        return false;
      }
      const Parameter& p = parameters[k];
      int result = SQLITE_OK;
      if (std::holds_alternative<std::nullptr_t>(p)) {
        result = sqlite3_bind_null(statement, index);
      } else if (const auto* number = std::get_if<std::int64_t>(&p)) {
        result = sqlite3_bind_int64(statement, index, *number);
      } else if (const auto* text = std::get_if<std::string>(&p)) {
        result = sqlite3_bind_text64(statement, index, text->data(), text->size(), SQLITE_STATIC, SQLITE_UTF8);
      } else {
        const std::string& bytes = std::get<Bytes>(p).data;
        result = sqlite3_bind_blob64(statement, index, bytes.data(), bytes.size(), SQLITE_STATIC);
      }
      if (result != SQLITE_OK) {
        error = "cannot bind " + name + ": " + sqlite3_errstr(result);
        return false;
      }
    }
    return true;
  }

  QueryResult Run(std::string_view sql, std::span<const Parameter> parameters) {
    QueryResult result;
    sqlite3_stmt* statement = Prepared(sql, result.error);
    if (statement == nullptr) return result;
    if (Bind(statement, parameters, result.error)) {
      int step = SQLITE_ROW;
      while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
        Row row;
        const int columns = sqlite3_column_count(statement);
        for (int c = 0; c < columns; ++c) {
          switch (sqlite3_column_type(statement, c)) {
            case SQLITE_NULL: row.emplace_back(std::nullopt); break;
            case SQLITE_INTEGER: row.emplace_back(std::to_string(sqlite3_column_int64(statement, c))); break;
            case SQLITE_BLOB: {
              const auto* data = static_cast<const char*>(sqlite3_column_blob(statement, c));
              row.emplace_back(std::string(data ? data : "", static_cast<std::size_t>(sqlite3_column_bytes(statement, c))));
              break;
            }
            default: {
              const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement, c));
              row.emplace_back(std::string(data ? data : "", static_cast<std::size_t>(sqlite3_column_bytes(statement, c))));
            }
          }
        }
        result.rows.push_back(std::move(row));
      }
      if (step == SQLITE_DONE) {
        result.ok = true;
      } else {
        result.error = ErrorOf(db, "the statement failed");
        result.rows.clear();
      }
    }
    // Bound text and bytes are the caller's: nothing may point at them once
    // Run returns.
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    return result;
  }
};

struct SqliteDatabase::Connections : PerThreadConnections<SqliteConnection> {};

SqliteDatabase::SqliteDatabase(std::string path) : path_(std::move(path)), connections_(std::make_unique<Connections>()) {}

SqliteDatabase::~SqliteDatabase() = default;

std::unique_ptr<SqliteDatabase> SqliteDatabase::Open(const std::string& path, std::string& error) {
  std::unique_ptr<SqliteDatabase> database(new SqliteDatabase(path));
  // The opening thread's connection is made now, so that a file that cannot
  // be used is told at start, not at the first report.
  if (database->connections_->ForThisThread([&] { return SqliteConnection::Open(path, error); }) == nullptr)
    return nullptr;
  return database;
}

QueryResult SqliteDatabase::Run(std::string_view sql, std::span<const Parameter> parameters) {
  std::string error;
  SqliteConnection* connection = connections_->ForThisThread([&] { return SqliteConnection::Open(path_, error); });
  if (connection == nullptr) return QueryResult{.ok = false, .error = error, .rows = {}};
  return connection->Run(sql, parameters);
}

}  // namespace service
