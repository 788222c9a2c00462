// The root side's own check of the publisher's statement, with a key of the
// test's own (statements signed through the openssl command, not by the
// engine): only a statement that verifies for the request's product, file
// and installed version at root's time, and names the digest the copy was
// checked against, lets the package in; a build without a key needs none.
#include "rootside/root_statement_check.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "downloader/publisher_signer.h"

namespace rootside {
namespace {

using engine_testing::PublisherSigner;
using engine_testing::StatementText;

constexpr char kProduct[] = "{B82595A4-F27E-4B48-BD75-5242C88F2C5D}";
constexpr char kPackageDigest[] = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
constexpr char kOtherDigest[] = "60303ae22b998861bce3b28f33eec1be758a213c86c93c076dbe9f558c11c752";
// 2027-06-30T00:00:00Z.
constexpr std::int64_t kExpiry = 1814313600;

StatementText CurrentStatement() {
  return {kProduct, "OstrelPro-64.zip", "3.2.1045", std::string(64, 'a'), kPackageDigest, "2027-06-30T00:00:00Z"};
}

RootSetupRequest Request(const std::string& statement) {
  RootSetupRequest request;
  request.packagePath = "/home/user/.cache/OstrelPro3/OstrelPro-64.zip";
  request.packageSha256 = *ParseSha256(kPackageDigest);
  request.statement.assign(statement.begin(), statement.end());
  request.productCode = kProduct;
  request.installedVersion = "3.2.1000";
  return request;
}

TEST(StatementRefusalAsRoot, OnlyTheStatementForThisPackageLetsItIn) {
  const PublisherSigner publisher;
  const PublisherSigner stranger;
  struct Case {
    const char* name;
    std::function<void(StatementText&)> statement;
    std::function<void(RootSetupRequest&)> request;
    std::int64_t now;
    const char* refusal;  // a part of the line; nullptr: let in
  };
  const auto none = [](auto&) {};
  const Case cases[] = {
      {"the current statement", none, none, kExpiry - 1, nullptr},
      {"the installed version itself", none, [](RootSetupRequest& r) { r.installedVersion = "3.2.1045"; },
       kExpiry - 1, nullptr},
      {"no statement", none, [](RootSetupRequest& r) { r.statement.clear(); }, kExpiry - 1,
       "no publisher's statement came with the package"},
      {"another product", [](StatementText& s) { s.product = "{00000000-0000-0000-0000-000000000000}"; }, none,
       kExpiry - 1, "another product"},
      {"another file", none, [](RootSetupRequest& r) { r.packagePath = "/home/user/.cache/OstrelPro3/Other.zip"; },
       kExpiry - 1, "another file"},
      {"expired by root's clock", none, none, kExpiry, "expired"},
      {"older than the installed version", none, [](RootSetupRequest& r) { r.installedVersion = "3.3"; },
       kExpiry - 1, "older than the installed"},
      {"another package's digest", [](StatementText& s) { s.packageSha256 = kOtherDigest; }, none, kExpiry - 1,
       "names another package than the verified one"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StatementText text = CurrentStatement();
    c.statement(text);
    RootSetupRequest request = Request(publisher.SignStatement(text));
    c.request(request);
    const auto refusal = StatementRefusalAsRoot(publisher.key(), request, c.now);
    if (!c.refusal) {
      EXPECT_FALSE(refusal) << *refusal;
    } else {
      ASSERT_TRUE(refusal);
      EXPECT_NE(refusal->find(c.refusal), std::string::npos) << *refusal;
    }
  }
  // Another key's statement, and none at all in a build without a key.
  const auto foreign = StatementRefusalAsRoot(stranger.key(), Request(publisher.SignStatement(CurrentStatement())),
                                              kExpiry - 1);
  ASSERT_TRUE(foreign);
  EXPECT_NE(foreign->find("does not verify"), std::string::npos) << *foreign;
  EXPECT_FALSE(StatementRefusalAsRoot(std::nullopt, Request(""), kExpiry - 1));
}

TEST(RootSetupRequest, AStatementTravelsWithItsProductAndInstalledVersion) {
  RootSetupRequest request = Request("statement");
  const auto back = ParseRootSetupArguments(FormatRootSetupArguments(request));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->statement, request.statement);
  EXPECT_EQ(back->productCode, kProduct);
  EXPECT_EQ(back->installedVersion, "3.2.1000");
  // A statement without the product it is for, or a product without a
  // statement, is no request of the user side's.
  std::vector<std::string> arguments = FormatRootSetupArguments(request);
  std::erase_if(arguments, [](const std::string& a) { return a.starts_with("--product="); });
  EXPECT_FALSE(ParseRootSetupArguments(arguments));
  request.statement.clear();
  arguments = FormatRootSetupArguments(request);
  arguments.insert(arguments.begin() + 1, std::string("--product=") + kProduct);
  EXPECT_FALSE(ParseRootSetupArguments(arguments));
}

}  // namespace
}  // namespace rootside
