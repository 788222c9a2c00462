// The configure step of this very tree, as a product maker runs it with
// settings of their own: the ones that would weaken a build stop it with
// the reason, and the others reach the code. One scratch build folder
// serves every case (each names all four settings, so nothing stays from
// the case before); the tests are left out of it.
#include <gtest/gtest.h>

#include <string>

#include "support/run_command.h"
#include "support/scratch_folder.h"

namespace {

using testing_support::ReadTextFile;
using testing_support::RunCommand;
using testing_support::ScratchFolder;

constexpr char kPublisherKey[] = "eebc0f3c69d1bb889684363487ddf7537c911d175a1c116469e2e2205ccbb2f3";

struct Settings {
  std::string tokenEndpoint;
  std::string publisherKey;
  std::string reportScheme = "http";
  std::string reportPort;
};

// CMake wraps a message's lines: every run of blanks and line ends becomes
// one blank.
std::string Flattened(const std::string& text) {
  std::string flat;
  for (const char c : text) {
    const bool blank = c == ' ' || c == '\n';
    if (!blank)
      flat += c;
    else if (!flat.empty() && flat.back() != ' ')
      flat += ' ';
  }
  return flat;
}

class ConfigureTest : public testing::Test {
 protected:
  testing_support::CommandResult Configure(const Settings& settings) const {
    return RunCommand("'" CMAKE_COMMAND_PATH "' -S '" STUB_SOURCE_DIR "' -B '" + build_.path() +
                      "' -DSTUB_TESTS=OFF -DSTUB_TOKEN_ENDPOINT='" + settings.tokenEndpoint +
                      "' -DSTUB_PUBLISHER_KEY='" + settings.publisherKey + "' -DSTUB_REPORT_SCHEME='" +
                      settings.reportScheme + "' -DSTUB_REPORT_PORT='" + settings.reportPort + "'");
  }

  // The compile flags the reporter is built with.
  std::string ReporterFlags() const {
    return ReadTextFile(build_ / "src/analytics/CMakeFiles/analytics.dir/flags.make");
  }

  ScratchFolder build_;
};

TEST_F(ConfigureTest, SettingsThatWouldWeakenTheBuildStopIt) {
  struct Case {
    const char* name;
    Settings settings;
    std::string message;
  };
  const Case cases[] = {
      {"a plain token service without a publisher key",
       {"http://tokens.example.com/v1/token", ""},
       "STUB_TOKEN_ENDPOINT must be an https URL unless STUB_PUBLISHER_KEY is set: http://tokens.example.com/v1/token"},
      {"the same in capitals", {"HTTP://tokens.example.com/v1/token", ""}, "STUB_TOKEN_ENDPOINT must be an https URL"},
      {"a reporting scheme of neither kind", {"", "", "ftp"}, "STUB_REPORT_SCHEME must be http or https: ftp"},
      {"port 0", {"", "", "https", "0"}, "STUB_REPORT_PORT must be a port number from 1 to 65535, or empty: 0"},
      {"a port past the last", {"", "", "https", "65536"}, "STUB_REPORT_PORT must be a port number"},
      {"a port with text after it", {"", "", "http", "80x"}, "STUB_REPORT_PORT must be a port number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = Configure(c.settings);
    EXPECT_NE(result.exitCode, 0);
    EXPECT_NE(Flattened(result.output).find(c.message), std::string::npos) << result.output;
  }
}

TEST_F(ConfigureTest, SoundSettingsReachTheCode) {
  struct Case {
    const char* name;
    Settings settings;
    std::string scheme, port;  // as the reporter is compiled
  };
  const Case cases[] = {
      {"the defaults: plain http on port 80", {}, "http", "80"},
      {"https on its own port, an https token service",
       {"https://tokens.example.com/v1/token", "", "https"},
       "https",
       "443"},
      {"a plain token service with a publisher key, a port of the maker's",
       {"http://tokens.example.com/v1/token", kPublisherKey, "https", "8443"},
       "https",
       "8443"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = Configure(c.settings);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const std::string flags = ReporterFlags();
    EXPECT_NE(flags.find("-DSTUB_REPORT_SCHEME=\\\"" + c.scheme + "\\\""), std::string::npos) << flags;
    EXPECT_NE(flags.find("-DSTUB_REPORT_PORT=" + c.port + " "), std::string::npos) << flags;
  }
}

}  // namespace
