/*
 * Turns a root-setup request into command-line arguments and back again. The request goes out as
 * the role word, one "--name=value" argument for each part that is to be sent, a "--", and then
 * setup's own arguments. Parsing walks that list once, checks each value as it is taken, and gives
 * a complete request or nothing, so a caller never sees a half-filled one. Both directions share
 * the same option prefixes, so a changed prefix changes writing and reading together.
 */
#include "rootside/root_setup_request.h"

#include <string_view>

#include "downloader/hex_text.h"
#include "rootside/setup_environment.h"

namespace rootside {
namespace {

constexpr std::string_view kPackage = "--package=";
constexpr std::string_view kSha256 = "--sha256=";
constexpr std::string_view kDisplay = "--display=";
constexpr std::string_view kXauthority = "--xauthority=";
constexpr std::string_view kStatement = "--statement=";
constexpr std::string_view kProduct = "--product=";
constexpr std::string_view kInstalledVersion = "--installed-version=";

// What a product code or a recorded version may be on the command line.
bool IsPlainWord(const std::string& text) {
  // An empty word is refused, so "--product=" with nothing after it fails the parse. 64 characters
  // still pass, 65 do not.
  if (text.empty() || text.size() > 64) return false;
  for (const unsigned char c : text)
    if (c <= ' ' || c >= 0x7F) return false;
  return true;
}
constexpr std::string_view kEndOfOptions = "--";

// Lower-case hex, as the user side writes it; nothing for any other text.
std::optional<std::vector<std::uint8_t>> BytesOfHex(std::string_view text) {
  // The halving below rounds down: three digits would get room for one byte.
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> bytes(text.size() / 2);
  if (!downloader::ParseHex(text, bytes, downloader::HexCase::kLowerOnly)) return std::nullopt;
  return bytes;
}

}  // namespace

std::vector<std::string> FormatRootSetupArguments(const RootSetupRequest& request) {
  std::vector<std::string> arguments = {kRootSetupRole, std::string(kPackage) + request.packagePath,
                                        std::string(kSha256) + FormatSha256(request.packageSha256)};
  if (!request.display.empty()) arguments.push_back(std::string(kDisplay) + request.display);
  if (!request.xauthority.empty()) arguments.push_back(std::string(kXauthority) + request.xauthority);
  // Product code and version travel only with a statement and are dropped without one. With a
  // statement the product code is written even when empty, which the parser refuses, so the caller
  // must have set it.
  if (!request.statement.empty()) {
    arguments.push_back(std::string(kStatement) + downloader::FormatHex(request.statement));
    arguments.push_back(std::string(kProduct) + request.productCode);
    if (!request.installedVersion.empty())
      arguments.push_back(std::string(kInstalledVersion) + request.installedVersion);
  }
  // Written even when setup has no arguments, because parsing fails without it. It also keeps a
  // setup argument that looks like "--package=" from being read as an option.
  arguments.emplace_back(kEndOfOptions);
  arguments.insert(arguments.end(), request.setupArguments.begin(), request.setupArguments.end());
  return arguments;
}

std::optional<RootSetupRequest> ParseRootSetupArguments(const std::vector<std::string>& arguments) {
  if (arguments.empty() || arguments.front() != kRootSetupRole) return std::nullopt;
  RootSetupRequest request;
  bool havePackage = false, haveDigest = false, haveDisplay = false, haveAuthority = false, haveStatement = false;
  bool haveProduct = false, haveInstalledVersion = false;
  std::size_t at = 1;
  // Each option once; a value is taken only in the form the user side writes.
  auto take = [](std::string_view argument, std::string_view option, bool& seen, std::string& value) {
    // A repeated option is not taken, so it falls through the other branches to the final refusal.
    if (!argument.starts_with(option) || seen) return false;
    seen = true;
    value = std::string(argument.substr(option.size()));
    return true;
  };
  // The first "--" ends the options; a later one belongs to setup and is passed on unchanged.
  for (; at < arguments.size() && arguments[at] != kEndOfOptions; ++at) {
    const std::string& argument = arguments[at];
    std::string value;
    if (take(argument, kPackage, havePackage, request.packagePath)) {
      if (request.packagePath.empty() || request.packagePath.front() != '/') return std::nullopt;
    } else if (take(argument, kSha256, haveDigest, value)) {
      const auto digest = ParseSha256(value);
      if (!digest) return std::nullopt;
      request.packageSha256 = *digest;
    } else if (take(argument, kDisplay, haveDisplay, request.display)) {
      if (!IsAcceptedEnvironmentValue("DISPLAY", request.display)) return std::nullopt;
    } else if (take(argument, kXauthority, haveAuthority, request.xauthority)) {
      if (request.xauthority.empty() || request.xauthority.front() != '/' ||
          !IsAcceptedEnvironmentValue("XAUTHORITY", request.xauthority))
        return std::nullopt;
    } else if (take(argument, kStatement, haveStatement, value)) {
      auto bytes = BytesOfHex(value);
      if (!bytes || bytes->empty()) return std::nullopt;
      request.statement = std::move(*bytes);
    } else if (take(argument, kProduct, haveProduct, request.productCode)) {
      if (!IsPlainWord(request.productCode)) return std::nullopt;
    } else if (take(argument, kInstalledVersion, haveInstalledVersion, request.installedVersion)) {
      if (!IsPlainWord(request.installedVersion)) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  // Reaching the end of the list means that no "--" was found.
  if (at == arguments.size() || !havePackage || !haveDigest) return std::nullopt;
  // A statement is checked for a product: both or neither.
  if (haveStatement != haveProduct || (haveInstalledVersion && !haveStatement)) return std::nullopt;
  // The + 1 skips the "--". With five arguments and "--" at index 3, setup gets the one at index
  // 4; with "--" last, it gets an empty list.
  request.setupArguments.assign(arguments.begin() + static_cast<std::ptrdiff_t>(at) + 1, arguments.end());
  return request;
}

}  // namespace rootside
