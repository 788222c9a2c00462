// The package server that the README tells product makers to run: nginx
// with tools/nginx/package-server.conf exactly as shipped, its placeholders
// filled in, serving a package and the .meta file `stubtool meta` made for
// it. `stubtool fetch` (the installer's engine) downloads it whole, resumes
// an interrupted or damaged copy with one range request from a block
// boundary that nginx answers with 206, and a package replaced on the
// server is fetched as the new one, never completed from the old part; the
// server's answers to If-Range (200 for a validator that no longer matches)
// are what keeps any client that sends one from mixing the two.
#include <gtest/gtest.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/nginx_process.h"
#include "support/random_bytes.h"
#include "support/run_command.h"
#include "support/scratch_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace testing_support;

constexpr std::int64_t kBlock = 1024 * 1024;
// Six blocks, the last one short.
constexpr std::size_t kPackageSize = 5 * kBlock + 1000;
constexpr char kPackageName[] = "OstrelPro-64.zip";

// One line of the access log as the configuration writes it.
struct LoggedRequest {
  std::string request;  // "GET /path HTTP/1.1"
  std::string range;    // "-" when the request had none
  std::string ifRange;
  int status = 0;
  std::int64_t bodyBytes = 0;
};

// nginx writes a '"' in a header's value as \x22, and any other byte it
// escapes the same way.
std::string UnescapeLogValue(const std::string& text) {
  std::string plain;
  for (std::size_t k = 0; k < text.size(); ++k) {
    if (text.compare(k, 2, "\\x") == 0 && k + 3 < text.size()) {
      plain.push_back(static_cast<char>(std::stoi(text.substr(k + 2, 2), nullptr, 16)));
      k += 3;
    } else {
      plain.push_back(text[k]);
    }
  }
  return plain;
}

std::vector<std::string> SplitOn(const std::string& text, char separator) {
  std::vector<std::string> parts(1);
  for (char c : text) {
    if (c == separator)
      parts.emplace_back();
    else
      parts.back().push_back(c);
  }
  return parts;
}

std::string HeaderValue(const std::string& head, const std::string& name) {
  for (std::string line : SplitOn(head, '\n')) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > name.size() + 2 && strncasecmp(line.c_str(), (name + ": ").c_str(), name.size() + 2) == 0)
      return line.substr(name.size() + 2);
  }
  return {};
}

class PackageServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The workers of an nginx started as root run as nobody, as they would
    // on the maker's server: the files they serve must be readable by all.
    chmod(scratch_.path().c_str(), 0755);
    fs::create_directories(www_);
    fs::create_directories(state_);
    std::string config = ReadTextFile(PACKAGE_SERVER_CONF);
    ASSERT_FALSE(config.empty()) << PACKAGE_SERVER_CONF;
    ReplaceAll(config, "@ROOT@", www_);
    ReplaceAll(config, "@LISTEN@", "127.0.0.1:" + std::to_string(port_));
    ReplaceAll(config, "@STATE@", state_);
    ASSERT_EQ(config.find('@'), std::string::npos) << "a placeholder the test does not know:\n" << config;
    WriteTextFile(state_ + "/nginx.conf", config);
    // The file is meant for a daemon as well; the test keeps nginx as its
    // child.
    nginx_ = std::make_unique<NginxProcess>(state_, state_ + "/nginx.conf", state_ + "/error.log",
                                            std::vector<int>{port_}, "daemon off;");
  }

  // Puts `bytes` on the server as the package, renamed into place with the
  // given modification time, and writes its .meta beside it.
  void Publish(const std::string& bytes, time_t modified) {
    const std::string part = www_ + "/." + kPackageName + ".part";
    WriteTextFile(part, bytes);
    const timeval times[2] = {{modified, 0}, {modified, 0}};
    ASSERT_EQ(utimes(part.c_str(), times), 0);
    fs::rename(part, packagePath());
    const CommandResult meta = RunCommand(std::string(STUBTOOL_PATH) + " meta '" + packagePath() + "'");
    ASSERT_EQ(meta.exitCode, 0) << meta.output;
  }

  std::string packagePath() const { return www_ + "/" + kPackageName; }
  std::string Url(const std::string& name) const { return "http://127.0.0.1:" + std::to_string(port_) + "/" + name; }

  CommandResult Fetch(const std::string& localPath) const {
    return RunCommand(std::string(STUBTOOL_PATH) + " fetch '" + Url(kPackageName) + "' '" + localPath + "'");
  }

  // The requests logged since the last call.
  std::vector<LoggedRequest> NewRequests() {
    const std::string log = ReadTextFile(state_ + "/access.log");
    std::vector<LoggedRequest> requests;
    for (const std::string& line : SplitOn(log.substr(logRead_), '\n')) {
      if (line.empty()) continue;
      const auto fields = SplitOn(line, '\t');
      if (fields.size() < 5) {
        ADD_FAILURE() << "not a line of the configured format: " << line;
        continue;
      }
      requests.push_back(
          {fields[0], fields[1], UnescapeLogValue(fields[2]), std::stoi(fields[3]), std::stoll(fields[4])});
    }
    logRead_ = log.size();
    return requests;
  }

  // The package's ETag and Last-Modified as the server gives them now.
  std::pair<std::string, std::string> Validators() const {
    const CommandResult head = RunCommand("curl -sfI '" + Url(kPackageName) + "'");
    EXPECT_EQ(head.exitCode, 0) << head.output;
    return {HeaderValue(head.output, "ETag"), HeaderValue(head.output, "Last-Modified")};
  }

  ScratchFolder scratch_;
  const std::string www_ = scratch_ / "www";
  const std::string state_ = scratch_ / "state";
  const std::string local_ = scratch_ / kPackageName;
  const int port_ = FreeLoopbackPort();
  std::unique_ptr<NginxProcess> nginx_;
  std::size_t logRead_ = 0;
};

std::string PackageRequest() { return std::string("GET /") + kPackageName + " HTTP/1.1"; }
std::string MetaRequest() { return std::string("GET /") + kPackageName + ".meta HTTP/1.1"; }

std::string RangeFrom(std::int64_t offset) {
  return "bytes=" + std::to_string(offset) + "-" + std::to_string(kPackageSize - 1);
}

// What a fetch must have asked for: the meta file whole, then the package
// from `from` (a block boundary) to its end as one range that nginx
// answered with 206; no package request at all when `from` is -1.
void ExpectFetchRequests(const std::vector<LoggedRequest>& requests, std::int64_t from) {
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].request, MetaRequest());
  EXPECT_EQ(requests[0].range, "-");
  EXPECT_EQ(requests[0].status, 200);
  if (from < 0) {
    EXPECT_EQ(requests.size(), 1u);
    return;
  }
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(from % kBlock, 0);
  EXPECT_EQ(requests[1].request, PackageRequest());
  EXPECT_EQ(requests[1].range, RangeFrom(from));
  EXPECT_EQ(requests[1].status, 206);
  EXPECT_EQ(requests[1].bodyBytes, static_cast<std::int64_t>(kPackageSize) - from);
}

TEST_F(PackageServerTest, AnInterruptedOrDamagedCopyResumesFromItsFirstBadBlockWithOne206) {
  const std::string package = RandomBytes(kPackageSize, 11);
  ASSERT_NO_FATAL_FAILURE(Publish(package, 1700000000));
  NewRequests();

  auto damagedAt = [&package](std::size_t offset) {
    std::string copy = package;
    copy[offset] = static_cast<char>(~copy[offset]);
    return copy;
  };
  const struct {
    const char* name;
    bool localFileExists;
    std::string local;
    std::int64_t expectedFrom;  // -1: nothing to fetch
  } kCases[] = {
      {"no local file", false, "", 0},
      {"the first two and a half blocks", true, package.substr(0, 2 * kBlock + kBlock / 2), 2 * kBlock},
      {"one byte of the fourth block damaged", true, damagedAt(3 * kBlock + 77), 3 * kBlock},
      {"the short last block damaged", true, damagedAt(kPackageSize - 1), 5 * kBlock},
      {"the whole package", true, package, -1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::remove(local_);
    if (c.localFileExists) WriteTextFile(local_, c.local);
    const CommandResult fetch = Fetch(local_);
    EXPECT_EQ(fetch.exitCode, 0) << fetch.output;
    EXPECT_TRUE(ReadTextFile(local_) == package) << "the local file is not the package";
    ExpectFetchRequests(NewRequests(), c.expectedFrom);
  }
}

TEST_F(PackageServerTest, APackageReplacedOnTheServerIsNotCompletedFromTheOldPart) {
  const std::string oldPackage = RandomBytes(kPackageSize, 21);
  ASSERT_NO_FATAL_FAILURE(Publish(oldPackage, 1700000000));
  const auto [oldEtag, oldModified] = Validators();
  // The new package shares its first two blocks with the old one.
  const std::string newPackage = oldPackage.substr(0, 2 * kBlock) + RandomBytes(kPackageSize - 2 * kBlock, 22);
  ASSERT_NO_FATAL_FAILURE(Publish(newPackage, 1700000100));
  const auto [newEtag, newModified] = Validators();
  ASSERT_FALSE(oldEtag.empty());
  ASSERT_NE(oldEtag, newEtag);
  ASSERT_NE(oldModified, newModified);
  NewRequests();

  // A download of the old package broken off after three and a half blocks.
  WriteTextFile(local_, oldPackage.substr(0, 3 * kBlock + kBlock / 2));
  const CommandResult fetch = Fetch(local_);
  EXPECT_EQ(fetch.exitCode, 0) << fetch.output;
  EXPECT_TRUE(ReadTextFile(local_) == newPackage) << "the local file is not the new package";
  // Checked against the new meta file, the old third block is damaged.
  ExpectFetchRequests(NewRequests(), 2 * kBlock);

  // A resumed request that names the old package by its ETag or date gets
  // the whole new package; one that names the new package gets the range.
  const struct {
    const char* name;
    std::string ifRange;
    int status;
  } kIfRangeCases[] = {
      {"old ETag", oldEtag, 200},
      {"old Last-Modified", oldModified, 200},
      {"current ETag", newEtag, 206},
      {"current Last-Modified", newModified, 206},
  };
  const std::string body = scratch_ / "body";
  for (const auto& c : kIfRangeCases) {
    SCOPED_TRACE(c.name);
    const CommandResult got =
        RunCommand("curl -s -o '" + body + "' -w '%{http_code}' -H 'Range: " + RangeFrom(2 * kBlock) +
                   "' -H 'If-Range: " + c.ifRange + "' '" + Url(kPackageName) + "'");
    EXPECT_EQ(got.output, std::to_string(c.status));
    EXPECT_TRUE(ReadTextFile(body) == (c.status == 200 ? newPackage : newPackage.substr(2 * kBlock)))
        << "the body is not what the status says";
    const auto logged = NewRequests();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].range, RangeFrom(2 * kBlock));
    EXPECT_EQ(logged[0].ifRange, c.ifRange);
    EXPECT_EQ(logged[0].status, c.status);
  }
}

}  // namespace
