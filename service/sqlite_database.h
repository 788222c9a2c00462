// The embedded database: one SQLite file in WAL mode, so that readers (the
// dashboard) never wait for the writer and the writer never waits for them.
// Nothing to start or administer: the file is made on first use.
#pragma once

#include <memory>
#include <string>

#include "service/database.h"

namespace service {

struct SqliteConnection;

class SqliteDatabase final : public Database {
 public:
  // Opens (or creates) the file and switches it to WAL mode. Null, with
  // `error` saying why in words a person can act on, when the file cannot be
  // opened or refuses WAL (a file on a network share, a read-only folder).
  static std::unique_ptr<SqliteDatabase> Open(const std::string& path, std::string& error);
  ~SqliteDatabase() override;

  // Any thread; each thread gets a connection of its own (see
  // per_thread_connections.h), with its prepared statements kept.
  QueryResult Run(std::string_view sql, std::span<const Parameter> parameters) override;
  std::string_view Kind() const override { return "sqlite"; }

 private:
  explicit SqliteDatabase(std::string path);
  struct Connections;

  const std::string path_;
  std::unique_ptr<Connections> connections_;
};

}  // namespace service
