// A network namespace of the test process's own, with only loopback up: a
// server may listen on port 80 and nothing reaches the machine's network.
// Every test process of a program that registers it gets a namespace of
// its own (ctest runs each test in a process of its own), so tests that run
// side by side never meet on a port.
//
// Needs CAP_SYS_ADMIN (CI runs as root). Without it every test of the
// program fails with the reason: none of them is skipped.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/own_network_namespace.h"

namespace testing_support {

// Register once per test program, before main runs:
//   static auto* const kNamespace = testing::AddGlobalTestEnvironment(new testing_support::OwnNetworkNamespace);
// It enters the namespace before the first test, while the process has no
// other thread yet.
class OwnNetworkNamespace : public testing::Environment {
 public:
  void SetUp() override {
    const std::string error = EnterOwnNetworkNamespace();
    ASSERT_TRUE(error.empty()) << error;
  }
};

}  // namespace testing_support
