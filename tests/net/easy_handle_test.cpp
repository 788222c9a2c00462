// The easy handle's owner and libcurl's process-wide set-up, raced from many
// threads at once as the engine, the binding and the token exchange may.
#include "net/easy_handle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "net/curl_global.h"
#include "support/random_bytes.h"
#include "support/scratch_folder.h"
#include "support/stub_server_process.h"
#include "transfer_test_support.h"

namespace net {
namespace {

using testing_support::RandomBytes;
using testing_support::ScratchFolder;
using testing_support::StubServerOptions;
using testing_support::StubServerProcess;
using testing_support::WriteTextFile;

// This program's first use of libcurl: every thread starts at the same time,
// makes its first handle and runs a transfer on it.
TEST(CurlGlobalReady, TheFirstHandlesOfManyThreadsAtOnceAllWork) {
  ScratchFolder root;
  const std::string package = RandomBytes(2000, 22);
  WriteTextFile(root / "pkg.bin", package);
  StubServerOptions options;
  options.root = root.path();
  StubServerProcess server(options);
  const std::string url = server.Url("/pkg.bin");

  constexpr int kThreads = 16;
  std::atomic<int> waiting{kThreads};
  std::atomic<int> fetched{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      --waiting;
      while (waiting.load() > 0) std::this_thread::yield();
      // Half of them take the multi users' way in first.
      if (i % 2 == 0 && !CurlGlobalReady()) return;
      const FetchOutcome outcome = Fetch(url);
      if (outcome.code == CURLE_OK && outcome.body == package) ++fetched;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(fetched.load(), kThreads);
  EXPECT_EQ(server.ServedRequests().size(), static_cast<std::size_t>(kThreads));
}

// An owner moved from owns nothing, so the handle is cleaned up once, by its
// last owner (AddressSanitizer reports a second cleanup or a lost handle).
TEST(EasyHandle, MovesLeaveOneOwner) {
  EasyHandle first = EasyHandle::Create();
  ASSERT_TRUE(first);
  CURL* const raw = first.Get();
  EasyHandle second(std::move(first));
  EXPECT_FALSE(first);
  EXPECT_EQ(second.Get(), raw);

  EasyHandle third = EasyHandle::Create();
  ASSERT_TRUE(third);
  third = std::move(second);  // third's own handle is cleaned up here
  EXPECT_FALSE(second);
  EXPECT_EQ(third.Get(), raw);
  third = std::move(third);
  EXPECT_EQ(third.Get(), raw);

  third.Reset();
  EXPECT_FALSE(third);
}

}  // namespace
}  // namespace net
