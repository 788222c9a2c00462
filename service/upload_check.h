// What PUT /v1/reportError may carry, told apart by its content (the
// installer sends both with the same Content-Type): a ZIP of log files or a
// minidump. Each is checked whole before it is stored, so that whoever opens
// it later, the dashboard or a debugger, gets a file that reads.
//
// Pure function of its input (the ZIP is read from a memory file of the
// calling thread's own); any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "service/refusal.h"

namespace service {

struct CheckedUpload {
  // "log" or "minidump", as the uploads table has them.
  std::string kind;
  // A minidump's crashed module's build id in hex, when its module list and
  // exception record name one.
  std::optional<std::string> buildId;
};

// The upload's kind, or a refusal: 415 for content that is neither, 400 for
// an archive whose end record, central directory, local headers or data
// (each entry inflated and its CRC-32 compared) do not check out, or a
// minidump whose header, stream directory or the streams read here reach
// outside the file.
std::variant<CheckedUpload, Refusal> CheckUpload(std::string_view body);

}  // namespace service
