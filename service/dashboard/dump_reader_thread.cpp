/*
 * Runs a background loop that reads the waiting dumps, then sleeps until the poll interval ends,
 * Wake is called or the object is destroyed. The database is the queue: a dump waits as long as
 * both its result columns are NULL, so storing a result takes it off. The mutex guards only the
 * two flags and is not held while lldb or a query runs, so Wake does not wait for a dump.
 */
#include "dump_reader_thread.h"

#include "service/service_log.h"

namespace dashboard {

// thread_ is declared last in the class, so the mutex, the condition and the flags exist before
// Run starts using them.
DumpReaderThread::DumpReaderThread(service::Database& database, SymbolizerSettings settings,
                                   std::chrono::milliseconds pollInterval)
    : database_(database), settings_(std::move(settings)), pollInterval_(pollInterval), thread_([this] { Run(); }) {}

DumpReaderThread::~DumpReaderThread() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void DumpReaderThread::Wake() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    woken_ = true;
  }
  wake_.notify_all();
}

int DumpReaderThread::ReadWaitingDumps() {
  int read = 0;
  // Each stored result removes its row from the query, so asking again brings the next ones: 20
  // dumps come as 8, 8 and 4, then an empty list ends the loop. A failure returns instead of going
  // on, since its row would still match and be fetched again without a pause.
  for (;;) {
    // A few at a time, oldest first, so that a stop waits for one dump at most.
    const service::Parameter none[] = {std::int64_t{8}};
    const service::QueryResult waiting = database_.Run(
        "SELECT id FROM uploads WHERE kind = 'minidump' AND crash_frame IS NULL AND backtrace IS NULL "
        "ORDER BY id LIMIT $1",
        none);
    if (!waiting.ok) {
      service::LogLine("ERROR", "dump reader: the dumps waiting could not be listed: " + waiting.error);
      return read;
    }
    if (waiting.rows.empty()) return read;
    for (const service::Row& row : waiting.rows) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) return read;
      }
      const std::int64_t id = std::stoll(row[0].value_or("0"));
      const service::Parameter which[] = {id};
      // Bodies are fetched one by one; the list above holds ids alone, so a batch does not load
      // eight dumps at once.
      const service::QueryResult body = database_.Run("SELECT body FROM uploads WHERE id = $1", which);
      if (!body.ok || body.rows.empty()) {
        service::LogLine("ERROR", "dump reader: dump " + std::to_string(id) + " could not be fetched: " + body.error);
        return read;
      }
      const DumpReading reading = ReadDump(body.rows[0][0].value_or(std::string()), settings_);
      if (reading.debuggerMissing) {
        // Every dump would fail alike: they wait, and the next round tries again.
        service::LogLine("ERROR", "dump reader: " + reading.reason + "; the dumps wait until lldb can run");
        return read;
      }
      service::QueryResult stored;
      if (reading.ok) {
        const service::Parameter values[] = {reading.crashFrame, reading.backtrace, id};
        stored = database_.Run("UPDATE uploads SET crash_frame = $1, backtrace = $2 WHERE id = $3", values);
      } else {
        // Setting backtrace alone is enough to take the dump off the waiting list.
        const service::Parameter values[] = {std::string(kUnreadableDumpPrefix) + reading.reason, id};
        stored = database_.Run("UPDATE uploads SET backtrace = $1 WHERE id = $2", values);
        service::LogLine("WARNING", "dump reader: dump " + std::to_string(id) + ": " + kUnreadableDumpPrefix +
                                        service::Escaped(reading.reason));
      }
      if (!stored.ok) {
        service::LogLine("ERROR", "dump reader: what lldb read of dump " + std::to_string(id) +
                                      " could not be stored: " + stored.error);
        return read;
      }
      ++read;
    }
  }
}

void DumpReaderThread::Run() {
  for (;;) {
    ReadWaitingDumps();
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is tested before sleeping, so a Wake or a stop that came during the round
    // above is not lost.
    wake_.wait_for(lock, pollInterval_, [this] { return stopping_ || woken_; });
    if (stopping_) return;
    // Cleared under the lock and before the next round: several calls of Wake merge into one
    // round, and one that comes during that round brings another.
    woken_ = false;
  }
}

}  // namespace dashboard
