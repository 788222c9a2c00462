// The product's download as a build with a publisher key runs it, against
// stubserver on loopback: the statement must name the edition's product
// code, the file name of the page's URL and no version older than the one
// the key store records; a refused statement reaches the page as 1 (tried
// again as every 1 is) without the package ever being asked for.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "downloader/package_fixture.h"
#include "downloader/publisher_key.h"
#include "downloader/publisher_signer.h"
#include "installer/installer_workers_fixture.h"
#include "product/installed_version.h"
#include "product/product_object.h"
#include "support/stub_server_process.h"
#include "sys/key_store.h"

namespace product_tests {
namespace {

using namespace std::chrono_literals;
using engine_testing::kMiB;
using engine_testing::MetaFileOf;
using engine_testing::OpensslSha256;
using engine_testing::PublisherSigner;
using engine_testing::StatementText;
using testing_support::ReadTextFile;
using testing_support::ScopedEnv;
using testing_support::WriteTextFile;

constexpr com::DISPID kDownloadId = 3;
constexpr com::DISPID kInstallId = 5;

class ProductStatementTest : public testing_support::ScriptWorkersTest<ProductObject, kDownloadId, kInstallId> {
 protected:
  ProductStatementTest()
      : cache_("XDG_CACHE_HOME", (scratch_ / "cache").c_str()),
        keys_("STUB_KEY_STORE_DIR", (scratch_ / "keys").c_str()) {}

  // A served package with its meta file and the publisher's statement of
  // version; returns the package's bytes.
  // named: the package the statement names (the served one by default).
  std::string Publish(const std::string& name, const std::string& version, const std::string& named = {}) {
    std::filesystem::create_directories(served_);
    const std::string package = testing_support::RandomBytes(kMiB + 99, 5);
    const std::string meta = MetaFileOf(package);
    WriteTextFile(served_ + "/" + name, package);
    WriteTextFile(served_ + "/" + name + ".meta", meta);
    WriteTextFile(served_ + "/" + name + ".meta.sig",
                  publisher_.SignStatement({STUB_PRODUCT_CODE, name, version, OpensslSha256(meta),
                                            OpensslSha256(named.empty() ? package : named),
                                            "2099-01-01T00:00:00Z"}));
    return package;
  }
  std::size_t Requests(const std::string& target) {
    std::size_t count = 0;
    for (const auto& request : server_.Get().ServedRequests()) count += request.target == target;
    return count;
  }

  ScopedEnv cache_;
  ScopedEnv keys_;
  const PublisherSigner publisher_{STUB_TEST_PUBLISHER_PEM};
  std::string served_ = scratch_ / "served";
  testing_support::StubServerOnDemand server_{served_};
};

TEST_F(ProductStatementTest, TheStatementMustNameThisEditionThisFileAndNoOlderVersion) {
  ASSERT_EQ(downloader::BuildPublisherKey()->bytes, publisher_.key().bytes) << "the program carries the tests' key";
  ASSERT_FALSE(External().IsPro());
  const sys::KeyStore store(scratch_ / "keys");
  ASSERT_TRUE(store.SetValue(product::InstalledProductKey(STUB_PRODUCT_CODE), product::kVersionValueName, "3.2.1045").ok());

  Publish("older.bin", "3.2.999");
  ASSERT_EQ(Download(server_.Get().Url("/older.bin")), com::S_OK);
  auto call = WaitForCallback(120s);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->code, 1);
  // Refused once, and not tried again: no pause, one request of the statement.
  EXPECT_EQ(LogLines("TransferDownloadError HRESULT: 80073d06").size(), 1u);
  EXPECT_EQ(LogLines("The package statement is for a version older than the installed 3.2.1045: the package is "
                     "refused.")
                .size(),
            1u)
      << LogText();
  EXPECT_EQ(LogLines("ERROR] Download: the publisher's statement refuses the package; it is not tried again").size(),
            1u);
  EXPECT_TRUE(External().Pauses().empty());
  EXPECT_EQ(context_->GetProperty("failureReason"), "refused");
  EXPECT_EQ(Requests("/older.bin.meta.sig"), 1u);
  EXPECT_EQ(Requests("/older.bin"), 0u);
  EXPECT_FALSE(std::filesystem::exists(External().EditionFolder() + "older.bin"));

  // The installed version itself, for this edition and this file: let in.
  calls_.clear();
  const std::string package = Publish("current.bin", "3.2.1045");
  ASSERT_EQ(Download(server_.Get().Url("/current.bin")), com::S_OK);
  call = WaitForCallback();
  ASSERT_TRUE(call);
  EXPECT_EQ(call->code, 0) << LogText();
  EXPECT_TRUE(ReadTextFile(External().EditionFolder() + "current.bin") == package);
  EXPECT_EQ(LogLines("The package statement verifies: current.bin version 3.2.1045 of " STUB_PRODUCT_CODE ".").size(),
            1u);
  EXPECT_TRUE(External().PackageSha256()) << "the digest the root side checks its copy against";
  EXPECT_EQ(context_->GetProperty("failureReason"), "") << "a success leaves no reason behind";
}

// The engine checks the blocks against a meta file the statement names; a
// package whose whole SHA-256 is not the statement's (a file changed after
// the blocks were checked, or a statement for another package) is refused
// before the root side could be asked to set it up.
TEST_F(ProductStatementTest, APackageThatIsNotTheOneTheStatementNamesIsRefused) {
  Publish("mismatch.bin", "3.2.1045", "another package's bytes");
  ASSERT_EQ(Download(server_.Get().Url("/mismatch.bin")), com::S_OK);
  const auto call = WaitForCallback(120s);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->code, 1) << LogText();
  EXPECT_EQ(LogLines("ERROR] Download: the package " + External().EditionFolder() +
                     "mismatch.bin is not the one the publisher's statement names; it is refused")
                .size(),
            1u)
      << LogText();
  EXPECT_FALSE(External().PackageSha256());
  EXPECT_EQ(context_->GetProperty("failureReason"), "refused");
}

}  // namespace
}  // namespace product_tests
