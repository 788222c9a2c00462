#include "installer/worker_set.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

namespace installer {
namespace {

using namespace std::chrono_literals;

// JoinAll is what keeps a worker from outliving the object it uses: it
// returns only when every body has ended, also bodies still sleeping.
TEST(WorkerSetTest, JoinAllWaitsForEveryWorkerAndAStopCutsTheirSleepsShort) {
  WorkerSet workers;
  std::atomic<int> ended{0};
  std::atomic<int> stoppedEarly{0};
  std::promise<void> sleeping[3];
  for (auto& started : sleeping) {
    ASSERT_TRUE(workers.Start([&, started = &started] {
      started->set_value();
      if (!workers.SleepUnlessStopped(60s)) ++stoppedEarly;
      ++ended;
    }));
  }
  for (auto& started : sleeping) started.get_future().wait();
  const auto before = std::chrono::steady_clock::now();
  workers.RequestStop();
  workers.JoinAll();
  EXPECT_EQ(ended.load(), 3);
  EXPECT_EQ(stoppedEarly.load(), 3);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 30s);
  EXPECT_TRUE(workers.StopRequested());
  // After a stop nothing new starts, and a sleep no longer waits.
  EXPECT_FALSE(workers.Start([&] { ++ended; }));
  EXPECT_FALSE(workers.SleepUnlessStopped(60s));
  workers.JoinAll();
  EXPECT_EQ(ended.load(), 3);
}

TEST(WorkerSetTest, ASleepWithoutAStopLastsItsDurationAndManyWorkersRunInTurn) {
  WorkerSet workers;
  const auto before = std::chrono::steady_clock::now();
  EXPECT_TRUE(workers.SleepUnlessStopped(50ms));
  EXPECT_GE(std::chrono::steady_clock::now() - before, 50ms);
  // Many short workers in a row, each joined (at the next Start or at
  // JoinAll) without a stop.
  std::atomic<int> ran{0};
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(workers.Start([&] { ++ran; }));
  workers.JoinAll();
  EXPECT_EQ(ran.load(), 200);
}

}  // namespace
}  // namespace installer
