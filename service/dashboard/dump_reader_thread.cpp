#include "dump_reader_thread.h"

#include <cstdio>

namespace dashboard {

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
  for (;;) {
    // A few at a time, oldest first, so that a stop waits for one dump at most.
    const service::Parameter none[] = {std::int64_t{8}};
    const service::QueryResult waiting = database_.Run(
        "SELECT id FROM uploads WHERE kind = 'minidump' AND crash_frame IS NULL AND backtrace IS NULL "
        "ORDER BY id LIMIT $1",
        none);
    if (!waiting.ok) {
      std::fprintf(stderr, "dump reader: the dumps waiting could not be listed: %s\n", waiting.error.c_str());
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
      const service::QueryResult body = database_.Run("SELECT body FROM uploads WHERE id = $1", which);
      if (!body.ok || body.rows.empty()) {
        std::fprintf(stderr, "dump reader: dump %lld could not be fetched: %s\n", static_cast<long long>(id),
                     body.error.c_str());
        return read;
      }
      const DumpReading reading = ReadDump(body.rows[0][0].value_or(std::string()), settings_);
      service::QueryResult stored;
      if (reading.ok) {
        const service::Parameter values[] = {reading.crashFrame, reading.backtrace, id};
        stored = database_.Run("UPDATE uploads SET crash_frame = $1, backtrace = $2 WHERE id = $3", values);
      } else {
        const service::Parameter values[] = {std::string(kUnreadableDumpPrefix) + reading.reason, id};
        stored = database_.Run("UPDATE uploads SET backtrace = $1 WHERE id = $2", values);
        std::fprintf(stderr, "dump reader: dump %lld: %s%s\n", static_cast<long long>(id), kUnreadableDumpPrefix,
                     reading.reason.c_str());
      }
      if (!stored.ok) {
        std::fprintf(stderr, "dump reader: what lldb read of dump %lld could not be stored: %s\n",
                     static_cast<long long>(id), stored.error.c_str());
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
    wake_.wait_for(lock, pollInterval_, [this] { return stopping_ || woken_; });
    if (stopping_) return;
    woken_ = false;
  }
}

}  // namespace dashboard
