// PostgreSQL, for a service that outgrows one file or one machine: several
// instances share it, and its tables can be partitioned by day (DESIGN.md).
#pragma once

#include <memory>
#include <string>

#include "service/database.h"

namespace service {

struct PostgresConnection;

class PostgresDatabase final : public Database {
 public:
  // Connects with libpq's connection string (keywords or a postgresql://
  // URI). Null, with `error` in libpq's words, when the server cannot be
  // reached or refuses the login.
  static std::unique_ptr<PostgresDatabase> Open(const std::string& conninfo, std::string& error);
  ~PostgresDatabase() override;

  // Any thread; each thread gets a connection of its own (see
  // per_thread_connections.h). A connection the server dropped is
  // re-established by the next statement on its thread.
  QueryResult Run(std::string_view sql, std::span<const Parameter> parameters) override;
  std::string_view Kind() const override { return "postgresql"; }

 private:
  explicit PostgresDatabase(std::string conninfo);
  struct Connections;

  const std::string conninfo_;
  std::unique_ptr<Connections> connections_;
};

}  // namespace service
