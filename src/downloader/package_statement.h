// The publisher's statement about one package, published beside it as
// PACKAGE.meta.sig: which product and file it is, its version, the SHA-256
// of its meta file and of the whole package, and until when the statement
// holds. A text of eight lines, each "key: value" and a line feed, in this
// order and nothing else:
//
//   package-statement: 1
//   product: {B82595A4-F27E-4B48-BD75-5242C88F2C5D}
//   file: OstrelPro-64.zip
//   version: 3.2.1045
//   meta-sha256: <64 lower-case hex digits>
//   package-sha256: <64 lower-case hex digits>
//   expires: 2027-06-30T00:00:00Z
//   signature: <128 lower-case hex digits>
//
// The signature is the publisher's Ed25519 signature over the exact bytes of
// the seven lines before it, their line feeds included. The statement comes
// from outside: its parser takes this form exactly or nothing (no other
// key, order, blank, line end, case of hex digits or trailing byte), within
// kMaxStatementBytes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "downloader/publisher_signature.h"
#include "downloader/sha256.h"

namespace downloader {

// Longer than the longest statement the form allows: a download takes in
// no more.
constexpr std::size_t kMaxStatementBytes = 1024;
// The product code: printable ASCII without blanks, as the build names it.
constexpr std::size_t kMaxStatementProductBytes = 64;
// The package's file name: printable ASCII without blanks or "/" (a URL's
// last path segment as written), and neither "." nor "..".
constexpr std::size_t kMaxStatementFileBytes = 255;

struct PackageStatement {
  std::string productCode;
  std::string fileName;
  std::string version;  // dotted numbers (downloader/dotted_version.h)
  Sha256 metaSha256{};
  Sha256 packageSha256{};
  std::int64_t expires = 0;  // seconds since 1970-01-01T00:00:00Z
};

// A statement as it arrived: its fields, the bytes its signature covers (a
// view into the parsed text) and the signature.
struct SignedStatement {
  PackageStatement fields;
  std::string_view signedLines;
  std::array<std::uint8_t, kPublisherSignatureSize> signature{};
};

// The seven signed lines; nothing when a field does not fit the form.
std::optional<std::string> FormatStatementLines(const PackageStatement& statement);

// The whole statement: signedLines and the signature's line.
std::string AppendStatementSignature(std::string_view signedLines,
                                     std::span<const std::uint8_t, kPublisherSignatureSize> signature);

// Nothing unless text is exactly of the form. Verifies nothing: see
// VerifyPackageStatement.
std::optional<SignedStatement> ParsePackageStatement(std::string_view text);

}  // namespace downloader
