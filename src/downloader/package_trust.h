// What a download needs to trust a package beyond its transport: the
// publisher's key and what this run expects its statement to name; and
// where the statement is found.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "downloader/publisher_key.h"
#include "downloader/statement_verification.h"

namespace downloader {

// Appended to the package URL (before any token exchange), as ".meta" is.
constexpr std::string_view kStatementSuffix = ".meta.sig";

struct PackageTrust {
  PublisherKey key;
  ExpectedPackage expected;
};

// The build's key with expected; nothing when the build has no key, and
// then packages are trusted on their transport alone.
inline std::optional<PackageTrust> BuildPackageTrust(ExpectedPackage expected) {
  const std::optional<PublisherKey> key = BuildPublisherKey();
  if (!key) return std::nullopt;
  return PackageTrust{*key, std::move(expected)};
}

// A download's statement: at url, to be verified under trust. A statement
// that lets the package in is left, as it arrived, in accepted (when given),
// so that the side that runs setup as root can check it again.
struct StatementCheck {
  std::string url;
  PackageTrust trust;
  std::shared_ptr<std::string> accepted;
};

}  // namespace downloader
