#include "downloader/hash_task.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <random>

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

class HashRecorder : public downloader::IHashCallback, public Completion<HashResult> {
 public:
  void OnHash(const std::uint8_t digest[20]) override {
    Digest copy;
    std::memcpy(copy.data(), digest, 20);
    {
      std::lock_guard lock(mutex_);
      digests.push_back(copy);
    }
    if (cancelOnFirst && task != nullptr) task->Cancel();
  }
  void OnComplete(HashResult result) override { Complete(result); }
  std::vector<Digest> digests;
  bool cancelOnFirst = false;
  downloader::ITask* task = nullptr;

 protected:
  ~HashRecorder() = default;
};

std::string RandomBytes(std::size_t n) { return testing_support::RandomBytes(n, 42); }

Digest Sha1Of(const std::string& bytes) {
  Digest digest{};
  downloader::Sha1Digest(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), digest);
  return digest;
}

struct HashRun {
  std::vector<Digest> digests;
  HashResult result;
};

HashRun Hash(int fd, bool cancelOnFirst = false) {
  auto recorder = engine_testing::Make<HashRecorder>();
  recorder->cancelOnFirst = cancelOnFirst;
  auto task = com::ComPtr<downloader::ITask>::Adopt(downloader::CreateHashTask(fd, recorder.Get()));
  recorder->task = task.Get();
  task->Start();
  task->Start();  // a second Start does nothing
  EXPECT_TRUE(recorder->WaitFor());
  EXPECT_EQ(recorder->completions(), 1);
  return {recorder->digests, recorder->result()};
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
