// Who may see the dashboard: whoever sends its password, by HTTP Basic
// authentication (any user name). Basic rather than a login form with a
// session: the page changes nothing, so there is no session to steal and no
// form to forge across sites, nothing is kept on the server between
// requests, and every browser, curl and the tests' headless browser speak it
// without a script of ours. Its cost, the password on every request, is why
// the service belongs behind TLS wherever it leaves the machine.
//
// The password is compared in constant time, and an address that sends
// wrong passwords is refused for a while: after kAllowedFailures within
// kFailureWindow, every request of it gets 429 until the window has passed,
// right password or not, so that guessing costs a window per few tries.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace dashboard {

enum class GateVerdict {
  kAdmitted,
  kNoCredentials,  // 401 with the challenge; not counted as a failure
  kWrongPassword,  // 401 with the challenge; counted
  kTooManyFailures,  // 429
};

class PasswordGate {
 public:
  static constexpr int kAllowedFailures = 5;
  static constexpr std::chrono::seconds kFailureWindow{60};
  // Addresses remembered at most: beyond them the oldest are forgotten, so
  // that a flood of addresses cannot grow the table without end.
  static constexpr std::size_t kRememberedAddresses = 4096;

  using Clock = std::chrono::steady_clock;

  // `password` must not be empty.
  explicit PasswordGate(std::string password);

  // Any thread: the server's worker threads call it for every request.
  // `authorization` is the request's Authorization header (empty when it has
  // none), `address` the client's.
  GateVerdict Check(std::string_view authorization, const std::string& address, Clock::time_point now = Clock::now());

  // The seconds an address refused with 429 should wait.
  static int RetryAfterSeconds() { return static_cast<int>(kFailureWindow.count()); }

 private:
  struct Failures {
    int count = 0;
    Clock::time_point first;
  };

  bool PasswordMatches(std::string_view candidate) const;

  const std::string passwordDigest_;  // SHA-256 of the password
  std::mutex mutex_;
  std::map<std::string, Failures> failures_;  // guarded by mutex_
};

// The password of an "Authorization: Basic base64(user:password)" header;
// false when the header is not of that form.
bool BasicPassword(std::string_view authorization, std::string& password);

}  // namespace dashboard
