/*
 * Writes and reads the text form of a signed package statement. FormatStatementLines builds the
 * lines to be signed and AppendStatementSignature adds the signature line; ParsePackageStatement
 * takes the same lines back in fixed order through LineReader. Writer and parser share the checks
 * for product, file and version, so a change to one of those rules affects both.
 */
#include "downloader/package_statement.h"

#include "downloader/dotted_version.h"
#include "downloader/hex_text.h"
#include "downloader/utc_time_text.h"

namespace downloader {
namespace {

// The line feed is part of the constant, so a first line with anything after the 1, such as 10,
// does not match.
constexpr std::string_view kFormatLine = "package-statement: 1\n";

bool IsPrintableWord(std::string_view text, std::size_t maxBytes) {
  if (text.empty() || text.size() > maxBytes) return false;
  for (const char c : text)
    if (c < 0x21 || c > 0x7E) return false;
  return true;
}

bool IsProductField(std::string_view text) { return IsPrintableWord(text, kMaxStatementProductBytes); }

bool IsFileField(std::string_view text) {
  return IsPrintableWord(text, kMaxStatementFileBytes) && text.find('/') == std::string_view::npos && text != "." &&
         text != "..";
}

bool IsVersionField(std::string_view text) { return ParseDottedVersion(text).has_value(); }

// The value is written unchecked, so callers must make sure first that it holds no line feed.
void AppendLine(std::string& text, std::string_view key, std::string_view value) {
  text.append(key).append(": ").append(value).push_back('\n');
}

// Takes the lines of a statement from the front of the text, one "key:
// value" at a time.
class LineReader {
 public:
  explicit LineReader(std::string_view text) : rest_(text) {}

  // The value of the next line when it has this key; nothing otherwise.
  std::optional<std::string_view> Take(std::string_view key) {
    // Requiring the colon and blank right after the key stops a longer key with the same beginning
    // from matching. A failed Take leaves rest_ as it was.
    if (!rest_.starts_with(key) || !rest_.substr(key.size()).starts_with(": ")) return std::nullopt;
    const std::size_t start = key.size() + 2;
    const std::size_t end = rest_.find('\n', start);
    if (end == std::string_view::npos) return std::nullopt;
    // For "file: a.zip" and a line feed, start is 6 and end is 11, so the value is "a.zip" and 12
    // bytes are removed. An empty value is returned as an empty view, and refusing it is left to
    // the field checks.
    const std::string_view value = rest_.substr(start, end - start);
    rest_.remove_prefix(end + 1);
    return value;
  }
  bool TakeExactly(std::string_view line) {
    if (!rest_.starts_with(line)) return false;
    rest_.remove_prefix(line.size());
    return true;
  }
  std::size_t Remaining() const { return rest_.size(); }

 private:
  std::string_view rest_;
};

}  // namespace

std::optional<std::string> FormatStatementLines(const PackageStatement& statement) {
  const std::optional<std::string> expires = FormatUtcTime(statement.expires);
  if (!IsProductField(statement.productCode) || !IsFileField(statement.fileName) ||
      !IsVersionField(statement.version) || !expires)
    return std::nullopt;
  std::string text(kFormatLine);
  AppendLine(text, "product", statement.productCode);
  AppendLine(text, "file", statement.fileName);
  AppendLine(text, "version", statement.version);
  AppendLine(text, "meta-sha256", FormatHex(statement.metaSha256));
  AppendLine(text, "package-sha256", FormatHex(statement.packageSha256));
  AppendLine(text, "expires", *expires);
  return text;
}

std::string AppendStatementSignature(std::string_view signedLines,
                                     std::span<const std::uint8_t, kPublisherSignatureSize> signature) {
  std::string text(signedLines);
  AppendLine(text, "signature", FormatHex(signature));
  return text;
}

std::optional<SignedStatement> ParsePackageStatement(std::string_view text) {
  if (text.size() > kMaxStatementBytes) return std::nullopt;
  LineReader lines(text);
  SignedStatement statement;
  if (!lines.TakeExactly(kFormatLine)) return std::nullopt;
  const auto product = lines.Take("product");
  if (!product || !IsProductField(*product)) return std::nullopt;
  const auto file = lines.Take("file");
  if (!file || !IsFileField(*file)) return std::nullopt;
  const auto version = lines.Take("version");
  if (!version || !IsVersionField(*version)) return std::nullopt;
  const auto meta = lines.Take("meta-sha256");
  if (!meta || !ParseHex(*meta, statement.fields.metaSha256, HexCase::kLowerOnly)) return std::nullopt;
  const auto package = lines.Take("package-sha256");
  if (!package || !ParseHex(*package, statement.fields.packageSha256, HexCase::kLowerOnly)) return std::nullopt;
  const auto expiresText = lines.Take("expires");
  const std::optional<std::int64_t> expires = expiresText ? ParseUtcTime(*expiresText) : std::nullopt;
  if (!expires) return std::nullopt;
  // Must come before the signature line is taken, while the bytes consumed are exactly the signed
  // ones. Of a 600-byte text with a 140-byte signature line left, this is the first 460 bytes. It
  // is a view, so the caller must keep the text alive while using it.
  statement.signedLines = text.substr(0, text.size() - lines.Remaining());
  const auto signature = lines.Take("signature");
  if (!signature || !ParseHex(*signature, statement.signature, HexCase::kLowerOnly)) return std::nullopt;
  if (lines.Remaining() != 0) return std::nullopt;
  // These fields are copied, so unlike signedLines they stay valid after the text is gone.
  statement.fields.productCode = std::string(*product);
  statement.fields.fileName = std::string(*file);
  statement.fields.version = std::string(*version);
  statement.fields.expires = *expires;
  return statement;
}

}  // namespace downloader
