// Bounds on retries that would otherwise never end: a server that keeps
// ending transfers early without sending anything new, and a block that
// keeps arriving damaged. Giving up ends the task with an ordinary failure,
// so the caller's own retry loop and result codes still apply.
#pragma once

#include <chrono>
#include <cstdint>

#include "com/win32_error.h"

namespace downloader {

// Consecutive early ends without a single new byte before a transfer gives up.
constexpr std::uint32_t kMaxAttemptsWithoutProgress = 5;

// How many times one block may be downloaded again and still fail its check.
constexpr std::uint32_t kMaxRepairsOfOneBlock = 3;

// The result of a transfer that gave up: the connection kept ending early.
constexpr com::HRESULT kTransferGaveUp = com::HRESULT_FROM_WIN32(com::ERROR_INTERNET_CONNECTION_ABORTED);

// Pause before the next attempt after `stalled` consecutive attempts without
// progress: none after progress, then 100 ms doubling.
constexpr std::chrono::milliseconds PauseBeforeAttempt(std::uint32_t stalled) {
  return stalled == 0 ? std::chrono::milliseconds(0) : std::chrono::milliseconds(100) * (1 << (stalled - 1));
}

}  // namespace downloader
