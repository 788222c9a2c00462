/*
 * Turns the command line's arguments into one ServerOptions, or stops at the first unusable
 * argument with a message in `error`. The main loop reads an option and its values, and hands the
 * two fault options to parsers that write straight into the options being built; a failure
 * discards that half-filled object. Path faults collect in a list per path, while a later token
 * fault replaces the earlier kind. Claim belongs to serving time: request handlers call it to
 * learn whether a parsed fault applies to the request at hand.
 */
#include "stubserver/server_options.h"

#include <charconv>
#include <string_view>

namespace stubserver {
namespace {

// The whole text must be digits: from_chars takes no leading space or plus sign, the end check
// refuses "12x", and empty or overflowing text comes back as an error. "-0" passes as 0.
std::optional<std::int64_t> ParseCount(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

struct KindName {
  std::string_view name;
  FaultKind kind;
  bool takesNumber;
  bool takesText;
};

constexpr KindName kKindNames[] = {
    {"drop-after", FaultKind::kDropAfter, true, false},      {"corrupt-at", FaultKind::kCorruptAt, true, false},
    {"ignore-range", FaultKind::kIgnoreRange, false, false}, {"status", FaultKind::kStatus, true, false},
    {"change-etag", FaultKind::kChangeEtag, false, false},   {"rate", FaultKind::kRate, true, false},
    {"extra-bytes", FaultKind::kExtraBytes, true, false},    {"chunked", FaultKind::kChunked, false, false},
    {"redirect", FaultKind::kRedirect, false, true},         {"endless", FaultKind::kEndless, false, false},
};

// PATH,KIND[=VALUE][,after=N][,times=K]
bool ParseFault(std::string_view spec, ServerOptions& options, std::string& error) {
  const auto firstComma = spec.find(',');
  if (firstComma == std::string_view::npos || firstComma == 0 || spec[0] != '/') {
    error = "--fault wants PATH,KIND[=VALUE][,after=N][,times=K] with PATH starting with /";
    return false;
  }
  const std::string path(spec.substr(0, firstComma));
  std::string_view rest = spec.substr(firstComma + 1);
  std::int64_t after = 0;
  std::int64_t times = -1;
  // The limits come last, taken from the end, so that a redirect's URL may
  // hold commas of its own.
  while (true) {
    // For "/a,status=503,after=2,times=1" the first pass takes times=1, the second after=2, and
    // the third finds no comma and leaves "status=503". When a limit is repeated, the leftmost one
    // wins, because it is read last.
    const auto lastComma = rest.rfind(',');
    if (lastComma == std::string_view::npos) break;
    const std::string_view limit = rest.substr(lastComma + 1);
    std::int64_t* target = limit.starts_with("times=") ? &times : limit.starts_with("after=") ? &after : nullptr;
    if (target == nullptr) break;
    // Both prefixes are six characters long, so one offset serves both; a new limit name of
    // another length needs its own.
    const auto count = ParseCount(limit.substr(6));
    if (!count) {
      error = "--fault: " + std::string(limit.substr(0, 5)) + " wants a count";
      return false;
    }
    *target = *count;
    rest = rest.substr(0, lastComma);
  }
  // Only the first '=' splits, so a redirect URL keeps those in its query.
  const auto equals = rest.find('=');
  const std::string_view name = rest.substr(0, equals);
  const std::string_view value = equals == std::string_view::npos ? std::string_view() : rest.substr(equals + 1);
  for (const KindName& kind : kKindNames) {
    if (kind.name != name) continue;
    Fault fault{.kind = kind.kind, .value = 0, .text = {}, .after = after, .times = times};
    if (kind.takesNumber) {
      const auto number = ParseCount(value);
      if (equals == std::string_view::npos || !number) {
        error = "--fault: " + std::string(name) + " wants a number";
        return false;
      }
      fault.value = *number;
    } else if (kind.takesText) {
      if (value.empty()) {
        error = "--fault: " + std::string(name) + " wants a value";
        return false;
      }
      fault.text = value;
    } else if (equals != std::string_view::npos) {
      error = "--fault: " + std::string(name) + " takes no value";
      return false;
    }
    // One path may hold several faults, kept in command-line order. Each has its own `seen`
    // counter, which copies of the options go on sharing.
    options.faults[path].push_back(std::move(fault));
    return true;
  }
  error = "--fault: unknown kind '" + std::string(name) + "'";
  return false;
}

bool ParseTokenFault(std::string_view spec, ServerOptions& options, std::string& error) {
  if (spec == "drop") {
    options.tokenFault = TokenFaultKind::kDrop;
    return true;
  }
  if (spec == "endless") {
    options.tokenFault = TokenFaultKind::kEndless;
    return true;
  }
  if (spec.starts_with("oversized=")) {
    // A bad count falls through to the usage message at the end, as does a status out of range
    // below.
    if (const auto bytes = ParseCount(spec.substr(10))) {
      options.tokenFault = TokenFaultKind::kOversized;
      options.tokenFaultBytes = *bytes;
      return true;
    }
  }
  if (spec.starts_with("status=")) {
    const auto status = ParseCount(spec.substr(7));
    if (status && *status >= 100 && *status <= 599) {
      options.tokenFault = TokenFaultKind::kStatus;
      options.tokenFaultStatus = static_cast<int>(*status);
      return true;
    }
  }
  error = "--token-fault wants status=CODE, drop, oversized=BYTES or endless";
  return false;
}

}  // namespace

// fetch_add returns the count before this request, so concurrent requests get distinct numbers.
// With after=2 and times=1, numbers 0 and 1 fail, 2 applies and 3 fails. Requests it does not
// apply to count too, so call it exactly once per request.
bool Fault::Claim() const {
  const std::int64_t number = seen->fetch_add(1);
  return number >= after && (times < 0 || number - after < times);
}

std::string TokenAnswerFor(const std::string& tokenizedUrl) {
  return "{\"tokenizedUrl\":\"" + tokenizedUrl + "\",\"expires\":3600}";
}

std::optional<ServerOptions> ParseServerOptions(const std::vector<std::string>& arguments, std::string& error) {
  ServerOptions options;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& name = arguments[i];
    // Every option takes one value, except --token and --token-answer, which take two.
    const std::size_t valueCount = (name == "--token" || name == "--token-answer") ? 2 : 1;
    // Makes the reads at i + 1 and i + 2 below valid. It runs before the name is looked at, so an
    // unknown option in last place is reported as wanting a value.
    if (i + valueCount >= arguments.size()) {
      error = name + " wants " + (valueCount == 2 ? "two values" : "a value");
      return std::nullopt;
    }
    const std::string& value = arguments[i + 1];
    if (name == "--root") {
      options.root = value;
    } else if (name == "--port") {
      const auto port = ParseCount(value);
      if (!port || *port > 65535) {
        error = "--port wants a number from 0 to 65535";
        return std::nullopt;
      }
      options.port = static_cast<int>(*port);
    } else if (name == "--log") {
      options.logPath = value;
    } else if (name == "--reports") {
      options.reportsPath = value;
    } else if (name == "--token") {
      options.tokenAnswers[value] = TokenAnswerFor(arguments[i + 2]);
    } else if (name == "--token-answer") {
      options.tokenAnswers[value] = arguments[i + 2];
    } else if (name == "--token-fault") {
      if (!ParseTokenFault(value, options, error)) return std::nullopt;
    } else if (name == "--fault") {
      if (!ParseFault(value, options, error)) return std::nullopt;
    } else {
      error = "unknown option '" + name + "'";
      return std::nullopt;
    }
    // Skips the values; the loop's own increment then skips the name.
    i += valueCount;
  }
  // Checked after the loop so that options may come in any order; an explicitly empty --root is
  // refused too.
  if (options.root.empty()) {
    error = "--root FOLDER is required";
    return std::nullopt;
  }
  return options;
}

}  // namespace stubserver
