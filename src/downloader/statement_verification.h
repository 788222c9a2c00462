// Whether a publisher's statement lets this run install a package: signed
// by the publisher's key, for this product and this package file, not
// expired, and not for a version older than the one installed (no
// rollback). The download checks it before it uses the meta file; the side
// that runs as root checks the same statement again, with its own clock,
// and then the package against the statement's SHA-256.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "com/hresult.h"
#include "downloader/package_statement.h"
#include "downloader/publisher_key.h"

namespace downloader {

// What this run expects the statement to name.
struct ExpectedPackage {
  std::string productCode;       // the edition's, as built
  std::string fileName;          // the package file's name, from its URL
  std::string installedVersion;  // as the key store records it; empty: none installed
};

// Why a statement does not let the package in. Each has its own log line
// (StatementRefusalLine) and its own HRESULT (StatementRefusalResult).
enum class StatementRefusal {
  kNotAStatement,               // not of the form (package_statement.h)
  kBadSignature,                // not the publisher's signature over these lines
  kOtherProduct,                // names another product code
  kOtherFile,                   // names another package file
  kExpired,                     // its expiry time has come
  kOlderVersion,                // a version older than the installed one
  kInstalledVersionUnreadable,  // the installed version is no dotted version
  kOtherMeta,                   // names another meta file (CheckStatementMeta)
};

using StatementVerdict = std::variant<PackageStatement, StatementRefusal>;

// The statement's fields when text is a statement of the form, signed by
// key, naming expected's product code and file name, with an expiry time
// after now (seconds since 1970-01-01T00:00:00Z, UTC) and a version not
// older than expected's installed version (when there is one; the same
// version is let in again). Otherwise the first refusal in the order of
// StatementRefusal. Any thread.
StatementVerdict VerifyPackageStatement(const PublisherKey& key, std::string_view text, const ExpectedPackage& expected,
                                        std::int64_t now);

// kOtherMeta unless the statement names the SHA-256 of exactly these meta
// file bytes; nothing then.
std::optional<StatementRefusal> CheckStatementMeta(const PackageStatement& statement,
                                                   std::span<const std::uint8_t> meta);

// The download's result for each refusal: trust and certificate codes
// that say "not the publisher's package for this run" rather than a
// network failure.
com::HRESULT StatementRefusalResult(StatementRefusal refusal);
// True for each of those results; not for TRUST_E_NOSIGNATURE, since a
// statement that never arrived may be a network failure.
bool IsStatementRefusalResult(com::HRESULT hr);

// The log line of a refusal, naming what this run expected.
std::string StatementRefusalLine(StatementRefusal refusal, const ExpectedPackage& expected);

}  // namespace downloader
