// Parses arbitrary bytes as a publisher's statement, and checks that
// whatever is accepted is within the size cap, writes back to exactly the
// same bytes from its fields and signature, signs exactly its first seven
// lines, and that no input passes verification under a fixed key (a
// forgery from random input would be a break of the check).
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "downloader/package_statement.h"
#include "downloader/statement_verification.h"
#include "fuzz_check.h"

using fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  constexpr auto kKey =
      downloader::ParsePublisherKey("83addd9ccfc46e3567d2af15cfb4cd38984ea2da51d9162bc1305f8dcc1e4053");
  static_assert(kKey.has_value());
  const downloader::ExpectedPackage expected{"{B82595A4-F27E-4B48-BD75-5242C88F2C5D}", "OstrelPro-64.zip", "3.2.1045"};
  const auto verdict = downloader::VerifyPackageStatement(*kKey, text, expected, 0);
  Check(std::holds_alternative<downloader::StatementRefusal>(verdict));
  const auto statement = downloader::ParsePackageStatement(text);
  if (!statement) {
    Check(std::get<downloader::StatementRefusal>(verdict) == downloader::StatementRefusal::kNotAStatement);
    return 0;
  }
  Check(size <= downloader::kMaxStatementBytes);
  const auto lines = downloader::FormatStatementLines(statement->fields);
  Check(lines.has_value() && *lines == statement->signedLines);
  Check(statement->signedLines.data() == text.data());
  Check(downloader::AppendStatementSignature(*lines, statement->signature) == text);
  return 0;
}
