#include "service/ingest_writer.h"

#include "service/service_log.h"

namespace service {

IngestWriter::IngestWriter(Database& database, std::size_t maxBatch)
    : database_(database), maxBatch_(maxBatch > 0 ? maxBatch : 1), thread_([this] { Run(); }) {}

IngestWriter::~IngestWriter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

std::future<bool> IngestWriter::Submit(Statement statement) {
  Pending pending{std::move(statement), {}};
  std::future<bool> committed = pending.committed.get_future();
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(pending));
  }
  wake_.notify_one();
  return committed;
}

void IngestWriter::Run() {
  std::vector<Pending> batch;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, and everything committed
      // Whatever arrived while the last batch was committed goes into this
      // one: under load the batches grow by themselves, and an idle service
      // commits a lone report at once.
      while (!queue_.empty() && batch.size() < maxBatch_) {
        batch.push_back(std::move(queue_.front()));
        queue_.pop_front();
      }
    }
    Commit(batch);
    batch.clear();
  }
}

void IngestWriter::Commit(std::vector<Pending>& batch) {
  if (batch.size() == 1) {
    batch[0].committed.set_value(RunAlone(batch[0]));
    return;
  }
  bool ok = database_.Run("BEGIN", {}).ok;
  for (std::size_t k = 0; ok && k < batch.size(); ++k)
    ok = database_.Run(batch[k].statement.sql, batch[k].statement.parameters).ok;
  if (ok) ok = database_.Run("COMMIT", {}).ok;
  if (ok) {
    for (Pending& pending : batch) pending.committed.set_value(true);
    return;
  }
  // One statement that fails must not take its batch's others with it:
  // each is tried again alone, and only the failing one is refused.
  database_.Run("ROLLBACK", {});
  for (Pending& pending : batch) pending.committed.set_value(RunAlone(pending));
}

bool IngestWriter::RunAlone(Pending& pending) {
  const QueryResult result = database_.Run(pending.statement.sql, pending.statement.parameters);
  if (!result.ok) LogLine("ERROR", "cannot store a request: " + Escaped(result.error));
  return result.ok;
}

}  // namespace service
