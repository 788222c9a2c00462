// Who gets past the dashboard's password, and how guessing is slowed.
#include <gtest/gtest.h>

#include <string>

#include "service/dashboard/password_gate.h"

namespace dashboard {
namespace {

// "Basic " + base64("user:" + password).
std::string Basic(const std::string& credentials) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t at = 0; at < credentials.size(); at += 3) {
    std::uint32_t group = static_cast<unsigned char>(credentials[at]) << 16;
    if (at + 1 < credentials.size()) group |= static_cast<unsigned char>(credentials[at + 1]) << 8;
    if (at + 2 < credentials.size()) group |= static_cast<unsigned char>(credentials[at + 2]);
    out += kAlphabet[(group >> 18) & 63];
    out += kAlphabet[(group >> 12) & 63];
    out += at + 1 < credentials.size() ? kAlphabet[(group >> 6) & 63] : '=';
    out += at + 2 < credentials.size() ? kAlphabet[group & 63] : '=';
  }
  return "Basic " + out;
}

struct HeaderCase {
  const char* name;
  std::string authorization;
  GateVerdict verdict;
};

TEST(PasswordGate, AdmitsTheRightPasswordOnly) {
  const HeaderCase cases[] = {
      {"right, any user", Basic("maker:s3cret pass"), GateVerdict::kAdmitted},
      {"right, no user", Basic(":s3cret pass"), GateVerdict::kAdmitted},
      {"scheme in other case", "bASIC " + Basic(":s3cret pass").substr(6), GateVerdict::kAdmitted},
      {"a colon in the password", Basic("a:b:s3cret pass"), GateVerdict::kWrongPassword},
      {"wrong", Basic("maker:s3cret"), GateVerdict::kWrongPassword},
      {"longer", Basic("maker:s3cret pass!"), GateVerdict::kWrongPassword},
      {"empty", Basic("maker:"), GateVerdict::kWrongPassword},
      {"none", "", GateVerdict::kNoCredentials},
      {"no colon", Basic("s3cret pass"), GateVerdict::kNoCredentials},
      {"another scheme", "Bearer s3cret pass", GateVerdict::kNoCredentials},
      {"not base64", "Basic !!!!", GateVerdict::kNoCredentials},
      {"cut base64", Basic(":s3cret pass").substr(0, 11), GateVerdict::kNoCredentials},
      {"data after padding", "Basic YQ==YQ==", GateVerdict::kNoCredentials},
  };
  for (const HeaderCase& c : cases) {
    PasswordGate gate("s3cret pass");
    EXPECT_EQ(gate.Check(c.authorization, "127.0.0.1"), c.verdict) << c.name;
  }
}

TEST(PasswordGate, AnAddressThatGuessesIsRefusedForAWindow) {
  PasswordGate gate("s3cret pass");
  const auto start = PasswordGate::Clock::now();
  for (int k = 0; k < PasswordGate::kAllowedFailures; ++k)
    EXPECT_EQ(gate.Check(Basic(":guess" + std::to_string(k)), "10.0.0.1", start), GateVerdict::kWrongPassword) << k;
  // Now even the right password waits, and asking without one is refused too.
  EXPECT_EQ(gate.Check(Basic(":s3cret pass"), "10.0.0.1", start), GateVerdict::kTooManyFailures);
  EXPECT_EQ(gate.Check("", "10.0.0.1", start + std::chrono::seconds(59)), GateVerdict::kTooManyFailures);
  // Another address is not held up.
  EXPECT_EQ(gate.Check(Basic(":s3cret pass"), "10.0.0.2", start), GateVerdict::kAdmitted);
  // The window over, the address starts afresh.
  const auto later = start + PasswordGate::kFailureWindow;
  EXPECT_EQ(gate.Check(Basic(":s3cret pass"), "10.0.0.1", later), GateVerdict::kAdmitted);
  EXPECT_EQ(gate.Check(Basic(":wrong"), "10.0.0.1", later), GateVerdict::kWrongPassword);
}

// Asking without a password is what a browser does first: it costs nothing.
TEST(PasswordGate, AskingWithoutAPasswordIsNotAFailure) {
  PasswordGate gate("s3cret pass");
  for (int k = 0; k < 3 * PasswordGate::kAllowedFailures; ++k)
    ASSERT_EQ(gate.Check("", "10.0.0.1"), GateVerdict::kNoCredentials);
  EXPECT_EQ(gate.Check(Basic(":s3cret pass"), "10.0.0.1"), GateVerdict::kAdmitted);
}

// A flood of addresses keeps the table bounded, and the newest guesser is
// still held.
TEST(PasswordGate, RemembersABoundedNumberOfAddresses) {
  PasswordGate gate("s3cret pass");
  auto now = PasswordGate::Clock::now();
  for (std::size_t k = 0; k < PasswordGate::kRememberedAddresses + 10; ++k) {
    now += std::chrono::milliseconds(1);
    gate.Check(Basic(":wrong"), "address " + std::to_string(k), now);
  }
  for (int k = 0; k < PasswordGate::kAllowedFailures; ++k) gate.Check(Basic(":wrong"), "guesser", now);
  EXPECT_EQ(gate.Check(Basic(":s3cret pass"), "guesser", now), GateVerdict::kTooManyFailures);
}

}  // namespace
}  // namespace dashboard
