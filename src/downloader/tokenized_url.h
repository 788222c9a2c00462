// Exchange of a download URL for a tokenized URL at the token service.
//
// Runs on the calling thread (the download worker) and blocks it for one
// HTTP POST; shares nothing between calls, so any thread may call it.
#pragma once

#include <string>
#include <string_view>

namespace downloader {

// The token service endpoint this build was configured with (the build
// setting STUB_TOKEN_ENDPOINT); empty when none was, and then no exchange is
// ever made.
std::string_view TokenServiceEndpoint();

// Exchanges `url` at TokenServiceEndpoint(). True, with `url` replaced, when
// the service answered a non-empty tokenized URL; false, with `url` left as
// it was, on every failure: empty url or endpoint, an endpoint that is not
// http or https with a host and a path, no answer, an answer that is not
// valid UTF-8 or holds no value, and an answer that is not https for an
// https url. Nothing is logged.
bool ResolveTokenizedUrl(std::string& url);

// The same exchange against `endpoint` instead of the configured one.
bool ResolveTokenizedUrl(std::string& url, const std::string& endpoint);

// The value in a token service answer: the text between the first two double
// quotes after the first "tokenizedUrl": (case-sensitive, no JSON parsing,
// escapes kept as they are, so an escaped quote ends the value). Empty when
// the key or either quote is missing.
std::string ExtractTokenizedUrl(std::string_view answer);

}  // namespace downloader
