// Reads arbitrary bytes as pkexec's end: the first byte its exit status,
// the rest its standard error. Only 126 and 127 are a refusal, and only
// 127 with pkexec's words about the agent is a missing agent.
#include <sys/wait.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "product/failure_reason.h"

using fuzz::Check;
using product::FailureReason;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const int exitStatus = data[0];
  const std::string_view errors(reinterpret_cast<const char*>(data + 1), size - 1);
  // As waitpid gives an exit: the status in the second byte.
  const FailureReason reason = product::ElevationFailureReason(exitStatus << 8, errors);
  if (exitStatus != 126 && exitStatus != 127) Check(reason == FailureReason::kNone);
  if (exitStatus == 126) Check(reason == FailureReason::kAuthRefused);
  if (exitStatus == 127) {
    const bool agentWords = errors.find("Error creating textual authentication agent") != std::string_view::npos ||
                            errors.find("No authentication agent found") != std::string_view::npos;
    Check(reason == (agentWords ? FailureReason::kNoAuthAgent : FailureReason::kAuthRefused));
  }
  // A death by a signal is never pkexec's refusal.
  Check(product::ElevationFailureReason(data[0] & 0x7F ? (data[0] & 0x7F) : 9, errors) == FailureReason::kNone);
  return 0;
}
