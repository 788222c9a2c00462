// The configure step of this very tree, as a product maker runs it with
// settings of their own: the ones that would weaken a build stop it with
// the reason, and the others configure. One scratch build folder serves
// every case (each names all its settings, so nothing stays from the case
// before); the tests are left out of it.
#include <gtest/gtest.h>

#include <string>

#include "support/run_command.h"
#include "support/scratch_folder.h"

namespace {

using testing_support::RunCommand;
using testing_support::ScratchFolder;

constexpr char kPublisherKey[] = "eebc0f3c69d1bb889684363487ddf7537c911d175a1c116469e2e2205ccbb2f3";

struct Settings {
  std::string tokenEndpoint;
  std::string publisherKey;
};

// CMake wraps a message's lines: every run of blanks and line ends becomes
// one blank.
std::string Flattened(const std::string& text) {
  std::string flat;
  for (const char c : text) {
    const bool blank = c == ' ' || c == '\n';
    if (!blank) flat += c;
    else if (!flat.empty() && flat.back() != ' ') flat += ' ';
  }
  return flat;
}

class ConfigureTest : public testing::Test {
 protected:
  testing_support::CommandResult Configure(const Settings& settings) const {
    return RunCommand("'" CMAKE_COMMAND_PATH "' -S '" STUB_SOURCE_DIR "' -B '" + build_.path() +
                      "' -DSTUB_TESTS=OFF -DSTUB_TOKEN_ENDPOINT='" + settings.tokenEndpoint +
                      "' -DSTUB_PUBLISHER_KEY='" + settings.publisherKey + "'");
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = Configure(c.settings);
    EXPECT_NE(result.exitCode, 0);
    EXPECT_NE(Flattened(result.output).find(c.message), std::string::npos) << result.output;
  }
}

TEST_F(ConfigureTest, SoundSettingsConfigure) {
  struct Case {
    const char* name;
    Settings settings;
  };
  const Case cases[] = {
      {"no token service", {}},
      {"an https token service", {"https://tokens.example.com/v1/token", ""}},
      {"a plain token service with a publisher key", {"http://tokens.example.com/v1/token", kPublisherKey}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = Configure(c.settings);
    EXPECT_EQ(result.exitCode, 0) << result.output;
  }
}

}  // namespace
