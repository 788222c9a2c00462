// The publisher key's text and the signature check over outside bytes: a
// key read from any text writes back as the same text in lower case, and no
// bytes pass as a signature under a fixed key (a forgery
// from random input would be a break of the check).
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "downloader/publisher_key.h"
#include "downloader/publisher_signature.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto key = downloader::ParsePublisherKey(text)) {
    std::string lower(text);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (downloader::FormatPublisherKey(*key) != lower) std::abort();
  }
  constexpr auto kKey =
      downloader::ParsePublisherKey("83addd9ccfc46e3567d2af15cfb4cd38984ea2da51d9162bc1305f8dcc1e4053");
  static_assert(kKey.has_value());
  // The first 64 bytes (or fewer) as the signature, the rest as the message.
  const std::size_t split = size < downloader::kPublisherSignatureSize ? size : downloader::kPublisherSignatureSize;
  const std::span<const std::uint8_t> bytes(data, size);
  if (downloader::VerifyPublisherSignature(*kKey, bytes.subspan(split), bytes.first(split))) std::abort();
  return 0;
}
