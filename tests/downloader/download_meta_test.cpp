/*
 * These tests pin down the meta file layout: an 8-byte total followed by one 20-byte SHA-1 digest
 * for each block of 1048576 bytes. Inputs are built with the serializer or by hand and parsed
 * back, and the hash function is checked separately against a known digest.
 */
#include "downloader/download_meta.h"

#include <gtest/gtest.h>

#include <cstring>

#include "downloader/sha1.h"

namespace {

using downloader::DownloadMetaSimple;

// Serializes a total without digests, then pads with 0x5A to the requested length, so that length
// and total can disagree.
std::vector<std::uint8_t> MetaBytes(std::int64_t total, std::size_t digestBytes) {
  DownloadMetaSimple meta{total, {}};
  auto bytes = downloader::SerializeDownloadMeta(meta);
  bytes.resize(8 + digestBytes, 0x5A);
  return bytes;
}

TEST(DownloadMetaTest, AcceptsExactlyTheLengthItsTotalNeeds) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool accepted;
    std::size_t count;
  };
  // 2,500,000 bytes span three blocks, so only 8 + 3 * 20 = 68 bytes are accepted. The extreme
  // totals come with no digests and must be refused without the block arithmetic going wrong.
  const Case cases[] = {
      {"7 bytes", std::vector<std::uint8_t>(7, 0), false, 0},
      {"total 0 in 8 bytes", MetaBytes(0, 0), true, 0},
      {"one full block", MetaBytes(1048576, 20), true, 1},
      {"one byte into the second block", MetaBytes(1048577, 40), true, 2},
      {"2,500,000 bytes", MetaBytes(2500000, 60), true, 3},
      {"one byte too long", MetaBytes(2500000, 61), false, 0},
      {"one byte too short", MetaBytes(2500000, 59), false, 0},
      {"2^26 blocks", MetaBytes(std::int64_t{1} << 46, 0), false, 0},
      {"a negative total whose count is 0", MetaBytes(-5, 0), true, 0},
      {"the most negative total", MetaBytes(INT64_MIN, 0), false, 0},
      {"the largest total", MetaBytes(INT64_MAX, 0), false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadMetaSimple meta;
    EXPECT_EQ(downloader::CreateDownloadMetaSimple(c.bytes, &meta), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(meta.digests.size(), c.count);
    }
  }
  // The bytes are valid here, so the null output pointer is the sole reason to refuse.
  EXPECT_FALSE(downloader::CreateDownloadMetaSimple(MetaBytes(0, 0), nullptr));
}

TEST(DownloadMetaTest, ReadsTotalLittleEndianAndDigestsInBlockOrder) {
  // 0x2625A0 is 2500000, stored lowest byte first.
  std::vector<std::uint8_t> bytes = {0xa0, 0x25, 0x26, 0x00, 0x00, 0x00, 0x00, 0x00};
  for (int block = 0; block < 3; ++block) bytes.insert(bytes.end(), 20, static_cast<std::uint8_t>(block + 1));
  DownloadMetaSimple meta;
  ASSERT_TRUE(downloader::CreateDownloadMetaSimple(bytes, &meta));
  EXPECT_EQ(meta.total, 2500000);
  ASSERT_EQ(meta.digests.size(), 3u);
  // Byte 19 ends its digest, so reading even one byte too far along would show the next block's
  // value.
  for (int block = 0; block < 3; ++block) EXPECT_EQ(meta.digests[block][19], block + 1);
  EXPECT_EQ(downloader::SerializeDownloadMeta(meta), bytes);
}

TEST(Sha1Test, GivesTheStandardDigest) {
  const std::string text = "abc";
  downloader::Digest digest{};
  ASSERT_TRUE(downloader::Sha1Digest(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), digest));
  const std::uint8_t expected[20] = {0xa9, 0x99, 0x3e, 0x36, 0x47, 0x06, 0x81, 0x6a, 0xba, 0x3e,
                                     0x25, 0x71, 0x78, 0x50, 0xc2, 0x6c, 0x9c, 0xd0, 0xd8, 0x9d};
  EXPECT_EQ(std::memcmp(digest.data(), expected, 20), 0);
}

}  // namespace
