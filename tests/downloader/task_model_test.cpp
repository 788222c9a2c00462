#include "downloader/task_model.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "com/com_ptr.h"
#include "downloader/download_logger.h"
#include "log/file_logger.h"
#include "support/scratch_folder.h"

namespace {

using downloader::HRESULT;

// A bare TaskLock with its protocol exposed, recording what the lock does.
class Guarded : public downloader::TaskLock<Guarded, HRESULT> {
 public:
  using TaskLock::Close;
  using TaskLock::IsClosed;
  using TaskLock::Leave;
  using TaskLock::Open;
  using TaskLock::TryEnter;

  void StoreResult(HRESULT hr) {
    result = hr;
    stores.fetch_add(1);
  }
  void OnClosed() {
    holdersAtClose = holders.load();
    closedRuns.fetch_add(1);
  }

  HRESULT result = 0;
  std::atomic<int> stores{0};
  std::atomic<int> closedRuns{0};
  std::atomic<int> holders{0};  // maintained by the race test's holders
  int holdersAtClose = -1;
};

TEST(TaskLockTest, ClosesOnceWithTheFirstResultWhenNoHolderRemains) {
  struct Case {
    const char* name;
    void (*run)(Guarded&);
    int closedRuns;
    HRESULT result;
  };
  const Case cases[] = {
      {"close before open does nothing",
       [](Guarded& g) {
         g.Close(com::E_ABORT);
         g.Open();
       },
       0, 0},
      {"close without a holder runs OnClosed at once",
       [](Guarded& g) {
         g.Open();
         g.Leave();
         g.Close(com::E_ABORT);
       },
       1, com::E_ABORT},
      {"close under a holder waits for its Leave",
       [](Guarded& g) {
         g.Open();
         g.Close(com::E_ABORT);
         EXPECT_EQ(g.closedRuns.load(), 0);
         g.Leave();
       },
       1, com::E_ABORT},
      {"the first result wins",
       [](Guarded& g) {
         g.Open();
         g.Leave();
         g.Close(com::E_FAIL);
         g.Close(com::E_ABORT);
       },
       1, com::E_FAIL},
      {"a holder that closes keeps its count: no OnClosed",
       [](Guarded& g) {
         g.Open();
         g.Leave();
         ASSERT_TRUE(g.TryEnter());
         g.Close(com::S_OK);
       },
       0, com::S_OK},
      {"TryEnter fails once closed",
       [](Guarded& g) {
         g.Open();
         g.Leave();
         g.Close(com::E_FAIL);
         EXPECT_FALSE(g.TryEnter());
       },
       1, com::E_FAIL},
      {"a second holder's Leave is not the last",
       [](Guarded& g) {
         g.Open();
         ASSERT_TRUE(g.TryEnter());
         g.Close(com::E_ABORT);
         g.Leave();
         EXPECT_EQ(g.closedRuns.load(), 0);
         g.Leave();
       },
       1, com::E_ABORT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Guarded g;
    c.run(g);
    EXPECT_EQ(g.closedRuns.load(), c.closedRuns);
    EXPECT_EQ(g.result, c.result);
    EXPECT_LE(g.stores.load(), 1);
  }
}

// Holders come and go on several threads while others close with their own
// results: OnClosed runs exactly once, after the last holder left, and the
// stored result is the one first stored.
TEST(TaskLockTest, RacingHoldersAndClosersAgree) {
  for (int round = 0; round < 50; ++round) {
    Guarded g;
    g.Open();
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
      threads.emplace_back([&] {
        while (!go.load()) {
        }
        for (int n = 0; n < 200; ++n) {
          if (!g.TryEnter()) break;
          g.holders.fetch_add(1);
          g.holders.fetch_sub(1);
          g.Leave();
        }
      });
    }
    for (int i = 0; i < 3; ++i) {
      threads.emplace_back([&, i] {
        while (!go.load()) {
        }
        g.Close(com::MakeHresult(0x80000100u + static_cast<unsigned>(i)));
      });
    }
    go.store(true);
    g.Leave();  // the starting thread hands over
    for (auto& t : threads) t.join();
    ASSERT_EQ(g.closedRuns.load(), 1);
    EXPECT_EQ(g.holdersAtClose, 0);
    EXPECT_EQ(g.stores.load(), 1);
    EXPECT_GE(static_cast<std::uint32_t>(g.result), 0x80000100u);
    EXPECT_LE(static_cast<std::uint32_t>(g.result), 0x80000102u);
    EXPECT_TRUE(g.IsClosed());
  }
}

class Tracked : public downloader::IObject {
 public:
  explicit Tracked(int* destroyed) : destroyed(destroyed) {}

 protected:
  ~Tracked() { ++*destroyed; }

 private:
  int* destroyed;
};

TEST(ObjectTest, DestroyedByTheLastReleaseOnly) {
  int destroyed = 0;
  auto* object = downloader::details::Object<Tracked>::Create(&destroyed);
  ASSERT_NE(object, nullptr);
  {
    com::ComPtr<Tracked> second(object);
    object->Release();  // the creator's reference
    EXPECT_EQ(destroyed, 0);
  }
  EXPECT_EQ(destroyed, 1);
}

TEST(BufferTest, SetSizeKeepsContentsOnlyForTheSameSize) {
  downloader::Buffer buffer;
  ASSERT_TRUE(buffer.SetSize(4));
  std::memcpy(buffer.data(), "abcd", 4);
  ASSERT_TRUE(buffer.SetSize(4));
  EXPECT_EQ(std::memcmp(buffer.data(), "abcd", 4), 0);
  ASSERT_TRUE(buffer.SetSize(5));
  EXPECT_EQ(buffer.size(), 5u);
  ASSERT_TRUE(buffer.SetSize(0));
  EXPECT_EQ(buffer.data(), nullptr);
  EXPECT_EQ(buffer.size(), 0u);
}

TEST(DownloadLoggerTest, CutsMessagesToTheirFirst1023Units) {
  struct Case {
    const char* name;
    std::string message;
    std::string expected;
  };
  const std::string a1023(1023, 'a');
  std::string e1023;
  for (int i = 0; i < 1023; ++i) e1023 += "\xC3\xA9";  // U+00E9: one unit, two bytes
  const std::string clef = "\xF0\x9D\x84\x9E";       // U+1D11E: a surrogate pair
  const Case cases[] = {
      {"short text stays", "hello", "hello"},
      {"1023 units stay", a1023, a1023},
      {"1024 units lose the last", a1023 + "b", a1023},
      {"two-byte characters count once", e1023 + "\xC3\xA9", e1023},
      {"a pair that would straddle the limit goes whole", std::string(1022, 'a') + clef, std::string(1022, 'a')},
      {"a pair that fits stays", std::string(1021, 'a') + clef + "z", std::string(1021, 'a') + clef},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(debug::CutToLogLimit(c.message), c.expected);
  }
}

TEST(DownloadLoggerTest, WritesTraceLinesWithTheOperationName) {
  testing_support::ScratchFolder temp;
  testing_support::ScopedEnv tmpdir("TMPDIR", temp.path().c_str());
  logging::FileLogger fileLogger;
  auto* logger = downloader::details::Object<debug::DownloadLogger>::Create(&fileLogger);
  logger->Log("HttpTask::Connect", "InternetConnectW failed: %u.", 12029u);
  logger->Log("HttpTask::Start", "%s", std::string(1500, 'x').c_str());
  logger->Release();
  const std::string log = testing_support::ReadTextFile(fileLogger.logPath());
  EXPECT_NE(log.find(" TRACE] HttpTask::Connect> InternetConnectW failed: 12029.\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("HttpTask::Start> " + std::string(1023, 'x') + "\r\n"), std::string::npos);

  // Without a file logger nothing happens.
  auto* silent = downloader::details::Object<debug::DownloadLogger>::Create(nullptr);
  silent->Log("HttpTask::Start", "ignored");
  silent->Release();
}

}  // namespace
