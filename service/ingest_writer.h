// The one thread that writes what requests bring: statements queued by any
// number of request threads, committed in batches (one transaction, one
// disk sync for up to maxBatch of them), each request answered once the
// batch that holds its statement is committed. One writer keeps SQLite's
// single-writer lock from being fought over, and the batches turn one sync
// per report into one per batch, which is what carries the load.
#pragma once

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "service/database.h"

namespace service {

struct Statement {
  std::string sql;
  std::vector<Parameter> parameters;
};

class IngestWriter {
 public:
  // Starts the writer thread. `database` outlives the writer.
  IngestWriter(Database& database, std::size_t maxBatch);
  // Commits what is queued, then ends the thread.
  ~IngestWriter();
  IngestWriter(const IngestWriter&) = delete;
  IngestWriter& operator=(const IngestWriter&) = delete;

  // Any thread: queues the statement; the future is true once it is
  // committed, false when it failed (the database's words are logged).
  std::future<bool> Submit(Statement statement);

 private:
  struct Pending {
    Statement statement;
    std::promise<bool> committed;
  };

  // The writer thread.
  void Run();
  void Commit(std::vector<Pending>& batch);
  bool RunAlone(Pending& pending);

  Database& database_;
  const std::size_t maxBatch_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Pending> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace service
