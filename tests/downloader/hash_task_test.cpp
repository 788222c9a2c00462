#include "downloader/hash_task.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>

#include "com/com_ptr.h"
#include "downloader/download_meta.h"
#include "downloader/sha1.h"
#include "engine_recorders.h"
#include "support/random_bytes.h"
#include "support/scratch_folder.h"
#include "sys/unique_fd.h"

namespace {

using downloader::Digest;
using downloader::HashResult;
using engine_testing::Completion;

// Also counts the calls that broke the callback's rules: an OnHash while
// another one ran (the lanes must hand digests on one at a time), or after
// OnComplete.
class HashRecorder : public downloader::IHashCallback, public Completion<HashResult> {
 public:
  void OnHash(const std::uint8_t digest[20]) override {
    if (inOnHash.fetch_add(1) != 0) ++overlapping;
    if (completions() != 0) ++late;
    Digest copy;
    std::memcpy(copy.data(), digest, 20);
    std::size_t count = 0;
    {
      std::lock_guard lock(mutex_);
      digests.push_back(copy);
      count = digests.size();
    }
    if (cancelOnFirst && task != nullptr) task->Cancel();
    if (cancelAfter != 0 && count == cancelAfter) task->Cancel();
    if (slow) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    inOnHash.fetch_sub(1);
  }
  void OnComplete(HashResult result) override {
    if (inOnHash.load() != 0) ++late;
    Complete(result);
  }
  std::vector<Digest> Digests() {
    std::lock_guard lock(mutex_);
    return digests;
  }
  std::vector<Digest> digests;
  bool cancelOnFirst = false;
  std::size_t cancelAfter = 0;  // cancels from the OnHash of that many blocks; 0: never
  bool slow = false;            // lets the lanes run ahead of the callback
  downloader::ITask* task = nullptr;
  std::atomic<int> inOnHash{0};
  std::atomic<int> overlapping{0};
  std::atomic<int> late{0};

 protected:
  ~HashRecorder() = default;
};

std::string RandomBytes(std::size_t n) { return testing_support::RandomBytes(n, 42); }

Digest Sha1Of(const std::string& bytes) {
  Digest digest{};
  downloader::Sha1Digest(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), digest);
  return digest;
}

std::vector<Digest> BlockDigests(const std::string& bytes, std::size_t fromBlock = 0) {
  std::vector<Digest> digests;
  for (std::size_t at = fromBlock << 20; at < bytes.size(); at += 1 << 20)
    digests.push_back(Sha1Of(bytes.substr(at, 1 << 20)));
  return digests;
}

struct HashRun {
  std::vector<Digest> digests;
  HashResult result;
};

HashRun Hash(int fd, bool cancelOnFirst = false, std::size_t cancelAfter = 0, bool slow = false) {
  auto recorder = engine_testing::Make<HashRecorder>();
  recorder->cancelOnFirst = cancelOnFirst;
  recorder->cancelAfter = cancelAfter;
  recorder->slow = slow;
  auto task = com::ComPtr<downloader::ITask>::Adopt(downloader::CreateHashTask(fd, recorder.Get()));
  recorder->task = task.Get();
  task->Start();
  task->Start();  // a second Start does nothing
  EXPECT_TRUE(recorder->WaitFor());
  EXPECT_EQ(recorder->completions(), 1);
  EXPECT_EQ(recorder->overlapping.load(), 0);
  EXPECT_EQ(recorder->late.load(), 0);
  return {recorder->digests, recorder->result()};
}

// More blocks than eight lanes may hold ready ahead of the callback (16
// each), so that they wait for it and reuse their places.
constexpr std::size_t kManyBlocks = 8 * 16 + 13;

// kManyBlocks blocks and a short one, each block different: one block of
// random bytes with the block's number written over its start.
std::string ManyBlocks() {
  const std::string block = RandomBytes(1 << 20);
  std::string bytes;
  bytes.reserve((kManyBlocks << 20) + 4321);
  for (std::uint32_t k = 0; k < kManyBlocks; ++k) {
    bytes += block;
    std::memcpy(bytes.data() + (static_cast<std::size_t>(k) << 20), &k, sizeof k);
  }
  return bytes + block.substr(0, 4321);
}

TEST(HashTaskTest, ReportsOneDigestPerBlockInFileOrder) {
  testing_support::ScratchFolder folder;
  struct Case {
    const char* name;
    std::size_t length;
  };
  for (const Case& c : {Case{"empty file", 0}, Case{"2,500,000 bytes", 2500000}, Case{"one exact block", 1 << 20}}) {
    SCOPED_TRACE(c.name);
    const std::string bytes = RandomBytes(c.length);
    testing_support::WriteTextFile(folder / "package", bytes);
    sys::UniqueFd fd(open((folder / "package").c_str(), O_RDONLY | O_CLOEXEC));
    const HashRun run = Hash(fd.Get());
    EXPECT_EQ(run.result, HashResult::Complete);
    std::vector<Digest> expected;
    for (std::size_t at = 0; at < bytes.size(); at += 1 << 20) expected.push_back(Sha1Of(bytes.substr(at, 1 << 20)));
    EXPECT_EQ(run.digests, expected);
  }
}

// The many-block file, open for reading, and its blocks' digests.
class ManyBlocksHashTest : public ::testing::Test {
 protected:
  ManyBlocksHashTest() : bytes(ManyBlocks()) {
    testing_support::WriteTextFile(folder / "package", bytes);
    fd = sys::UniqueFd(open((folder / "package").c_str(), O_RDONLY | O_CLOEXEC));
    all = BlockDigests(bytes);
  }
  testing_support::ScratchFolder folder;
  const std::string bytes;
  sys::UniqueFd fd;
  std::vector<Digest> all;
};

// The lanes read by position: the descriptor's own position is where the
// run starts and stays there. The callback takes its time, so that the lanes
// wait for it with every place for a digest taken.
TEST_F(ManyBlocksHashTest, ManyBlocksFromAnyBlockComeInFileOrderOnAnUnmovedDescriptor) {
  for (const std::size_t fromBlock : {std::size_t{0}, std::size_t{3}, kManyBlocks}) {
    SCOPED_TRACE(fromBlock);
    const off_t start = static_cast<off_t>(fromBlock) << 20;
    ASSERT_EQ(lseek(fd.Get(), start, SEEK_SET), start);
    const HashRun run = Hash(fd.Get(), false, 0, true);
    EXPECT_EQ(run.result, HashResult::Complete);
    EXPECT_EQ(run.digests, BlockDigests(bytes, fromBlock));
    EXPECT_EQ(lseek(fd.Get(), 0, SEEK_CUR), start);
  }
}

// A cancel from OnHash stops every lane: the blocks other lanes had ready
// are not handed on, whatever block it comes at.
TEST_F(ManyBlocksHashTest, NoDigestFollowsACancelFromOnHash) {
  for (const std::size_t blocks : {std::size_t{1}, std::size_t{2}, std::size_t{90}, kManyBlocks, kManyBlocks + 1}) {
    SCOPED_TRACE(blocks);
    ASSERT_EQ(lseek(fd.Get(), 0, SEEK_SET), 0);
    const HashRun run = Hash(fd.Get(), false, blocks);
    EXPECT_EQ(run.result, HashResult::Cancelled);
    EXPECT_EQ(run.digests, std::vector<Digest>(all.begin(), all.begin() + static_cast<long>(blocks)));
  }
}

// A cancel from another thread at staggered moments: one completion, after
// which nothing is called, and what was handed on is the file's first blocks
// in order; Complete only with every block.
TEST_F(ManyBlocksHashTest, ACancelFromAnotherThreadEndsEveryLaneWithOneCompletion) {
  int cancelled = 0;
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(lseek(fd.Get(), 0, SEEK_SET), 0);
    auto recorder = engine_testing::Make<HashRecorder>();
    auto task = com::ComPtr<downloader::ITask>::Adopt(downloader::CreateHashTask(fd.Get(), recorder.Get()));
    task->Start();
    std::this_thread::sleep_for(std::chrono::microseconds(round * round * 20));
    task->Cancel();
    ASSERT_TRUE(recorder->WaitFor());
    task->Cancel();  // after completion: no effect
    task.Reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));  // room for a stray lane to call
    EXPECT_EQ(recorder->completions(), 1);
    EXPECT_EQ(recorder->overlapping.load(), 0);
    EXPECT_EQ(recorder->late.load(), 0);
    const HashResult result = recorder->result();
    const std::vector<Digest> got = recorder->Digests();
    ASSERT_LE(got.size(), all.size());
    EXPECT_EQ(got, std::vector<Digest>(all.begin(), all.begin() + static_cast<long>(got.size())));
    if (result == HashResult::Complete) {
      EXPECT_EQ(got.size(), all.size());
    } else {
      EXPECT_EQ(result, HashResult::Cancelled);
      ++cancelled;
    }
  }
  EXPECT_GT(cancelled, 0);  // the early cancels come before the last block
}

TEST(HashTaskTest, StopsAfterACancelFromOnHashAndFailsOnAnUnreadableFile) {
  testing_support::ScratchFolder folder;
  testing_support::WriteTextFile(folder / "package", RandomBytes(2500000));
  sys::UniqueFd fd(open((folder / "package").c_str(), O_RDONLY | O_CLOEXEC));
  const HashRun cancelled = Hash(fd.Get(), true);
  EXPECT_EQ(cancelled.result, HashResult::Cancelled);
  EXPECT_EQ(cancelled.digests.size(), 1u);

  sys::UniqueFd writeOnly(open((folder / "package").c_str(), O_WRONLY | O_CLOEXEC));
  const HashRun failed = Hash(writeOnly.Get());
  EXPECT_EQ(failed.result, HashResult::Failed);
  EXPECT_TRUE(failed.digests.empty());
}

}  // namespace
