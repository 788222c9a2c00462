// The hashing of a download's blocks as they arrive, over a real file written
// piece by piece as the file task would write it.
#include "downloader/arrival_hasher.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "com/com_ptr.h"
#include "downloader/sha1.h"
#include "support/random_bytes.h"
#include "support/scratch_folder.h"
#include "sys/unique_fd.h"

namespace {

using downloader::Digest;
using namespace std::chrono_literals;

constexpr std::int64_t kMiB = 1 << 20;
constexpr std::int64_t kTotal = 6 * kMiB + 300;  // seven blocks, the last one of 300 bytes
constexpr std::uint32_t kFirstBlock = 2;

class ArrivalHasherTest : public ::testing::Test {
 protected:
  ArrivalHasherTest()
      : package_(testing_support::RandomBytes(kTotal, 5)),
        file_(open((folder_ / "package").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    // Sized as the download sizes it; blocks 0 and 1 already hold their bytes.
    EXPECT_EQ(ftruncate(file_.Get(), kTotal), 0);
    Write(0, kFirstBlock * kMiB);
  }

  void Write(std::int64_t from, std::int64_t to) {
    ASSERT_EQ(pwrite(file_.Get(), package_.data() + from, to - from, from), to - from);
  }
  Digest DigestOfBlock(std::uint32_t block) const {
    Digest digest{};
    const std::int64_t at = block * kMiB;
    downloader::Sha1Digest(std::span(reinterpret_cast<const std::uint8_t*>(package_.data() + at),
                                     static_cast<std::size_t>(std::min(kMiB, kTotal - at))),
                           digest);
    return digest;
  }
  // The lanes run on the pool: waits for the block's digest to be known.
  static bool Known(downloader::ArrivalHasher& hasher, std::uint32_t block, Digest& digest) {
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!hasher.Lookup(block, digest)) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  testing_support::ScratchFolder folder_;
  const std::string package_;
  sys::UniqueFd file_;
};

TEST_F(ArrivalHasherTest, KnowsABlockOnceItsLastByteIsWrittenAndNoneBeforeTheDownload) {
  auto hasher = com::ComPtr<downloader::ArrivalHasher>::Adopt(
      downloader::ArrivalHasher::Create(file_.Get(), kTotal, kFirstBlock));
  ASSERT_TRUE(hasher);
  // Blocks 2 and 3 and half of block 4.
  Write(kFirstBlock * kMiB, 4 * kMiB + kMiB / 2);
  hasher->Arrived(4 * kMiB + kMiB / 2);
  Digest digest{};
  for (std::uint32_t block : {2u, 3u}) {
    SCOPED_TRACE(block);
    ASSERT_TRUE(Known(*hasher, block, digest));
    EXPECT_EQ(digest, DigestOfBlock(block));
  }
  for (std::uint32_t block : {0u, 1u, 4u, 6u, 7u}) EXPECT_FALSE(hasher->Lookup(block, digest)) << block;

  // The rest, in two writes: the short last block is whole only at the end.
  Write(4 * kMiB + kMiB / 2, kTotal - 100);
  hasher->Arrived(kTotal - 100);
  ASSERT_TRUE(Known(*hasher, 5, digest));
  EXPECT_FALSE(hasher->Lookup(6, digest));
  Write(kTotal - 100, kTotal);
  hasher->Arrived(kTotal);
  for (std::uint32_t block = kFirstBlock; block < 7; ++block) {
    SCOPED_TRACE(block);
    ASSERT_TRUE(Known(*hasher, block, digest));
    EXPECT_EQ(digest, DigestOfBlock(block));
  }
  EXPECT_FALSE(hasher->Lookup(0, digest));
  hasher->Stop();
  EXPECT_TRUE(hasher->Lookup(6, digest));  // what is known stays known
}

TEST_F(ArrivalHasherTest, HashesNothingThatArrivesAfterStop) {
  auto hasher = com::ComPtr<downloader::ArrivalHasher>::Adopt(
      downloader::ArrivalHasher::Create(file_.Get(), kTotal, kFirstBlock));
  ASSERT_TRUE(hasher);
  Write(kFirstBlock * kMiB, 3 * kMiB);
  hasher->Arrived(3 * kMiB);
  Digest digest{};
  ASSERT_TRUE(Known(*hasher, 2, digest));
  hasher->Stop();
  Write(3 * kMiB, kTotal);
  hasher->Arrived(kTotal);
  std::this_thread::sleep_for(50ms);  // room for a lane that should not have been started
  for (std::uint32_t block = 3; block < 7; ++block) EXPECT_FALSE(hasher->Lookup(block, digest)) << block;
}

}  // namespace
