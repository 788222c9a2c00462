/*
 * Signs package URLs for nginx's secure_link check by appending an expiry time and an MD5 digest
 * over that time, the path and a shared secret. FromSecretFile checks the secret and the origins
 * once and makes each origin end in a slash; Sign relies on that form to match a URL and to find
 * its path. Only paths that nginx would leave unchanged are signed, because both sides must hash
 * the same bytes.
 */
#include "service/token_signer.h"

#include <openssl/evp.h>

#include <cstring>

#include "sys/file_io.h"

namespace service {
namespace {

// The signs refused here have a meaning of their own in an nginx configuration: $ starts a
// variable, ; ends a directive, and quotes, backslash and braces delimit or escape.
bool IsSecretCharacter(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte <= 0x20 || byte >= 0x7F) return false;
  return c != '"' && c != '\'' && c != '$' && c != '\\' && c != ';' && c != '{' && c != '}';
}

// The bytes of a path that nginx's $uri holds unchanged.
bool IsPlainPathCharacter(char c) {
  // The percent sign is left out because nginx decodes escapes for $uri: %41 would be hashed here
  // as three characters and there as A.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == '/';
}

bool IsPlainPath(std::string_view path) {
  if (path.empty() || path[0] != '/') return false;
  for (const char c : path)
    if (!IsPlainPathCharacter(c)) return false;
  // By default nginx merges adjacent slashes, so /a//b would be hashed there as /a/b.
  if (path.find("//") != std::string_view::npos) return false;
  // Dot segments: nginx merges them away before $uri.
  std::string_view rest = path;
  // `rest` starts with a slash on each round. For /a/../b the segments are a and then .., which is
  // refused; a closing slash gives an empty last segment, which passes.
  while (!rest.empty()) {
    rest.remove_prefix(1);
    const std::size_t end = rest.find('/');
    const std::string_view segment = rest.substr(0, end);
    if (segment == "." || segment == "..") return false;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end);
  }
  return true;
}

std::string Base64UrlWithoutPadding(const unsigned char* bytes, std::size_t size) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  for (std::size_t at = 0; at < size; at += 3) {
    // Missing bytes of the last group count as zero, and the characters they alone would fill are
    // not written. An MD5 digest of 16 bytes makes five full groups and one single byte: 5 * 4 + 2
    // = 22 characters.
    const std::uint32_t group = (std::uint32_t{bytes[at]} << 16) | (at + 1 < size ? bytes[at + 1] << 8 : 0) |
                                (at + 2 < size ? bytes[at + 2] : 0);
    out += kAlphabet[(group >> 18) & 63];
    out += kAlphabet[(group >> 12) & 63];
    if (at + 1 < size) out += kAlphabet[(group >> 6) & 63];
    if (at + 2 < size) out += kAlphabet[group & 63];
  }
  return out;
}

// "scheme://authority" of an origin: where its path prefix begins.
std::size_t AuthorityEnd(std::string_view origin) {
  const std::size_t scheme = origin.find("://");
  return origin.find('/', scheme + 3);
}

}  // namespace

std::unique_ptr<TokenSigner> TokenSigner::FromSecretFile(const std::string& path, std::int64_t lifetimeSeconds,
                                                         std::vector<std::string> origins, std::string& error) {
  const sys::Result<std::string> content = sys::ReadWholeFile(path);
  if (!content.ok()) {
    error = "cannot read the token secret file " + path + ": " + std::strerror(content.error());
    return nullptr;
  }
  std::string secret = content.value();
  while (!secret.empty() && (secret.back() == '\n' || secret.back() == '\r')) secret.pop_back();
  if (secret.empty()) {
    error = "the token secret file " + path + " is empty";
    return nullptr;
  }
  for (const char c : secret) {
    if (!IsSecretCharacter(c)) {
      error = "the token secret in " + path +
              " must be printable ASCII without blanks, quotes, $, \\, ; or braces: nginx's secure_link_md5 line "
              "holds it";
      return nullptr;
    }
  }
  if (origins.empty()) {
    error = "the token service signs URLs of the package origins given with --sign-origin, and none is given";
    return nullptr;
  }
  for (std::string& origin : origins) {
    // The origin goes into the answer's JSON string unescaped: no quote,
    // backslash, blank or control character.
    bool printable = true;
    // Bytes from 0x80 up fail whether char is signed or not: they are either negative or above
    // 0x7F.
    for (const char c : origin) printable = printable && c > 0x20 && c < 0x7F;
    if (!(origin.starts_with("http://") || origin.starts_with("https://")) || !printable ||
        origin.find_first_of("?#@\"\\") != std::string::npos) {
      error = "a package origin is http[s]://host[:port] with an optional path, without query or credentials: " +
              origin;
      return nullptr;
    }
    if (AuthorityEnd(origin) == std::string::npos) origin += '/';
    if (origin.back() != '/') origin += '/';
  }
  return std::unique_ptr<TokenSigner>(new TokenSigner(std::move(secret), lifetimeSeconds, std::move(origins)));
}

std::string TokenSigner::Signature(std::string_view path, std::int64_t expires) const {
  // The secure_link_md5 expression in nginx must join the same parts in the same order: for the
  // path /pkg/a.zip expiring at 5000, the text is 5000/pkg/a.zip, one blank, then the secret.
  const std::string text = std::to_string(expires) + std::string(path) + " " + secret_;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // OpenSSL can refuse MD5, for example under a FIPS policy; the empty result is what Sign turns
  // into a 503.
  if (EVP_Digest(text.data(), text.size(), digest, &size, EVP_md5(), nullptr) != 1) return {};
  return Base64UrlWithoutPadding(digest, size);
}

std::variant<std::string, Refusal> TokenSigner::Sign(std::string_view url, std::int64_t now) const {
  for (const std::string& origin : origins_) {
    if (!url.starts_with(origin)) continue;
    // The path is cut at the authority, not at the end of the origin, so the origin's own path
    // prefix is part of what is hashed. A query or fragment stays in it too and fails the check
    // below.
    const std::string_view path = url.substr(AuthorityEnd(origin));
    if (!IsPlainPath(path))
      return Refusal{400, "unsigned_path",
                     "the URL's path must be letters, digits, - . _ ~ and single slashes, without dot segments, "
                     "query or fragment\n"};
    const std::int64_t expires = now + lifetime_;
    const std::string signature = Signature(path, expires);
    if (signature.empty()) return Refusal{503, "digest_failed", "the service cannot sign now; try again later\n"};
    // The same `expires` must appear here and in the digest. The path check has ruled out a
    // question mark in the URL, so this one starts its query.
    return std::string(url) + "?md5=" + signature + "&expires=" + std::to_string(expires);
  }
  return Refusal{400, "foreign_url", "the URL is not under a package origin this service signs for\n"};
}

}  // namespace service
