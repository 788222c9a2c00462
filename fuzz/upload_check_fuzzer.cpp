// The reporting service's check of an upload over any bytes: a log archive
// or a minidump is taken or refused, never read outside its bytes; a
// refusal always names its reason and a status the sender can act on.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "fuzz_check.h"
#include "service/upload_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto checked = service::CheckUpload(std::string_view(reinterpret_cast<const char*>(data), size));
  if (const auto* refusal = std::get_if<service::Refusal>(&checked)) {
    fuzz::Check(!refusal->reason.empty() && (refusal->status == 400 || refusal->status == 415 || refusal->status == 503));
  } else {
    const auto& upload = std::get<service::CheckedUpload>(checked);
    fuzz::Check(upload.kind == "log" || upload.kind == "minidump");
  }
  return 0;
}
