/*
 * Decides whether a signed statement admits a package, and turns each refusal into a result code
 * and a log line. VerifyPackageStatement goes from form to signature to the signed fields and
 * stops at the first refusal. CheckStatementMeta is a separate step that takes the fields the
 * first one returned and compares them with the meta file's bytes.
 */
#include "downloader/statement_verification.h"

#include <algorithm>

#include "com/win32_error.h"
#include "downloader/dotted_version.h"

namespace downloader {

StatementVerdict VerifyPackageStatement(const PublisherKey& key, std::string_view text, const ExpectedPackage& expected,
                                        std::int64_t now) {
  const std::optional<SignedStatement> statement = ParsePackageStatement(text);
  if (!statement) return StatementRefusal::kNotAStatement;
  const auto* signedBytes = reinterpret_cast<const std::uint8_t*>(statement->signedLines.data());
  // The signature covers the bytes of signedLines as they stand in the text, not the parsed
  // fields, so the parsed values count for nothing until this check has passed.
  if (!VerifyPublisherSignature(key, std::span(signedBytes, statement->signedLines.size()), statement->signature))
    return StatementRefusal::kBadSignature;
  // Only signed fields are looked at from here on.
  const PackageStatement& fields = statement->fields;
  if (fields.productCode != expected.productCode) return StatementRefusal::kOtherProduct;
  if (fields.fileName != expected.fileName) return StatementRefusal::kOtherFile;
  // The expiry second itself is already too late: with expires at 1000, a now of 999 passes and
  // 1000 is refused.
  if (now >= fields.expires) return StatementRefusal::kExpired;
  if (!expected.installedVersion.empty()) {
    const std::optional<DottedVersion> installed = ParseDottedVersion(expected.installedVersion);
    // A version that cannot be compared cannot be shown not to be a
    // rollback.
    if (!installed) return StatementRefusal::kInstalledVersionUnreadable;
    // Only a negative comparison refuses, so installing the same version again is allowed. The
    // unchecked dereference relies on a parsed statement having a version that ParseDottedVersion
    // accepts.
    if (CompareVersions(*ParseDottedVersion(fields.version), *installed) < 0) return StatementRefusal::kOlderVersion;
  }
  return fields;
}

std::optional<StatementRefusal> CheckStatementMeta(const PackageStatement& statement,
                                                   std::span<const std::uint8_t> meta) {
  Sha256 digest;
  // A failed hash is refused like a mismatch, and the short circuit keeps the undefined digest
  // from being compared.
  if (!Sha256Digest(meta, digest) || digest != statement.metaSha256) return StatementRefusal::kOtherMeta;
  return std::nullopt;
}

namespace {

struct RefusalRow {
  StatementRefusal refusal;
  com::HRESULT result;
};

// Both lookups below read this table, so a new refusal needs a row here as well as a case in
// StatementRefusalLine. Two refusals share the downgrade code, so a result cannot always be turned
// back into its refusal.
constexpr RefusalRow kRefusalResults[] = {
    {StatementRefusal::kNotAStatement, com::TRUST_E_SUBJECT_FORM_UNKNOWN},
    {StatementRefusal::kBadSignature, com::TRUST_E_BAD_DIGEST},
    {StatementRefusal::kOtherProduct, com::CERT_E_WRONG_USAGE},
    {StatementRefusal::kOtherFile, com::CERT_E_CN_NO_MATCH},
    {StatementRefusal::kExpired, com::CERT_E_EXPIRED},
    {StatementRefusal::kOlderVersion, com::HRESULT_FROM_WIN32(com::ERROR_INSTALL_PACKAGE_DOWNGRADE)},
    // The same answer as an older version: either way no rollback is ruled out.
    {StatementRefusal::kInstalledVersionUnreadable, com::HRESULT_FROM_WIN32(com::ERROR_INSTALL_PACKAGE_DOWNGRADE)},
    {StatementRefusal::kOtherMeta, com::CRYPT_E_HASH_VALUE},
};

}  // namespace

com::HRESULT StatementRefusalResult(StatementRefusal refusal) {
  for (const RefusalRow& row : kRefusalResults)
    if (row.refusal == refusal) return row.result;
  // Reached only for a refusal without a row. The code is also in the table, so
  // IsStatementRefusalResult still recognises it.
  return com::TRUST_E_BAD_DIGEST;
}

bool IsStatementRefusalResult(com::HRESULT hr) {
  return std::any_of(std::begin(kRefusalResults), std::end(kRefusalResults),
                     [hr](const RefusalRow& row) { return row.result == hr; });
}

std::string StatementRefusalLine(StatementRefusal refusal, const ExpectedPackage& expected) {
  const std::string refused = ": the package is refused.";
  switch (refusal) {
    case StatementRefusal::kNotAStatement: return "The signature file is no package statement" + refused;
    case StatementRefusal::kBadSignature: return "The package statement's signature does not verify" + refused;
    case StatementRefusal::kOtherProduct:
      return "The package statement is for another product than " + expected.productCode + refused;
    case StatementRefusal::kOtherFile:
      return "The package statement is for another file than " + expected.fileName + refused;
    case StatementRefusal::kExpired: return "The package statement has expired" + refused;
    case StatementRefusal::kOlderVersion:
      return "The package statement is for a version older than the installed " + expected.installedVersion + refused;
    case StatementRefusal::kInstalledVersionUnreadable:
      return "The installed version " + expected.installedVersion + " is no dotted version to compare with" + refused;
    case StatementRefusal::kOtherMeta: return "The package statement is for another meta file" + refused;
  }
  return "The package statement is refused" + refused;
}

}  // namespace downloader
