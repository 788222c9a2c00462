// The batching writer on a real SQLite file: statements from many threads at
// once all end up committed, each sender told only when its own is, and one
// statement that fails takes none of its batch's others with it.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "service/ingest_writer.h"
#include "service/schema_migration.h"
#include "service/sqlite_database.h"
#include "support/scratch_folder.h"

namespace {

using service::Parameter;
using service::Statement;

Statement Refusal(const std::string& reason) {
  return {"INSERT INTO refusals(endpoint, reason, count) VALUES ($1, $2, 1)", {std::string("/test"), reason}};
}

TEST(IngestWriter, CommitsEveryThreadsStatementsAndRefusesOnlyTheOneThatFails) {
  testing_support::ScratchFolder folder;
  std::string error;
  auto database = service::SqliteDatabase::Open(folder / "reports.db", error);
  ASSERT_TRUE(database) << error;
  ASSERT_FALSE(service::MigrateSchema(*database));
  constexpr int kThreads = 8, kEach = 100;
  std::atomic<int> committed{0}, failed{0};
  {
    service::IngestWriter writer(*database, 64);
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
      senders.emplace_back([&, t] {
        // All queued before any is waited for, so that batches fill up and
        // the failing one shares its batch with others.
        std::vector<std::future<bool>> answers;
        for (int k = 0; k < kEach; ++k) {
          // Thread 3's 50th is the key of thread 3's 49th again: it fails.
          const int n = (t == 3 && k == 50) ? 49 : k;
          answers.push_back(writer.Submit(Refusal(std::to_string(t) + "-" + std::to_string(n))));
        }
        for (auto& answer : answers) (answer.get() ? committed : failed)++;
      });
    }
    for (std::thread& sender : senders) sender.join();
    // Queued and not waited for: committed before the writer ends.
    writer.Submit(Refusal("last"));
  }
  EXPECT_EQ(committed.load(), kThreads * kEach - 1);
  EXPECT_EQ(failed.load(), 1);
  const service::QueryResult count = database->Run("SELECT count(*) FROM refusals", {});
  ASSERT_TRUE(count.ok) << count.error;
  EXPECT_EQ(count.rows[0][0], std::to_string(kThreads * kEach - 1 + 1));
}

}  // namespace
