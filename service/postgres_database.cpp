/*
 * Runs SQL on PostgreSQL through libpq, with one connection per calling thread.
 * PostgresDatabase::Run fetches the thread's connection, opening it on first use, and hands the
 * statement to PostgresConnection::Run, which binds the parameters, executes and copies the answer
 * into a QueryResult. Because a thread keeps its connection between calls, BEGIN, the statements
 * after it and COMMIT reach the same session when one thread sends them. Failures come back as
 * text in the result or in `error`.
 */
#include "service/postgres_database.h"

#include <libpq-fe.h>

#include <memory>

#include "service/per_thread_connections.h"

namespace service {
namespace {

// BYTEA's type oid: its text form is "\x" and hex digits, which Run turns
// back into the bytes.
constexpr Oid kByteaOid = 17;

// Lets each return path of PostgresConnection::Run free the PGresult; the rows are copied out
// before that happens.
struct ResultDeleter {
  void operator()(PGresult* result) const { PQclear(result); }
};
using OwnedResult = std::unique_ptr<PGresult, ResultDeleter>;

// -1 marks a character that is no hex digit; FromHexBytea tests for it before it combines two
// digits.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Each byte takes two digits after the two-character prefix, so a valid text has an even length.
// "\x4a6F" has 6 characters, reserves 6 / 2 - 1 = 2 bytes and gives "Jo" (4 * 16 + 10 = 74, 6 * 16
// + 15 = 111). "\x" alone is a valid empty value, not a failure.
std::optional<std::string> FromHexBytea(std::string_view text) {
  if (text.size() < 2 || text[0] != '\\' || text[1] != 'x' || text.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  bytes.reserve(text.size() / 2 - 1);
  for (std::size_t at = 2; at < text.size(); at += 2) {
    const int high = HexValue(text[at]), low = HexValue(text[at + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes += static_cast<char>(high * 16 + low);
  }
  return bytes;
}

// libpq ends its messages with a newline, which would break up a log line or a message put
// together from it.
std::string Trimmed(const char* message) {
  std::string text = message ? message : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

// Owns the PGconn: whatever way Open or the connection's owner lets go of it, the destructor
// closes it. PQfinish accepts null.
struct PostgresConnection {
  PGconn* conn = nullptr;
  ~PostgresConnection() { PQfinish(conn); }

  static std::unique_ptr<PostgresConnection> Open(const std::string& conninfo, std::string& error) {
    auto connection = std::make_unique<PostgresConnection>();
    connection->conn = PQconnectdb(conninfo.c_str());
    // libpq gives null only when it cannot allocate the object. A refused login or an unreachable
    // server still yields an object, which holds the message read below and must be freed too.
    if (connection->conn == nullptr) {
      error = "cannot connect to PostgreSQL: out of memory";
      return nullptr;
    }
    if (PQstatus(connection->conn) != CONNECTION_OK) {
      error = "cannot connect to PostgreSQL: " + Trimmed(PQerrorMessage(connection->conn));
      return nullptr;
    }
    // The service's statements and its log speak UTF-8 whatever the
    // server's default is.
    if (PQsetClientEncoding(connection->conn, "UTF8") != 0) {
      error = "PostgreSQL refuses the UTF8 client encoding: " + Trimmed(PQerrorMessage(connection->conn));
      return nullptr;
    }
    return connection;
  }

  QueryResult Run(std::string_view sql, std::span<const Parameter> parameters) {
    QueryResult result;
    // A server restart leaves the connection broken; one reset is tried
    // before the statement, so that the service recovers by itself. Inside
    // a transaction that was lost the next statements fail, as they must.
    if (PQstatus(conn) != CONNECTION_OK) PQreset(conn);
    const std::string text(sql);
    // Sized once and never grown: `values` points into these strings, and they must stay in place
    // until PQexecParams returns.
    std::vector<std::string> numbers(parameters.size());
    std::vector<const char*> values(parameters.size());
    // Both start as zeros, and format 0 means text, so only the binary branch sets a format.
    std::vector<int> lengths(parameters.size()), formats(parameters.size());
    for (std::size_t k = 0; k < parameters.size(); ++k) {
      const Parameter& p = parameters[k];
      if (std::holds_alternative<std::nullptr_t>(p)) {
        // A null pointer is how libpq is told SQL NULL. An empty string or empty Bytes still gives
        // a non-null pointer and so stays an empty value.
        values[k] = nullptr;
      } else if (const auto* number = std::get_if<std::int64_t>(&p)) {
        numbers[k] = std::to_string(*number);
        values[k] = numbers[k].c_str();
      } else if (const auto* string = std::get_if<std::string>(&p)) {
        // libpq reads a text parameter up to its terminating NUL and ignores the length, so data
        // that may contain NUL has to come as Bytes.
        values[k] = string->c_str();
        lengths[k] = static_cast<int>(string->size());
      } else {
        // Bytes go in binary, unchanged, NUL bytes included.
        const std::string& bytes = std::get<Bytes>(p).data;
        values[k] = bytes.data();
        lengths[k] = static_cast<int>(bytes.size());
        formats[k] = 1;
      }
    }
    // The null type list leaves the server to infer each parameter's type from the statement. The
    // last 0 asks for results as text, which is why BYTEA arrives as hex.
    const OwnedResult answer(PQexecParams(conn, text.c_str(), static_cast<int>(parameters.size()), nullptr,
                                          values.data(), lengths.data(), formats.data(), 0));
    const ExecStatusType status = answer ? PQresultStatus(answer.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      result.error = Trimmed(answer ? PQresultErrorMessage(answer.get()) : PQerrorMessage(conn));
      if (result.error.empty()) result.error = "the statement failed";
      return result;
    }
    const int rows = PQntuples(answer.get()), columns = PQnfields(answer.get());
    for (int r = 0; r < rows; ++r) {
      Row row;
      for (int c = 0; c < columns; ++c) {
        // PQgetvalue gives an empty string for NULL as well, so this test is what keeps the two
        // apart.
        if (PQgetisnull(answer.get(), r, c)) {
          row.emplace_back(std::nullopt);
          continue;
        }
        std::string value(PQgetvalue(answer.get(), r, c), static_cast<std::size_t>(PQgetlength(answer.get(), r, c)));
        if (PQftype(answer.get(), c) == kByteaOid) {
          std::optional<std::string> bytes = FromHexBytea(value);
          if (!bytes) {
            // Rows already converted are dropped, so a failed result carries none of them.
            result.error = "a BYTEA column came in a form other than hex (bytea_output)";
            result.rows.clear();
            return result;
          }
          value = std::move(*bytes);
        }
        row.emplace_back(std::move(value));
      }
      result.rows.push_back(std::move(row));
    }
    // Reached only when every row has been converted; a command without rows passes both loops
    // untouched and succeeds too.
    result.ok = true;
    return result;
  }
};

struct PostgresDatabase::Connections : PerThreadConnections<PostgresConnection> {};

PostgresDatabase::PostgresDatabase(std::string conninfo)
    : conninfo_(std::move(conninfo)), connections_(std::make_unique<Connections>()) {}

// Defaulted here because destroying the unique_ptr needs the complete Connections, which the
// header only declares.
PostgresDatabase::~PostgresDatabase() = default;

std::unique_ptr<PostgresDatabase> PostgresDatabase::Open(const std::string& conninfo, std::string& error) {
  // The constructor is private, so make_unique cannot call it.
  std::unique_ptr<PostgresDatabase> database(new PostgresDatabase(conninfo));
  // Connects at once, so that a wrong connection string shows up at start-up and not at the first
  // statement. The connection stays with the calling thread for its later statements.
  if (database->connections_->ForThisThread([&] { return PostgresConnection::Open(conninfo, error); }) == nullptr)
    return nullptr;
  return database;
}

QueryResult PostgresDatabase::Run(std::string_view sql, std::span<const Parameter> parameters) {
  std::string error;
  PostgresConnection* connection =
      connections_->ForThisThread([&] { return PostgresConnection::Open(conninfo_, error); });
  if (connection == nullptr) return QueryResult{.ok = false, .error = error, .rows = {}};
  return connection->Run(sql, parameters);
}

}  // namespace service
