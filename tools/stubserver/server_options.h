// What stubserver is told on its command line (see main.cpp for the syntax).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace stubserver {

enum class FaultKind {
  kDropAfter,    // close the connection after `value` body bytes
  kCorruptAt,    // send the byte at file offset `value` inverted
  kIgnoreRange,  // answer 200 with the whole file whatever Range asks
  kStatus,       // answer status `value` with a short text body
  kChangeEtag,   // a new entity tag on every response, so If-Range never matches
  kRate,         // at most `value` body bytes per second
  kExtraBytes,   // `value` bytes more than Content-Range says (Content-Length counts them)
  kChunked,      // no Content-Length: the body goes chunked
  kRedirect,     // answer 302 with Location `text`
  kEndless,      // a chunked body that never ends: the file, then filler for ever
};

struct Fault {
  FaultKind kind;
  std::int64_t value = 0;
  std::string text;
  // The requests of the path it applies to: those after the first `after`,
  // `times` of them (negative: all the rest).
  std::int64_t after = 0;
  std::int64_t times = -1;
  // Requests of the path counted so far, shared by the server's threads.
  std::shared_ptr<std::atomic<std::int64_t>> seen = std::make_shared<std::atomic<std::int64_t>>(0);

  // Counts one request against the fault; true when the fault applies to it.
  bool Claim() const;
};

enum class TokenFaultKind {
  kNone,
  kStatus,     // answer status `tokenFaultStatus` with an HTML error page
  kDrop,       // announce a body and close the connection halfway through it
  kOversized,  // a whole valid answer padded to `tokenFaultBytes`, chunked
  kEndless,    // the start of a valid answer, then filler for ever, chunked
};

struct ServerOptions {
  std::string root;
  int port = 0;
  std::string logPath;                              // request log; empty: standard error
  std::string reportsPath;                          // where report bodies go; empty: the report endpoints answer 404
  std::map<std::string, std::string> tokenAnswers;  // request body -> whole answer body
  TokenFaultKind tokenFault = TokenFaultKind::kNone;
  int tokenFaultStatus = 0;
  std::int64_t tokenFaultBytes = 0;
  std::map<std::string, std::vector<Fault>> faults;  // request path -> its faults
};

// Parses argv[1..]; on a usage error writes a message to `error`.
std::optional<ServerOptions> ParseServerOptions(const std::vector<std::string>& arguments, std::string& error);

// The answer body the token endpoint gives for a mapping URL=TOKENIZED.
std::string TokenAnswerFor(const std::string& tokenizedUrl);

}  // namespace stubserver
