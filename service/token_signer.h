// Download URLs signed for a limited time in the form nginx's secure_link
// module checks, configured on the package server as
//
//   secure_link $arg_md5,$arg_expires;
//   secure_link_md5 "$secure_link_expires$uri SECRET";
//
// (tools/nginx/package-server-tokens.conf): the URL gains
// "?md5=M&expires=T", T the Unix time it stops working and M the MD5 of
// "T" + the URL's path + " " + the secret, in base64url without padding.
// Only URLs under one of the configured package origins are signed, and
// only paths whose bytes nginx's $uri keeps as they are (no escapes, no dot
// segments, no doubled slash), so that the two sides hash the same text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "service/refusal.h"

namespace service {

class TokenSigner {
 public:
  // The secret is the file's content without its trailing line break: never
  // built in, never logged. Null, with `error`, when the file cannot be read,
  // is empty, or holds a character that would break nginx's configuration
  // line (a blank, a quote, '$', '\\', ';', braces, a control character).
  // Each origin is "http[s]://host[:port]" with an optional path prefix.
  static std::unique_ptr<TokenSigner> FromSecretFile(const std::string& path, std::int64_t lifetimeSeconds,
                                                     std::vector<std::string> origins, std::string& error);

  // `url` signed to expire lifetimeSeconds after `now`, or a refusal (400)
  // for a URL the service does not sign. Any thread.
  std::variant<std::string, Refusal> Sign(std::string_view url, std::int64_t now) const;

  // The md5 argument for `path` and `expires`: what nginx computes.
  std::string Signature(std::string_view path, std::int64_t expires) const;

 private:
  TokenSigner(std::string secret, std::int64_t lifetime, std::vector<std::string> origins)
      : secret_(std::move(secret)), lifetime_(lifetime), origins_(std::move(origins)) {}

  const std::string secret_;
  const std::int64_t lifetime_;
  const std::vector<std::string> origins_;
};

}  // namespace service
