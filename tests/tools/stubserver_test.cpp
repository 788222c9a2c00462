// stubserver over real loopback HTTP: what the download engine relies on
// (exact ranges, entity tags, If-Range), each fault it is tested with, the
// service endpoints, and the folder and address it keeps to.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "support/random_bytes.h"
#include "support/scratch_folder.h"
#include "support/stub_server_process.h"
#include "sys/process.h"
#include "tools/http_exchange.h"

namespace {

using testing_support::HttpExchange;
using testing_support::HttpGet;
using testing_support::ReadTextFile;
using testing_support::ScratchFolder;
using testing_support::ServedRequest;
using testing_support::StubServerOptions;
using testing_support::StubServerProcess;
using testing_support::WriteTextFile;

// The Content-Range strings and offsets in the cases below spell this size out as 3000000, so they
// must change along with it. It is no multiple of 1 MiB: two full blocks end at 2097152, which
// leaves a short third one.
constexpr std::int64_t kPackageSize = 3'000'000;

using testing_support::RandomBytes;

// Each string is a path followed by comma-separated settings, as in
// "/pkg.bin,drop-after=100000,times=1". The root stays unset here because Start fills it in.
StubServerOptions WithFaults(std::vector<std::string> faults) {
  StubServerOptions options;
  options.faults = std::move(faults);
  return options;
}

// A served folder holding pkg.bin, with a server over it.
class StubServerTest : public ::testing::Test {
 protected:
  // The package is written in the constructor body, when the folder and the bytes both exist and
  // before any test can start a server.
  StubServerTest() : package_(RandomBytes(kPackageSize, 7)) { WriteTextFile(root_ / "pkg.bin", package_); }

  // Overwrites whatever root the caller set, but only in its own copy of the options. A second
  // call destroys the running server before it makes the next one, so a reference from an earlier
  // call must not be used afterwards.
  StubServerProcess& Start(StubServerOptions options = {}) {
    options.root = root_.path();
    server_.emplace(options);
    return *server_;
  }

  // The expected body for a range, taken from the bytes in memory and not from the file. A count
  // that runs past the end is cut short by substr, while a first beyond the end throws.
  std::string Slice(std::int64_t first, std::int64_t count) const {
    return package_.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(count));
  }

  // Members are destroyed in reverse order, so the server goes first, while the folder object it
  // serves still exists. Keep server_ last.
  ScratchFolder root_;
  std::string package_;
  std::optional<StubServerProcess> server_;
};

TEST_F(StubServerTest, AnswersRangesExactlyAndHonoursIfRange) {
  auto& server = Start();
  const auto whole = HttpGet(server.Url("/pkg.bin"));
  ASSERT_EQ(whole.code, CURLE_OK);
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.Header("content-length"), std::to_string(kPackageSize));
  EXPECT_FALSE(whole.Header("content-range"));
  // Bodies of this size are compared inside EXPECT_TRUE because EXPECT_EQ would print both of
  // them, megabytes of binary, on a mismatch.
  EXPECT_TRUE(whole.body == package_);
  const std::string etag = whole.Header("etag").value_or("");
  // Must stop the test, since front() and back() are undefined on an empty string. Three
  // characters are the two quotes and at least one between them.
  ASSERT_GE(etag.size(), 3u);
  EXPECT_EQ(etag.front(), '"');
  EXPECT_EQ(etag.back(), '"');

  struct Case {
    std::string range;
    std::string ifRange;  // "$" stands for the current entity tag
    long status;
    std::string contentRange;  // empty: none expected
    std::int64_t first, count;  // the body expected, from the package
  };
  // Range ends are inclusive, so 100-199 is 100 bytes, and an end past the file is cut to 2999999.
  // The suffix form -10 starts at 3000000 - 10 = 2999990. A stale tag or a list of several ranges
  // gets the whole file with 200, and a start equal to the size gets 416. The log checks after the
  // loop use positions in this table, so a new case belongs at the end.
  const Case cases[] = {
      {"bytes=100-199", "", 206, "bytes 100-199/3000000", 100, 100},
      {"bytes=0-2999999", "", 206, "bytes 0-2999999/3000000", 0, kPackageSize},
      {"bytes=2097152-", "", 206, "bytes 2097152-2999999/3000000", 2097152, kPackageSize - 2097152},
      // A resumed in-memory transfer asks for a full length from its position.
      {"bytes=2999990-3000099", "", 206, "bytes 2999990-2999999/3000000", 2999990, 10},
      {"bytes=-10", "", 206, "bytes 2999990-2999999/3000000", 2999990, 10},
      {"bytes=40-139", "$", 206, "bytes 40-139/3000000", 40, 100},
      {"bytes=40-139", "\"stale\"", 200, "", 0, kPackageSize},
      {"bytes=0-9,20-29", "", 200, "", 0, kPackageSize},
      {"bytes=3000000-", "", 416, "bytes */3000000", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range + " If-Range " + c.ifRange);
    std::vector<std::string> headers = {"Range: " + c.range};
    // The real tag is known only at run time, hence the placeholder. An empty field leaves the
    // header out altogether, which is not the same as sending it empty.
    if (!c.ifRange.empty()) headers.push_back("If-Range: " + (c.ifRange == "$" ? etag : c.ifRange));
    const auto answer = HttpGet(server.Url("/pkg.bin"), headers);
    ASSERT_EQ(answer.code, CURLE_OK);
    EXPECT_EQ(answer.status, c.status);
    // A missing header turns into an empty string, so this one comparison also checks that the 200
    // answers carry no Content-Range.
    EXPECT_EQ(answer.Header("content-range").value_or(""), c.contentRange);
    EXPECT_EQ(answer.Header("etag"), etag);
    // A 416 answer has no part of the package to compare with, so its length and body are left
    // open.
    if (c.status != 416) {
      EXPECT_EQ(answer.Header("content-length"), std::to_string(c.count));
      EXPECT_TRUE(answer.body == Slice(c.first, c.count));
    }
  }

  const auto served = server.ServedRequests();
  // The log holds one entry per request in order. Entry 0 is the plain request above, so cases[i]
  // is at served[i + 1]: served[6] is the case with the current tag and served[7] the one with the
  // stale tag.
  ASSERT_EQ(served.size(), 1 + std::size(cases));
  EXPECT_EQ(served[0].range, "");
  EXPECT_EQ(served[0].bytes, kPackageSize);
  EXPECT_EQ(served[0].end, "complete");
  EXPECT_EQ(served[6].range, "bytes=40-139");
  EXPECT_EQ(served[6].ifRange, etag);
  EXPECT_EQ(served[6].status, 206);
  EXPECT_EQ(served[6].bytes, 100);
  EXPECT_EQ(served[7].ifRange, "\"stale\"");
  EXPECT_EQ(served[7].status, 200);
}

TEST_F(StubServerTest, ServesAnEmptyFileWithItsLength) {
  WriteTextFile(root_ / "empty.bin", "");
  auto& server = Start();
  const auto answer = HttpGet(server.Url("/empty.bin"));
  ASSERT_EQ(answer.code, CURLE_OK);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.Header("content-length"), "0");
  EXPECT_TRUE(answer.body.empty());
}

TEST_F(StubServerTest, NewContentGetsANewEntityTag) {
  auto& server = Start();
  const auto before = HttpGet(server.Url("/pkg.bin"), {"Range: bytes=0-0"});
  // The file is replaced under the running server, so a tag worked out once at startup would fail
  // here. The extra byte also lets the length show which content was served.
  WriteTextFile(root_ / "pkg.bin", RandomBytes(kPackageSize + 1, 8));
  const auto after = HttpGet(server.Url("/pkg.bin"), {"Range: bytes=0-0", "If-Range: " + *before.Header("etag")});
  EXPECT_NE(before.Header("etag"), after.Header("etag"));
  // The range alone would give 206. The old tag in If-Range no longer matches, so the server must
  // send all of the new file, not a piece that would be joined to old bytes.
  EXPECT_EQ(after.status, 200);
  EXPECT_EQ(after.Header("content-length"), std::to_string(kPackageSize + 1));
}

TEST_F(StubServerTest, DropsTheConnectionAfterTheGivenBytesForTheGivenRequests) {
  auto& server = Start(WithFaults({"/pkg.bin,drop-after=100000,times=1"}));
  const auto dropped = HttpGet(server.Url("/pkg.bin"));
  // The header announces 3000000 bytes and the connection closes after 100000, which libcurl
  // reports as a partial file even though the status was 200.
  EXPECT_EQ(dropped.code, CURLE_PARTIAL_FILE);
  EXPECT_EQ(dropped.status, 200);
  EXPECT_EQ(dropped.Header("content-length"), std::to_string(kPackageSize));
  EXPECT_TRUE(dropped.body == Slice(0, 100000));
  // The fault was used up by the first request, so this one resumes at the first byte not received
  // and gets the remaining 2900000. The tag from the broken answer must still be valid for that.
  const auto resumed = HttpGet(server.Url("/pkg.bin"), {"Range: bytes=100000-", "If-Range: " + *dropped.Header("etag")});
  EXPECT_EQ(resumed.code, CURLE_OK);
  EXPECT_EQ(resumed.status, 206);
  EXPECT_TRUE(resumed.body == Slice(100000, kPackageSize - 100000));

  const auto served = server.ServedRequests();
  ASSERT_EQ(served.size(), 2u);
  // The log counts the body bytes sent, not the length announced.
  EXPECT_EQ(served[0].bytes, 100000);
  EXPECT_EQ(served[0].end, "dropped");
  EXPECT_EQ(served[1].range, "bytes=100000-");
  EXPECT_EQ(served[1].bytes, kPackageSize - 100000);
  EXPECT_EQ(served[1].end, "complete");
}

TEST_F(StubServerTest, DropAfterZeroSendsOnlyTheHeader) {
  // Without times the fault does not wear off, so both attempts below meet it. The status and
  // headers still arrive, which sets this apart from a refused connection.
  auto& server = Start(WithFaults({"/pkg.bin,drop-after=0"}));
  for (int attempt = 0; attempt < 2; ++attempt) {
    const auto answer = HttpGet(server.Url("/pkg.bin"), {"Range: bytes=10-"});
    EXPECT_EQ(answer.code, CURLE_PARTIAL_FILE);
    EXPECT_EQ(answer.status, 206);
    EXPECT_TRUE(answer.body.empty());
  }
  for (const ServedRequest& request : server.ServedRequests()) {
    EXPECT_EQ(request.bytes, 0);
    EXPECT_EQ(request.end, "dropped");
  }
}

TEST_F(StubServerTest, CorruptsExactlyTheGivenByteInEveryRangeThatHoldsIt) {
  // This is offset 2621440. The third block starts at 2097152 and the file ends before that block
  // is full.
  const std::int64_t damaged = 5 * 1048576 / 2;  // inside the third 1 MiB block
  auto& server = Start(WithFaults({"/pkg.bin,corrupt-at=" + std::to_string(damaged)}));
  // The three starts put the damaged byte in the middle of the answer, at its very first position,
  // and just before it, where the answer must match the package.
  for (const std::int64_t first : {std::int64_t{0}, damaged, damaged + 1}) {
    SCOPED_TRACE(first);
    const auto answer = HttpGet(server.Url("/pkg.bin"), {"Range: bytes=" + std::to_string(first) + "-"});
    ASSERT_EQ(answer.code, CURLE_OK);
    std::string expected = Slice(first, kPackageSize - first);
    // The fault inverts all eight bits, so the byte differs whatever its value was. Its index is
    // relative to the start of the range: for a range from 0 it is 2621440, for one from the
    // damaged byte itself it is 0.
    if (first <= damaged) expected[static_cast<std::size_t>(damaged - first)] ^= static_cast<char>(0xFF);
    EXPECT_TRUE(answer.body == expected);
  }
}

TEST_F(StubServerTest, IgnoresRangeWhenTold) {
  auto& server = Start(WithFaults({"/pkg.bin,ignore-range"}));
  const auto answer = HttpGet(server.Url("/pkg.bin"), {"Range: bytes=100-199"});
  EXPECT_EQ(answer.status, 200);
  EXPECT_FALSE(answer.Header("content-range"));
  EXPECT_TRUE(answer.body == package_);
}

TEST_F(StubServerTest, AnswersAFixedStatusForTheFirstRequestsOnly) {
  // Each path has its own rule and count. The third request for pkg.bin finds its two failures
  // spent and is served normally, range included.
  auto& server = Start(WithFaults({"/pkg.bin,status=503,times=2", "/gone.bin,status=404"}));
  EXPECT_EQ(HttpGet(server.Url("/pkg.bin")).status, 503);
  EXPECT_EQ(HttpGet(server.Url("/pkg.bin")).status, 503);
  EXPECT_EQ(HttpGet(server.Url("/pkg.bin"), {"Range: bytes=0-0"}).status, 206);
  EXPECT_EQ(HttpGet(server.Url("/gone.bin")).status, 404);
}

TEST_F(StubServerTest, ChangedEntityTagsNeverMatchIfRange) {
  auto& server = Start(WithFaults({"/pkg.bin,change-etag"}));
  const auto first = HttpGet(server.Url("/pkg.bin"), {"Range: bytes=0-99"});
  const auto second = HttpGet(server.Url("/pkg.bin"), {"Range: bytes=100-199", "If-Range: " + *first.Header("etag")});
  EXPECT_NE(first.Header("etag"), second.Header("etag"));
  // The file has not changed, yet the tag handed out a moment ago is already out of date, so a
  // client that resumes with it gets the whole package again.
  EXPECT_EQ(second.status, 200);
  EXPECT_TRUE(second.body == package_);
}

TEST_F(StubServerTest, SendsSurplusBytesBeyondTheAnnouncedRange) {
  auto& server = Start(WithFaults({"/pkg.bin,extra-bytes=10"}));
  const auto answer = HttpGet(server.Url("/pkg.bin"), {"Range: bytes=100-199"});
  EXPECT_EQ(answer.status, 206);
  EXPECT_EQ(answer.Header("content-range"), "bytes 100-199/3000000");
  // The length is the 100 bytes of the range plus the 10 surplus ones, while Content-Range still
  // names only 100. Because the length covers the surplus, the client receives it as part of the
  // body.
  EXPECT_EQ(answer.Header("content-length"), "110");
  // Only the announced part is compared; the surplus bytes may hold anything.
  EXPECT_EQ(answer.body.substr(0, 100), Slice(100, 100));
  EXPECT_EQ(answer.body.size(), 110u);
}

TEST_F(StubServerTest, SendsChunkedWithoutALength) {
  auto& server = Start(WithFaults({"/pkg.bin,chunked"}));
  const auto answer = HttpGet(server.Url("/pkg.bin"));
  ASSERT_EQ(answer.code, CURLE_OK);
  EXPECT_EQ(answer.status, 200);
  EXPECT_FALSE(answer.Header("content-length"));
  EXPECT_EQ(answer.Header("transfer-encoding"), "chunked");
  // The body arrives with the chunk framing already removed, so it must equal the file byte for
  // byte.
  EXPECT_TRUE(answer.body == package_);
  EXPECT_EQ(server.ServedRequests().at(0).end, "complete");
}

TEST_F(StubServerTest, RedirectsWhenTold) {
  auto& server = Start(WithFaults({"/old.bin,redirect=/pkg.bin"}));
  const auto answer = HttpGet(server.Url("/old.bin"));
  // The 302 itself is visible because HttpGet does not follow it here. The target comes back
  // exactly as the fault gave it.
  EXPECT_EQ(answer.status, 302);
  EXPECT_EQ(answer.Header("location"), "/pkg.bin");
}

// Only a lower bound: the cap must hold; how fast the machine is does not matter.
TEST_F(StubServerTest, CapsTheRate) {
  constexpr std::int64_t kRate = 1'000'000;
  auto& server = Start(WithFaults({"/pkg.bin,rate=" + std::to_string(kRate)}));
  // A steady clock, because a wall clock may be adjusted during the transfer and spoil the
  // measured time.
  const auto start = std::chrono::steady_clock::now();
  const auto answer = HttpGet(server.Url("/pkg.bin"), {"Range: bytes=0-499999"});
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(answer.body == Slice(0, 500000));
  // 500000 bytes at 1000000 bytes a second take 500 ms. The bound leaves a tenth of that for how
  // the server paces its writes.
  EXPECT_GE(elapsed, std::chrono::milliseconds(450));
}

TEST_F(StubServerTest, LogsAClientThatWentAwayAsAborted) {
  // At this rate the whole file would take about 1.5 seconds, so the client is gone long before
  // the server could have sent everything.
  auto& server = Start(WithFaults({"/pkg.bin,rate=2000000"}));
  // The client takes the header and refuses the first body bytes.
  CURL* easy = curl_easy_init();
  // libcurl copies the URL, so the temporary string may go away after this call.
  curl_easy_setopt(easy, CURLOPT_URL, server.Url("/pkg.bin").c_str());
  // A return value other than the number of bytes offered makes libcurl give up with a write
  // error. The leading plus turns the lambda into a plain function pointer, which a variadic call
  // like this one needs.
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, +[](char*, size_t, size_t, void*) -> size_t { return 0; });
  EXPECT_EQ(curl_easy_perform(easy), CURLE_WRITE_ERROR);
  curl_easy_cleanup(easy);
  // The client returns at once, while the server notices the closed connection in its own time, so
  // the log entry has to be waited for.
  const auto served = server.WaitForServedRequests(1);
  ASSERT_EQ(served.size(), 1u);
  EXPECT_EQ(served[0].end, "aborted");
  EXPECT_LT(served[0].bytes, kPackageSize);
}

TEST_F(StubServerTest, KeepsToItsFolder) {
  ScratchFolder outside;
  WriteTextFile(outside / "secret", "secret");
  std::filesystem::create_directory(root_ / "sub");
  std::filesystem::create_symlink(outside / "secret", root_ / "out");
  std::filesystem::create_symlink(outside.path(), root_ / "sub/away");
  // A relative link is resolved from the folder that holds it, so this one leads from sub back to
  // pkg.bin and stays inside the root. It shows that links as such are allowed and only those that
  // lead outside are refused.
  std::filesystem::create_symlink("../pkg.bin", root_ / "sub/in");
  auto& server = Start();
  // A path that climbs out with ".." and would reach the real secret file if it were simply
  // appended to the root.
  const std::string escape = "/" + std::filesystem::relative(outside / "secret", root_.path()).string();
  struct Case {
    std::string path;
    long status;
  };
  const Case cases[] = {
      {"/out", 404},          {"/sub/away/secret", 404}, {escape, 404},     {"/sub/../../x", 404},
      {"/%2e%2e/secret", 404}, {"/sub", 404},            {"/missing", 404}, {"/sub/in", 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto answer = HttpGet(server.Url(c.path));
    EXPECT_EQ(answer.status, c.status);
    // Checked besides the status, so that an error answer cannot carry the file's content either.
    EXPECT_EQ(answer.body.find("secret"), std::string::npos);
  }
}

TEST_F(StubServerTest, ListensOnLoopbackOnly) {
  auto& server = Start();
  // The listening socket's local address in /proc/net/tcp: 0100007F is 127.0.0.1.
  char portHex[8];
  // The table prints ports as four upper-case hex digits, so port 8080 would be looked up as 1F90.
  std::snprintf(portHex, sizeof portHex, "%04X", server.port());
  std::ifstream table("/proc/net/tcp");
  std::string line, listening;
  while (std::getline(table, line)) {
    // The port must be followed by an all-zero remote address and state 0A, which is LISTEN. That
    // skips established connections on the same port. If nothing matches, the line stays empty and
    // the check below fails.
    if (line.find(std::string(":") + portHex + " 00000000:0000 0A") != std::string::npos) listening = line;
  }
  EXPECT_NE(listening.find("0100007F:" + std::string(portHex)), std::string::npos) << listening;
  // Another loopback address of this machine does not reach it.
  EXPECT_EQ(HttpGet("http://127.0.0.2:" + std::to_string(server.port()) + "/pkg.bin").code, CURLE_COULDNT_CONNECT);
}

TEST_F(StubServerTest, AnswersTokenRequestsFromItsMappings) {
  StubServerOptions options;
  options.tokens = {{"http://h/pkg.bin", "http://h/pkg.bin?token=abc"}};
  // The prepared answer goes out as it is. The byte 0xFF is not valid UTF-8, so a server that
  // parsed or re-encoded the text would change it.
  options.tokenAnswers = {{"http://h/raw", "{\"tokenizedUrl\": null, \"x\": \"\xff\"}"}};
  auto& server = Start(options);
  const auto post = [&](const std::string& body) {
    // A header name with nothing after the colon makes libcurl leave out the Content-Type it would
    // otherwise add to a POST. The request body is the bare URL to look up.
    return HttpExchange({"POST", server.Url("/v1/token"), {"Content-Type:"}, body});
  };
  const auto mapped = post("http://h/pkg.bin");
  EXPECT_EQ(mapped.status, 200);
  EXPECT_EQ(mapped.body, "{\"tokenizedUrl\":\"http://h/pkg.bin?token=abc\",\"expires\":3600}");
  const auto raw = post("http://h/raw");
  EXPECT_EQ(raw.status, 200);
  EXPECT_EQ(raw.body, "{\"tokenizedUrl\": null, \"x\": \"\xff\"}");
  EXPECT_EQ(post("http://h/other").status, 404);
}

TEST_F(StubServerTest, FailsTokenRequestsWhenTold) {
  StubServerOptions options;
  options.tokens = {{"http://h/a", "http://h/b"}};
  {
    // The options are reused for the second server below. This block ends the life of the first
    // reference before the next Start destroys the server behind it.
    options.tokenFault = "status=500";
    auto& server = Start(options);
    const auto answer = HttpExchange({"POST", server.Url("/v1/token"), {}, std::string("http://h/a")});
    EXPECT_EQ(answer.status, 500);
    // The failure is an HTML page and not JSON, so a client that parses the body without looking
    // at the status finds no token in it.
    EXPECT_NE(answer.body.find("<html>"), std::string::npos);
    EXPECT_EQ(answer.body.find("tokenizedUrl"), std::string::npos);
  }
  options.tokenFault = "drop";
  auto& server = Start(options);
  const auto answer = HttpExchange({"POST", server.Url("/v1/token"), {}, std::string("http://h/a")});
  // The mapping for this URL exists, so the failure comes from the fault alone: the client gets
  // less body than was announced.
  EXPECT_EQ(answer.code, CURLE_PARTIAL_FILE);
}

TEST_F(StubServerTest, StoresWhatTheServiceEndpointsReceive) {
  ScratchFolder reports;
  StubServerOptions options;
  options.reports = reports.path();
  auto& server = Start(options);
  const std::string xml = "<?xml version=\"1.0\"?><report status=\"started\"/>";
  const char kZip[] = "PK\x03\x04\0\0binary\0";
  // The length is passed because the data holds zero bytes; built from the pointer alone, the
  // string would end after four. Subtracting one drops the terminator the compiler adds, which
  // leaves 13 bytes, the last of them a zero that belongs to the data.
  const std::string zip(kZip, sizeof kZip - 1);
  EXPECT_EQ(HttpExchange({"POST", server.Url("/v1/logAnalytics"), {"Content-Type:application/xml"}, xml}).status, 200);
  EXPECT_EQ(HttpExchange({"PUT", server.Url("/v1/reportError?token=&machineId=ab-12"), {"Content-Type:application/xml"},
                          zip})
                .status,
            200);
  // No mapping is set, so the answer is 404, yet the request is still stored as the third one
  // below.
  EXPECT_EQ(HttpExchange({"POST", server.Url("/v1/token"), {"Content-Type:"}, std::string("http://h/x")}).status, 404);

  // Files are numbered in order of arrival across all endpoints and named after the last part of
  // the path, without the query. Each request gives a .body file and a .request file.
  EXPECT_EQ(ReadTextFile(reports / "0001-logAnalytics.body"), xml);
  const std::string first = ReadTextFile(reports / "0001-logAnalytics.request");
  EXPECT_EQ(first.substr(0, first.find('\n')), "POST /v1/logAnalytics");
  // The header was sent without a space after the colon and is stored with one. The line breaks on
  // both sides make this match a whole line.
  EXPECT_NE(first.find("\nContent-Type: application/xml\n"), std::string::npos);
  EXPECT_EQ(ReadTextFile(reports / "0002-reportError.body"), zip);
  const std::string second = ReadTextFile(reports / "0002-reportError.request");
  EXPECT_EQ(second.substr(0, second.find('\n')), "PUT /v1/reportError?token=&machineId=ab-12");
  const std::string third = ReadTextFile(reports / "0003-token.request");
  EXPECT_EQ(ReadTextFile(reports / "0003-token.body"), "http://h/x");
  EXPECT_EQ(third.find("Content-Type"), std::string::npos);
}

TEST_F(StubServerTest, ReportEndpointsWithoutAFolderAnswerNotFound) {
  auto& server = Start();
  EXPECT_EQ(HttpExchange({"POST", server.Url("/v1/logAnalytics"), {}, std::string("x")}).status, 404);
  EXPECT_EQ(HttpExchange({"PUT", server.Url("/v1/reportError"), {}, std::string("x")}).status, 404);
}

// A service that cannot take one report among others: the faulted requests
// are answered as told and kept out of the reports folder.
TEST_F(StubServerTest, ReportEndpointsFailOnlyTheRequestsTheirFaultsName) {
  ScratchFolder reports;
  // With after=1 and times=1 the first log request passes, the second gets 500 and the third
  // passes again. The reportError rule names only the path, yet it also applies to the request
  // with a query below.
  StubServerOptions options =
      WithFaults({"/v1/logAnalytics,status=500,after=1,times=1", "/v1/reportError,drop-after=3"});
  options.reports = reports.path();
  auto& server = Start(options);
  const auto report = [&](const std::string& body) {
    return HttpExchange({"POST", server.Url("/v1/logAnalytics"), {"Content-Type:application/xml"}, body});
  };
  EXPECT_EQ(report("first").status, 200);
  const auto refused = report("second");
  EXPECT_EQ(refused.code, CURLE_OK);
  EXPECT_EQ(refused.status, 500);
  EXPECT_EQ(report("third").status, 200);
  const auto dropped = HttpExchange({"PUT", server.Url("/v1/reportError?token=&machineId=x"), {}, std::string("zip")});
  EXPECT_EQ(dropped.code, CURLE_PARTIAL_FILE);
  // Exactly the three bytes that drop-after lets through, followed by the closed connection.
  EXPECT_EQ(dropped.body, "xxx");

  std::vector<std::string> stored;
  for (const auto& entry : std::filesystem::directory_iterator(reports.path()))
    stored.push_back(entry.path().filename());
  // A directory is listed in no particular order, so the names are sorted before they are
  // compared.
  std::sort(stored.begin(), stored.end());
  EXPECT_EQ(stored, (std::vector<std::string>{"0001-logAnalytics.body", "0001-logAnalytics.request",
                                              "0002-logAnalytics.body", "0002-logAnalytics.request"}));
  EXPECT_EQ(ReadTextFile(reports / "0001-logAnalytics.body"), "first");
  // The refused report used up no number: the third request is stored as 0002.
  EXPECT_EQ(ReadTextFile(reports / "0002-logAnalytics.body"), "third");
  const auto served = server.ServedRequests();
  // The log counts all four requests, including the two that the reports folder does not hold.
  ASSERT_EQ(served.size(), 4u);
  EXPECT_EQ(served[1].status, 500);
  EXPECT_EQ(served[2].status, 200);
  EXPECT_EQ(served[3].bytes, 3);
  EXPECT_EQ(served[3].end, "dropped");
}

TEST(StubServerUsage, RefusesBadOptions) {
  ScratchFolder root;
  // Between them these cover a missing root, an unknown fault, a value that is missing, malformed
  // or out of range, such as status 99 or port 70000, a path without its leading slash, a modifier
  // with no fault to modify, and a folder that does not exist.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--root"},
      {"--root", root.path(), "--fault", "/p,explode"},
      {"--root", root.path(), "--fault", "/p,drop-after"},
      {"--root", root.path(), "--fault", "p,ignore-range"},
      {"--root", root.path(), "--fault", "/p,ignore-range,times=x"},
      {"--root", root.path(), "--fault", "/p,status=500,after=-1"},
      {"--root", root.path(), "--fault", "/p,after=1"},
      {"--root", root.path(), "--token-fault", "status=99"},
      {"--root", root.path(), "--token-fault", "oversized=lots"},
      {"--root", root.path(), "--fault", "/p,endless=1"},
      {"--root", root.path(), "--token", "only-one"},
      {"--root", root.path(), "--port", "70000"},
      {"--root", root / "missing"},
  };
  for (const auto& arguments : cases) {
    // The first element is the program's own name, as argv[0] requires; the options under test
    // follow it.
    std::vector<std::string> argv = {STUBSERVER_PATH};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    SCOPED_TRACE(testing::PrintToString(arguments));
    const auto status = sys::SpawnAndWait(STUBSERVER_PATH, argv);
    ASSERT_TRUE(status.ok());
    // The exit code means something only after a normal exit, so that is tested first. Asking for
    // 2 exactly keeps a crash or another failure from passing as a refusal.
    EXPECT_TRUE(WIFEXITED(status.value()) && WEXITSTATUS(status.value()) == 2);
  }
}

}  // namespace
