// The publisher's statement as outside text: the form taken exactly or not
// at all, what VerifyPackageStatement lets in and why it refuses, and the
// versions and times it compares.
#include "downloader/package_statement.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "downloader/dotted_version.h"
#include "downloader/statement_verification.h"
#include "downloader/utc_time_text.h"
#include "publisher_signer.h"

namespace {

using downloader::ExpectedPackage;
using downloader::StatementRefusal;
using engine_testing::OpensslSha256;
using engine_testing::PublisherSigner;
using engine_testing::StatementText;

// Checks the statement code against text that a separate signer writes and signs, so the parser,
// the verifier and the formatter are not measured by their own output. Fields, Expected and Verify
// supply defaults that are let in, and a refused case spoils the one point its refusal names. The
// meta file is compared in a second step, on the statement that verification returned. The last
// two tests need no key and call the version and time helpers directly.
constexpr char kProduct[] = "{B82595A4-F27E-4B48-BD75-5242C88F2C5D}";
// 2027-06-30T00:00:00Z
constexpr std::int64_t kExpiry = 1814313600;

// googletest builds a new fixture for each test, so each one signs with its own new key pair.
class PackageStatementTest : public ::testing::Test {
 protected:
  // The initializer is positional and must follow the order of StatementText. The digests are
  // those of the literal words meta and package; the meta file test relies on this when it passes
  // the word meta as the file's bytes.
  StatementText Fields() const {
    return {kProduct,
            "OstrelPro-64.zip",
            "3.2.1045",
            OpensslSha256("meta"),
            OpensslSha256("package"),
            "2027-06-30T00:00:00Z"};
  }
  // The time is an argument, so no result depends on the clock. The default is the last second at
  // which the statement still holds.
  downloader::StatementVerdict Verify(const std::string& text, const ExpectedPackage& expected,
                                      std::int64_t now = kExpiry - 1) const {
    return downloader::VerifyPackageStatement(publisher_.key(), text, expected, now);
  }
  // The default installed version equals the one in Fields, so the default case also shows that
  // the same version is let in again.
  static ExpectedPackage Expected(std::string installed = "3.2.1045") {
    return {kProduct, "OstrelPro-64.zip", std::move(installed)};
  }

  PublisherSigner publisher_;
};

TEST_F(PackageStatementTest, ASignedStatementReadsBackAsItsFieldsAndWritesTheSameBytes) {
  const std::string text = publisher_.SignStatement(Fields());
  const auto parsed = downloader::ParsePackageStatement(text);
  ASSERT_TRUE(parsed) << text;
  EXPECT_EQ(parsed->fields.productCode, kProduct);
  EXPECT_EQ(parsed->fields.fileName, "OstrelPro-64.zip");
  EXPECT_EQ(parsed->fields.version, "3.2.1045");
  EXPECT_EQ(downloader::FormatHex(parsed->fields.metaSha256), OpensslSha256("meta"));
  EXPECT_EQ(downloader::FormatHex(parsed->fields.packageSha256), OpensslSha256("package"));
  EXPECT_EQ(parsed->fields.expires, kExpiry);
  // The signed part is the seven lines before the signature, line feeds included. StatementLines
  // builds them without the engine's formatter, so a mistake shared by parser and formatter would
  // still show.
  EXPECT_EQ(parsed->signedLines, engine_testing::StatementLines(Fields()));
  EXPECT_EQ(downloader::FormatStatementLines(parsed->fields), engine_testing::StatementLines(Fields()));
  EXPECT_EQ(downloader::AppendStatementSignature(parsed->signedLines, parsed->signature), text);
}

// The text is changed after signing, so a change to the signed lines also makes the signature
// wrong. Expecting kNotAStatement and not kBadSignature pins that the form is judged before the
// signature.
TEST_F(PackageStatementTest, AnythingButTheFormExactlyIsNoStatement) {
  struct Case {
    const char* name;
    std::function<void(std::string&)> change;  // of a signed statement's text
  };
  auto replace = [](std::string from, std::string to) {
    // The strings are captured by value because the lambda outlives this call. Only the first
    // occurrence is replaced. If from is not in the text, find gives npos and replace throws, so a
    // case cannot run on unchanged text.
    return [from, to](std::string& text) { text.replace(text.find(from), from.size(), to); };
  };
  const Case cases[] = {
      {"CR LF line ends",
       [](std::string& t) {
         // After the insertion the line feed sits at at + 1, so the search goes on from at + 2;
         // from at + 1 it would find the same line feed for ever.
         for (std::size_t at = t.find('\n'); at != std::string::npos; at = t.find('\n', at + 2)) t.insert(at, "\r");
       }},
      {"a byte after the signature's line", [](std::string& t) { t += "\n"; }},
      {"no line feed after the signature", [](std::string& t) { t.pop_back(); }},
      {"another format number", replace("package-statement: 1", "package-statement: 2")},
      {"two blanks after a key", replace("product: ", "product:  ")},
      {"a key in capitals", replace("file: ", "File: ")},
      {"two fields swapped", replace("product: " + std::string(kProduct) + "\nfile: OstrelPro-64.zip",
                                     "file: OstrelPro-64.zip\nproduct: " + std::string(kProduct))},
      {"an extra line", replace("version: ", "channel: beta\nversion: ")},
      {"a missing line", replace("version: 3.2.1045\n", "")},
      {"a blank in the file name", replace("OstrelPro-64.zip", "Ostrel Pro-64.zip")},
      {"a folder in the file name", replace("OstrelPro-64.zip", "en/OstrelPro-64.zip")},
      {"the parent folder as file name", replace("OstrelPro-64.zip", "..")},
      {"an empty product", replace(kProduct, "")},
      {"a letter in the version", replace("3.2.1045", "3.2.1045b")},
      {"an empty number in the version", replace("3.2.1045", "3..1045")},
      {"a version number of ten digits", replace("3.2.1045", "3.2.1234567890")},
      {"upper-case hex", replace(OpensslSha256("meta").substr(0, 2), "AB")},
      {"a digest one digit short", replace(OpensslSha256("package"), OpensslSha256("package").substr(1))},
      {"a day that does not exist", replace("2027-06-30T", "2027-02-29T")},
      {"hour 24", replace("T00:00:00Z", "T24:00:00Z")},
      {"a time zone other than Z", replace("T00:00:00Z", "T00:00:00+00:00")},
      {"a date without a time", replace("2027-06-30T00:00:00Z", "2027-06-30")},
      {"a signature one digit short", [](std::string& t) { t.erase(t.size() - 2, 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = publisher_.SignStatement(Fields());
    c.change(text);
    EXPECT_FALSE(downloader::ParsePackageStatement(text)) << text;
    const auto verdict = Verify(text, Expected());
    // std::get throws on the wrong alternative, so the test stops here first with a plain failure.
    ASSERT_TRUE(std::holds_alternative<StatementRefusal>(verdict));
    EXPECT_EQ(std::get<StatementRefusal>(verdict), StatementRefusal::kNotAStatement);
  }
}

TEST_F(PackageStatementTest, VerificationLetsInOnlyTheRunsOwnPackageUntilItsExpiry) {
  // Has its own key pair, so its statement is well formed and equal in every field, and only the
  // signature can give it away.
  const PublisherSigner stranger;
  const std::string text = publisher_.SignStatement(Fields());
  struct Case {
    const char* name;
    std::string text;
    ExpectedPackage expected;
    std::int64_t now;
    std::optional<StatementRefusal> refusal;  // none: let in
  };
  // The expiry is exclusive: kExpiry - 1 is let in, kExpiry is not. Against the statement's
  // 3.2.1045, an installed 3.2.999 is older because 1045 is above 999, though as text it would
  // sort after. An installed 3.2.1045.1 is newer because the missing fourth number counts as 0. A
  // time of 0 lies far before the expiry, so those cases cannot fail on it.
  const Case cases[] = {
      {"the run's own, a second before expiry", text, Expected(), kExpiry - 1, std::nullopt},
      {"nothing installed", text, Expected(""), kExpiry - 1, std::nullopt},
      {"an older version installed", text, Expected("3.2.999"), kExpiry - 1, std::nullopt},
      // Numbers, not text: 3.10 is above 3.9.
      {"a newer version installed", text, Expected("3.10"), kExpiry - 1, StatementRefusal::kOlderVersion},
      {"the installed version with a number more", text, Expected("3.2.1045.1"), kExpiry - 1,
       StatementRefusal::kOlderVersion},
      {"an installed version that is no dotted version", text, Expected("3.2 beta"), kExpiry - 1,
       StatementRefusal::kInstalledVersionUnreadable},
      {"at the expiry", text, Expected(), kExpiry, StatementRefusal::kExpired},
      {"another product",
       text,
       {"{0146233C-7BB8-4549-937C-B8A0D5AD1D28}", "OstrelPro-64.zip", ""},
       0,
       StatementRefusal::kOtherProduct},
      {"another file name", text, {kProduct, "OstrelPro-32.zip", ""}, 0, StatementRefusal::kOtherFile},
      {"another case of the file name", text, {kProduct, "ostrelpro-64.zip", ""}, 0, StatementRefusal::kOtherFile},
      {"signed by another key", stranger.SignStatement(Fields()), Expected(), 0, StatementRefusal::kBadSignature},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto verdict = Verify(c.text, c.expected, c.now);
    if (c.refusal) {
      ASSERT_TRUE(std::holds_alternative<StatementRefusal>(verdict));
      EXPECT_EQ(std::get<StatementRefusal>(verdict), *c.refusal);
    } else {
      ASSERT_TRUE(std::holds_alternative<downloader::PackageStatement>(verdict));
      EXPECT_EQ(downloader::FormatHex(std::get<downloader::PackageStatement>(verdict).packageSha256),
                OpensslSha256("package"));
    }
  }
}

TEST_F(PackageStatementTest, TheMetaFileMustBeTheOneTheStatementNames) {
  const auto verdict = Verify(publisher_.SignStatement(Fields()), Expected());
  ASSERT_TRUE(std::holds_alternative<downloader::PackageStatement>(verdict));
  const auto& statement = std::get<downloader::PackageStatement>(verdict);
  const std::string meta = "meta", other = "metb";
  // An empty result means the meta file matches; a value is the reason for refusal.
  EXPECT_FALSE(downloader::CheckStatementMeta(
      statement, std::span(reinterpret_cast<const std::uint8_t*>(meta.data()), meta.size())));
  EXPECT_EQ(downloader::CheckStatementMeta(
                statement, std::span(reinterpret_cast<const std::uint8_t*>(other.data()), other.size())),
            StatementRefusal::kOtherMeta);
}

TEST(DottedVersion, ComparesNumberByNumberAndRefusesAnythingElse) {
  struct Order {
    const char* left;
    const char* right;
    std::strong_ordering order;
  };
  const Order orders[] = {
      {"3.10", "3.9", std::strong_ordering::greater}, {"3.2", "3.2.0", std::strong_ordering::equal},
      {"3.02", "3.2", std::strong_ordering::equal},   {"10", "9.99", std::strong_ordering::greater},
      {"1", "1.0.0.1", std::strong_ordering::less},   {"0", "0.0", std::strong_ordering::equal},
  };
  for (const Order& o : orders) {
    SCOPED_TRACE(std::string(o.left) + " vs " + o.right);
    const auto left = downloader::ParseDottedVersion(o.left), right = downloader::ParseDottedVersion(o.right);
    ASSERT_TRUE(left && right);
    EXPECT_EQ(downloader::CompareVersions(*left, *right), o.order);
  }
  std::string seventeen = "1";
  // Sixteen more numbers after the first make seventeen, one above the limit.
  for (int i = 0; i < 16; ++i) seventeen += ".1";
  for (const std::string text : {"", ".", "3.", ".3", "3..2", "+3", "3 ", " 3", "-1", "3,2", "1234567890"}) {
    EXPECT_FALSE(downloader::ParseDottedVersion(text)) << text;
  }
  EXPECT_FALSE(downloader::ParseDottedVersion(seventeen));
  // Dropping the leading "1." leaves sixteen numbers, the most that is taken.
  EXPECT_TRUE(downloader::ParseDottedVersion(seventeen.substr(2)));
}

TEST(UtcTimeText, ReadsTheCalendarWithoutTheTimeZone) {
  // In 2000 and later this zone is fourteen hours ahead of UTC, so a reading in local time would
  // be off by 50400 seconds. The object is named so that it lives until the test ends.
  testing_support::ScopedEnv zone("TZ", "Pacific/Kiritimati");
  struct Case {
    const char* text;
    std::int64_t seconds;
  };
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"2000-02-29T12:34:56Z", 951827696},
      {"2027-06-30T00:00:00Z", kExpiry},
      {"9999-12-31T23:59:59Z", 253402300799},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Both directions are checked: 2000-02-29T12:34:56Z is midnight at 951782400 plus 45296
    // seconds, and that sum must format back to the same text.
    EXPECT_EQ(downloader::ParseUtcTime(c.text), c.seconds);
    EXPECT_EQ(downloader::FormatUtcTime(c.seconds), c.text);
  }
  // 2100 is divisible by 100 but not by 400, so it has no 29 February, unlike 2000 above. Second
  // 60 is refused too, so a leap second cannot be written.
  for (const char* text :
       {"1969-12-31T23:59:59Z", "2100-02-29T00:00:00Z", "2000-13-01T00:00:00Z", "2000-01-01T00:00:60Z",
        "2000-01-01t00:00:00z", "2000-01-01T00:00:00Z ", "2000-1-01T00:00:00Z"}) {
    EXPECT_FALSE(downloader::ParseUtcTime(text)) << text;
  }
  // The range ends where the text form does: -1 would fall in 1969, which the parser refuses, and
  // 253402300800 would need the five-digit year 10000.
  EXPECT_FALSE(downloader::FormatUtcTime(-1));
  EXPECT_FALSE(downloader::FormatUtcTime(253402300800));
}

}  // namespace
