/*
 * Checks the command line that carries a setup request to the root side, by formatting a request
 * and parsing it back, then by parsing hand-made lists that must be refused. The accepted form is
 * the role, the options, a "--", and after it setup's own arguments. Package and digest are
 * required, while display, authority file and statement may be absent.
 */
#include "rootside/root_setup_request.h"

#include <gtest/gtest.h>

namespace rootside {
namespace {

// Well-formed digest text, so that a refused case fails for the reason in its name and not for its
// digest.
const std::string kDigest(64, 'a');

RootSetupRequest FullRequest() {
  RootSetupRequest request;
  request.packagePath = "/home/u/.cache/OstrelPro3/OstrelPro-64.zip";
  // Gives sixteen 0x00 bytes followed by sixteen 0xFF bytes, so a swapped or shifted half would
  // show in the comparison.
  request.packageSha256 = *ParseSha256(std::string(32, '0') + std::string(32, 'F'));
  request.display = ":0";
  request.xauthority = "/home/u/.Xauthority";
  // Covers a zero byte and one with the high bit set, neither of which could travel as plain
  // argument text; the option carries hex.
  request.statement = {0x00, 0x7f, 0xff};
  request.productCode = "{B82595A4-F27E-4B48-BD75-5242C88F2C5D}";
  request.installedVersion = "3.2.1000";
  // Arguments that look like the role's own options stay setup's.
  request.setupArguments = {"--package=/evil", "--", "a b", kSetupLogSlot};
  return request;
}

TEST(RootSetupRequest, ReadsBackWhatTheUserSideWrites) {
  const RootSetupRequest request = FullRequest();
  const auto arguments = FormatRootSetupArguments(request);
  // The role has to come first, since the parser refuses a list that opens with another one.
  EXPECT_EQ(arguments.front(), kRootSetupRole);
  const auto parsed = ParseRootSetupArguments(arguments);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->packagePath, request.packagePath);
  EXPECT_EQ(parsed->packageSha256, request.packageSha256);
  EXPECT_EQ(parsed->display, ":0");
  EXPECT_EQ(parsed->xauthority, "/home/u/.Xauthority");
  EXPECT_EQ(parsed->statement, request.statement);
  EXPECT_EQ(parsed->setupArguments, request.setupArguments);

  // Without the optional values, none comes back.
  RootSetupRequest bare;
  bare.packagePath = "/p.zip";
  // An absent value must be left out when formatting, not written empty: the parser refuses
  // "--statement=" with nothing after it.
  const auto parsedBare = ParseRootSetupArguments(FormatRootSetupArguments(bare));
  ASSERT_TRUE(parsedBare);
  EXPECT_TRUE(parsedBare->display.empty() && parsedBare->xauthority.empty() && parsedBare->statement.empty());
  EXPECT_TRUE(parsedBare->setupArguments.empty());
}

TEST(RootSetupRequest, RefusesAnythingButTheFormItWrites) {
  const std::string package = "--package=/p.zip", digest = "--sha256=" + kDigest;
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
  };
  // Each row departs from the accepted list in one point, so a row that parses shows which check
  // is gone. The short digest, for example, has 63 digits because substr(1) drops one.
  const Case cases[] = {
      {"another role", {"--stub-write-dump=1", package, digest, "--"}},
      {"no end of options", {kRootSetupRole, package, digest}},
      {"no package", {kRootSetupRole, digest, "--"}},
      {"no digest", {kRootSetupRole, package, "--"}},
      {"a relative package", {kRootSetupRole, "--package=p.zip", digest, "--"}},
      {"a package twice", {kRootSetupRole, package, package, digest, "--"}},
      {"a short digest", {kRootSetupRole, package, "--sha256=" + kDigest.substr(1), "--"}},
      {"a digest that is not hex", {kRootSetupRole, package, "--sha256=" + std::string(64, 'g'), "--"}},
      {"an unknown option", {kRootSetupRole, package, digest, "--user=root", "--"}},
      {"a display pkexec would call suspicious", {kRootSetupRole, package, digest, "--display=../x", "--"}},
      {"a display with a slash", {kRootSetupRole, package, digest, "--display=/tmp/.X11-unix/X0", "--"}},
      {"a relative authority file", {kRootSetupRole, package, digest, "--xauthority=.Xauthority", "--"}},
      {"an authority file with %", {kRootSetupRole, package, digest, "--xauthority=/home/%u/.Xauthority", "--"}},
      {"a statement that is not hex", {kRootSetupRole, package, digest, "--statement=0g", "--"}},
      {"an empty statement", {kRootSetupRole, package, digest, "--statement=", "--"}},
  };
  for (const auto& c : cases) EXPECT_FALSE(ParseRootSetupArguments(c.arguments)) << c.name;
}

TEST(Sha256Text, IsSixtyFourHexDigits) {
  const auto digest = ParseSha256(std::string(62, '0') + "Af");
  ASSERT_TRUE(digest);
  // Two digits make a byte, so digits 62 and 63, "Af", land in byte 31. Parsing takes either case,
  // while formatting gives lower case.
  EXPECT_EQ((*digest)[31], 0xAF);
  EXPECT_EQ(FormatSha256(*digest), std::string(62, '0') + "af");
  // 66 digits are valid hex for 33 bytes, so only the length check can refuse them.
  EXPECT_FALSE(ParseSha256(std::string(66, '0')));
}

}  // namespace
}  // namespace rootside
