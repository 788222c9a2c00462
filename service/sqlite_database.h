// The embedded database: one SQLite file in WAL mode, so that readers (the
// dashboard) never wait for the writer and the writer never waits for them.
// Nothing to start or administer: the file is made on first use.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "service/database.h"

namespace service {

struct SqliteConnection;

// When a commit returns. kNormal: the commit is in the WAL file, whole or
// not at all, and survives the end of the process; the file is synced at
// each checkpoint, so a power failure may take the last commits back. kFull:
// the WAL file is synced at every commit as well, which costs about 40% of
// the ingest's rate (bench/service.sh).
enum class SqliteSync { kNormal, kFull };

class SqliteDatabase final : public Database {
 public:
  // Opens (or creates) the file and switches it to WAL mode. Null, with
  // `error` saying why in words a person can act on, when the file cannot be
  // opened or refuses WAL (a file on a network share, a read-only folder).
  static std::unique_ptr<SqliteDatabase> Open(const std::string& path, std::string& error,
                                              SqliteSync sync = SqliteSync::kNormal);
  ~SqliteDatabase() override;

  // Any thread; each thread gets a connection of its own (see
  // per_thread_connections.h), with its prepared statements kept. No
  // statement copies the WAL into the file: a checkpointer thread of the
  // database's own does, so that the writer's commits never wait for it.
  QueryResult Run(std::string_view sql, std::span<const Parameter> parameters) override;
  std::string_view Kind() const override { return "sqlite"; }

 private:
  SqliteDatabase(std::string path, SqliteSync sync);
  struct Connections;

  // The checkpointer thread: a passive checkpoint every kCheckpointInterval
  // while the database is open, and a restart of a WAL grown long.
  void CheckpointUntilClosed(std::unique_ptr<SqliteConnection> connection);

  const std::string path_;
  const SqliteSync sync_;
  std::unique_ptr<Connections> connections_;
  std::mutex checkpointMutex_;
  std::condition_variable checkpointWake_;
  bool closing_ = false;
  std::thread checkpointer_;
};

}  // namespace service
