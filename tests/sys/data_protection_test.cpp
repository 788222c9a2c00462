/*
 * Seals plain bytes into a blob with ProtectData and checks when UnprotectData opens it again:
 * only with the same entropy string and the same machine identity, which is read from files. The
 * fixture writes its own identity file into a scratch folder, so the results do not hang on the
 * host. Failures are told apart by errno code: EBADMSG for a blob that does not open, ENOENT or
 * ENODATA when no identity can be had.
 */
#include "sys/data_protection.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/scratch_folder.h"

namespace sys {
namespace {

namespace fs = std::filesystem;

constexpr char kEntropy[] = "Dlm0x7E";

// SetUp must set root_ before its first WriteFile call, which builds the path from it.
class DataProtectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = scratch_.path();
    source_.machineIdFiles = {WriteFile("machine-id", "3d1219c7c4c5404aaa1f6d2a48adfda4\n")};
  }

  // The stream is a temporary that closes at the end of its statement, so the content is written
  // out before the path is returned. A second call with the same name replaces the content.
  std::string WriteFile(const std::string& name, const std::string& content) {
    const std::string path = (root_ / name).string();
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  DataProtectionKeySource SourceOf(const std::string& name, const std::string& content) {
    DataProtectionKeySource source;
    source.machineIdFiles = {WriteFile(name, content)};
    return source;
  }

  static Bytes BytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

  testing_support::ScratchFolder scratch_;
  fs::path root_;
  DataProtectionKeySource source_;
};

TEST_F(DataProtectionTest, RoundTripsAndLaysOutNonceCipherTextTag) {
  for (const std::string& text : {std::string("P-001A2B3C-4D5E-001A-2B3C-4D5E001A2B3C"), std::string(1, '\0'),
                                  std::string(5000, 'x'), std::string()}) {
    const Bytes plain = BytesOf(text);
    const auto blob = ProtectData(plain, kEntropy, source_);
    ASSERT_TRUE(blob.ok()) << text.size();
    // 12 bytes of nonce and 16 of tag: the 38-character identifier gives 66 bytes, and empty text
    // still gives 28.
    EXPECT_EQ(blob.value().size(), 12 + plain.size() + 16);
    const auto back = UnprotectData(blob.value(), kEntropy, source_);
    ASSERT_TRUE(back.ok()) << text.size();
    EXPECT_EQ(back.value(), plain);
  }
}

TEST_F(DataProtectionTest, SamePlainTextGivesDifferentBlobsThatBothOpen) {
  const Bytes plain = BytesOf("same text");
  const auto first = ProtectData(plain, kEntropy, source_);
  const auto second = ProtectData(plain, kEntropy, source_);
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_NE(first.value(), second.value());
  // A failed open would turn into empty bytes here, which differ from the plain text and fail the
  // check.
  EXPECT_EQ(UnprotectData(second.value(), kEntropy, source_).value_or(Bytes()), plain);
}

TEST_F(DataProtectionTest, OnlyTheSameMachineAndEntropyOpenABlob) {
  const auto blob = ProtectData(BytesOf("identifier"), kEntropy, source_);
  ASSERT_TRUE(blob.ok());

  EXPECT_EQ(UnprotectData(blob.value(), "Dlm0x7F", source_).error(), EBADMSG) << "other entropy";
  EXPECT_EQ(UnprotectData(blob.value(), "", source_).error(), EBADMSG) << "no entropy";
  EXPECT_EQ(UnprotectData(blob.value(), kEntropy, SourceOf("other", "0123456789abcdef0123456789abcdef\n")).error(),
            EBADMSG)
      << "other machine";
}

TEST_F(DataProtectionTest, AnyAlteredByteIsRejected) {
  const auto blob = ProtectData(BytesOf("P-001A2B3C-4D5E-001A-2B3C-4D5E001A2B3C"), kEntropy, source_);
  ASSERT_TRUE(blob.ok());
  // Every position: nonce, cipher text and tag alike.
  for (std::size_t i = 0; i < blob.value().size(); ++i) {
    Bytes tampered = blob.value();
    // With 38 characters of text, bytes 0 to 11 are the nonce, 12 to 49 the cipher text and 50 to
    // 65 the tag. Flipping the lowest bit is sure to change the byte.
    tampered[i] ^= 0x01;
    EXPECT_EQ(UnprotectData(tampered, kEntropy, source_).error(), EBADMSG) << "byte " << i;
  }
}

// 27 bytes fall one short of the least size, 12 + 16, while 28 reach it and must fail on the tag.
// The real blob has 38 bytes, so its cut forms, at 37, are still long enough and a length check
// alone would not catch them.
TEST_F(DataProtectionTest, MalformedBlobsAreRejected) {
  const auto blob = ProtectData(BytesOf("identifier"), kEntropy, source_);
  ASSERT_TRUE(blob.ok());
  const struct {
    const char* name;
    Bytes blob;
  } kCases[] = {
      {"empty", Bytes()},
      {"shorter than nonce and tag", Bytes(27, 0)},
      {"nonce and tag of nothing, but forged", Bytes(28, 0)},
      {"last byte cut", Bytes(blob.value().begin(), blob.value().end() - 1)},
      {"first byte cut", Bytes(blob.value().begin() + 1, blob.value().end())},
      {"byte appended",
       [&] {
         Bytes longer = blob.value();
         longer.push_back(0);
         return longer;
       }()},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(UnprotectData(c.blob, kEntropy, source_).error(), EBADMSG) << c.name;
  }
}

TEST_F(DataProtectionTest, NoMachineIdentityMeansNoProtection) {
  const Bytes plain = BytesOf("identifier");
  const auto blob = ProtectData(plain, kEntropy, source_);
  ASSERT_TRUE(blob.ok());

  DataProtectionKeySource missing;
  missing.machineIdFiles = {(root_ / "absent").string()};
  EXPECT_EQ(ProtectData(plain, kEntropy, missing).error(), ENOENT);
  // The blob itself is good, so the missing identity must be reported and not EBADMSG.
  EXPECT_EQ(UnprotectData(blob.value(), kEntropy, missing).error(), ENOENT);

  // This file exists but has no line left after trimming, hence ENODATA and not ENOENT.
  const DataProtectionKeySource blank = SourceOf("blank", "\n  \n\t\n");
  EXPECT_EQ(ProtectData(plain, kEntropy, blank).error(), ENODATA);

  DataProtectionKeySource none;
  none.machineIdFiles.clear();
  EXPECT_EQ(ProtectData(plain, kEntropy, none).error(), ENOENT);
}

// The blob is tied to the identity `abc`, so a case opens only if its files yield exactly that. In
// the case with blank lines first, the empty line and the line of one space are passed over and
// `abc` is taken before `zzz` is reached.
TEST_F(DataProtectionTest, IdentityIsTheFirstNonEmptyTrimmedLineOfTheFirstFileHavingOne) {
  const Bytes plain = BytesOf("identifier");
  const auto blob = ProtectData(plain, kEntropy, SourceOf("plain", "abc\n"));
  ASSERT_TRUE(blob.ok());

  const struct {
    const char* name;
    std::vector<std::string> contents;  // one file each, tried in order
    bool opens;
  } kCases[] = {
      {"surrounding blanks and CRLF", {"  abc \r\n"}, true},
      {"no final newline", {"abc"}, true},
      {"blank lines first", {"\n \nabc\nzzz\n"}, true},
      {"later lines do not count", {"abc\nzzz\n"}, true},
      {"empty first file skipped", {"", "abc\n"}, true},
      {"missing first file skipped", {"<missing>", "abc\n"}, true},
      {"first file with a line wins", {"zzz\n", "abc\n"}, false},
      {"inner blank kept", {"a bc\n"}, false},
  };
  for (const auto& c : kCases) {
    DataProtectionKeySource source;
    source.machineIdFiles.clear();
    for (std::size_t i = 0; i < c.contents.size(); ++i) {
      const std::string name = std::string("case-") + std::to_string(i);
      // `<missing>` becomes a path that is never written. The names case-0 and case-1 are reused,
      // each case overwriting the files it needs.
      source.machineIdFiles.push_back(c.contents[i] == "<missing>" ? (root_ / "nowhere").string()
                                                                   : WriteFile(name, c.contents[i]));
    }
    EXPECT_EQ(UnprotectData(blob.value(), kEntropy, source).ok(), c.opens) << c.name;
  }
}

}  // namespace
}  // namespace sys
