// The token exchange against stubserver's /v1/token over loopback: what is
// sent, which answers replace the URL, and every way it leaves the URL alone.
#include "downloader/tokenized_url.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/scratch_folder.h"
#include "support/stub_server_process.h"

namespace downloader {
namespace {

using testing_support::ReadTextFile;
using testing_support::ScratchFolder;
using testing_support::StubServerOptions;
using testing_support::StubServerProcess;

TEST(ResolveTokenizedUrl, TakesTheValueOfTheFirstTokenizedUrlMemberAsItIs) {
  struct Case {
    std::string name;
    std::string answer;
    bool replaced;
    std::string url;  // expected afterwards
  };
  const std::string kOriginal = "unchanged";
  const std::vector<Case> cases = {
      {"json", R"({"tokenizedUrl":"http://cdn.test/pkg.bin?token=a1","expires":3600})", true,
       "http://cdn.test/pkg.bin?token=a1"},
      {"spaces", "{\"tokenizedUrl\":  \t \"http://cdn.test/s\"}", true, "http://cdn.test/s"},
      {"escapes kept", R"({"tokenizedUrl":"http:\/\/cdn.test\/e"})", true, R"(http:\/\/cdn.test\/e)"},
      {"escaped quote ends it", R"({"tokenizedUrl":"http://cdn.test/a\"b"})", true, R"(http://cdn.test/a\)"},
      {"first key wins", R"({"tokenizedUrl":"http://one/","tokenizedUrl":"http://two/"})", true, "http://one/"},
      {"non-ASCII", "{\"tokenizedUrl\":\"http://cdn.test/\xc3\xa9\"}", true, "http://cdn.test/\xc3\xa9"},
      {"null takes the next string", R"({"tokenizedUrl":null,"expires":"soon"})", true, "expires"},
      {"null and nothing after", R"({"tokenizedUrl":null})", false, kOriginal},
      {"empty value", R"({"tokenizedUrl":"","expires":3600})", false, kOriginal},
      {"key in another case", R"({"TokenizedUrl":"http://cdn.test/x"})", false, kOriginal},
      {"space before the colon", R"({"tokenizedUrl" : "http://cdn.test/x"})", false, kOriginal},
      {"unclosed value", R"({"tokenizedUrl":"http://cdn.test/x)", false, kOriginal},
      {"not UTF-8", "{\"tokenizedUrl\":\"http://cdn.test/\xff\"}", false, kOriginal},
      {"encoded surrogate", "{\"tokenizedUrl\":\"http://cdn.test/\xed\xa0\x80\"}", false, kOriginal},
      {"no key", R"({"error":"unknown"})", false, kOriginal},
  };
  StubServerOptions options;
  ScratchFolder root;
  options.root = root.path();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    options.tokenAnswers.push_back({"http://origin.test/" + std::to_string(i), cases[i].answer});
  }
  StubServerProcess server(options);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    std::string url = "http://origin.test/" + std::to_string(i);
    const bool replaced = ResolveTokenizedUrl(url, server.Url("/v1/token"));
    EXPECT_EQ(replaced, cases[i].replaced);
    EXPECT_EQ(url, cases[i].replaced ? cases[i].url : "http://origin.test/" + std::to_string(i));
    // The pure extraction agrees with the whole exchange wherever the text is UTF-8.
    if (cases[i].replaced) {
      EXPECT_EQ(ExtractTokenizedUrl(cases[i].answer), cases[i].url);
    }
  }
  EXPECT_EQ(server.ServedRequests().size(), cases.size());
}

// Whoever answers the exchange, or sits between us and the service, must
// not turn an https package into a plain one: such an answer is refused
// and the URL used as given. Plain URLs may still become either.
TEST(ResolveTokenizedUrl, AnHttpsUrlIsExchangedOnlyForAnotherHttpsUrl) {
  struct Case {
    std::string name;
    std::string original;
    std::string tokenized;
    bool replaced;
  };
  const std::vector<Case> cases = {
      {"https for http", "https://origin.test/a", "http://cdn.test/a?token=t", false},
      {"https in capitals for http", "HTTPS://origin.test/a", "http://cdn.test/a?token=t", false},
      {"https for no scheme (libcurl's guess: http)", "https://origin.test/a", "cdn.test/a?token=t", false},
      {"https for another scheme", "https://origin.test/a", "ftp://cdn.test/a", false},
      {"https for unreadable text", "https://origin.test/a", "https://cdn test/a", false},
      {"https for https", "https://origin.test/a", "https://cdn.test/a?token=t", true},
      {"https for https in capitals", "https://origin.test/a", "HTTPS://cdn.test/a?token=t", true},
      {"http for http, as before", "http://origin.test/a", "http://cdn.test/a?token=t", true},
      {"http for https", "http://origin.test/a", "https://cdn.test/a?token=t", true},
  };
  ScratchFolder root;
  StubServerOptions options;
  options.root = root.path();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    options.tokenAnswers.push_back(
        {cases[i].original + std::to_string(i), R"({"tokenizedUrl":")" + cases[i].tokenized + R"(","expires":3600})"});
  }
  StubServerProcess server(options);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string original = c.original + std::to_string(i);
    std::string url = original;
    EXPECT_EQ(ResolveTokenizedUrl(url, server.Url("/v1/token")), c.replaced);
    EXPECT_EQ(url, c.replaced ? c.tokenized : original);
  }
  // Every case was asked: the refusals are of the answers, not of the request.
  EXPECT_EQ(server.ServedRequests().size(), cases.size());
}

TEST(ResolveTokenizedUrl, PostsTheUrlAloneWithoutAContentTypeAndWithTheEndpointsCredentials) {
  ScratchFolder root, reports;
  StubServerOptions options;
  options.root = root.path();
  options.reports = reports.path();
  const std::string original = "http://origin.test/paquet \xc3\xa9t\xc3\xa9.bin?x=1&y=2";
  options.tokens = {{original, "http://cdn.test/p.bin?token=t"}};
  StubServerProcess server(options);
  std::string url = original;
  const std::string endpoint = "http://user:secret@127.0.0.1:" + std::to_string(server.port()) + "/v1/token";
  ASSERT_TRUE(ResolveTokenizedUrl(url, endpoint));
  EXPECT_EQ(url, "http://cdn.test/p.bin?token=t");

  EXPECT_EQ(ReadTextFile(reports / "0001-token.body"), original);
  const std::string request = ReadTextFile(reports / "0001-token.request");
  EXPECT_EQ(request.substr(0, request.find('\n')), "POST /v1/token");
  EXPECT_EQ(request.find("Content-Type"), std::string::npos) << request;
  EXPECT_EQ(request.find("Expect"), std::string::npos) << request;
  // user:secret in Basic form.
  EXPECT_NE(request.find("Authorization: Basic dXNlcjpzZWNyZXQ=\n"), std::string::npos) << request;
}

TEST(ResolveTokenizedUrl, LeavesTheUrlWhenTheServiceFails) {
  ScratchFolder root;
  struct Case {
    std::string name;
    std::string tokenFault;
  };
  const Case cases[] = {
      {"error page", "status=500"},
      {"answer cut short", "drop"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StubServerOptions options;
    options.root = root.path();
    options.tokens = {{"http://origin.test/a", "http://cdn.test/a"}};
    options.tokenFault = c.tokenFault;
    StubServerProcess server(options);
    std::string url = "http://origin.test/a";
    EXPECT_FALSE(ResolveTokenizedUrl(url, server.Url("/v1/token")));
    EXPECT_EQ(url, "http://origin.test/a");
    EXPECT_EQ(server.ServedRequests().size(), 1u);
  }
}

// An answer longer than any URL needs fails the exchange once the cap is
// passed, whether it would end or not: what the client took stays small.
TEST(ResolveTokenizedUrl, LeavesTheUrlWhenTheAnswerIsTooLong) {
  ScratchFolder root;
  struct Case {
    std::string name;
    std::string tokenFault;
    bool replaced;
  };
  const Case cases[] = {
      {"a padded answer of 60 KiB", "oversized=" + std::to_string(60 * 1024), true},
      {"a padded answer of 1 MiB", "oversized=" + std::to_string(1 << 20), false},
      {"an answer that never ends", "endless", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StubServerOptions options;
    options.root = root.path();
    options.tokenFault = c.tokenFault;
    StubServerProcess server(options);
    std::string url = "http://origin.test/a";
    EXPECT_EQ(ResolveTokenizedUrl(url, server.Url("/v1/token")), c.replaced);
    EXPECT_EQ(url, c.replaced ? "http://127.0.0.1/padded" : "http://origin.test/a");
    const auto served = server.WaitForServedRequests(1);
    ASSERT_EQ(served.size(), 1u);
    if (c.replaced) {
      EXPECT_EQ(served[0].end, "complete");
    } else {
      // At most the cap plus what the two sockets hold on loopback (tens of
      // MiB once the kernel has grown them): the client stopped reading.
      EXPECT_LT(served[0].bytes, 64 << 20);
    }
  }
}

TEST(ResolveTokenizedUrl, LeavesTheUrlWhenTheServiceIsUnreachable) {
  ScratchFolder root;
  std::string endpoint;
  {
    StubServerOptions options;
    options.root = root.path();
    StubServerProcess gone(options);
    endpoint = gone.Url("/v1/token");
  }
  std::string url = "http://origin.test/a";
  EXPECT_FALSE(ResolveTokenizedUrl(url, endpoint));
  EXPECT_EQ(url, "http://origin.test/a");
}

TEST(ResolveTokenizedUrl, MakesNoRequestForAnEmptyUrlOrAnUnusableEndpoint) {
  ScratchFolder root;
  StubServerOptions options;
  options.root = root.path();
  options.tokens = {{"http://origin.test/a", "http://cdn.test/a"}};
  StubServerProcess server(options);
  const std::string hostAndPort = "127.0.0.1:" + std::to_string(server.port());
  const std::string endpoints[] = {
      "",
      "ftp://" + hostAndPort + "/v1/token",
      "file:///v1/token",
      "http://" + hostAndPort,
      "http://" + hostAndPort + "?/v1/token",
      "127.0.0.1/v1/token",
      "http:///v1/token",
  };
  for (const std::string& endpoint : endpoints) {
    SCOPED_TRACE(endpoint);
    std::string url = "http://origin.test/a";
    EXPECT_FALSE(ResolveTokenizedUrl(url, endpoint));
    EXPECT_EQ(url, "http://origin.test/a");
  }
  std::string empty;
  EXPECT_FALSE(ResolveTokenizedUrl(empty, server.Url("/v1/token")));
  EXPECT_TRUE(empty.empty());
  EXPECT_TRUE(server.ServedRequests().empty());
}

// The build's own setting: this tree is built without a token service, so
// the download uses its URLs as given and nothing leaves the machine.
TEST(ResolveTokenizedUrl, TheDefaultBuildMakesNoExchange) {
  if (!TokenServiceEndpoint().empty()) GTEST_SKIP() << "built with a token service endpoint";
  std::string url = "http://origin.test/a";
  EXPECT_FALSE(ResolveTokenizedUrl(url));
  EXPECT_EQ(url, "http://origin.test/a");
}

}  // namespace
}  // namespace downloader
