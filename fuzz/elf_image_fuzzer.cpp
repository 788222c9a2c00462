// Reads arbitrary bytes as the program `stubtool pack` is given, and checks
// what pack relies on for whatever is accepted: the program's extent lies
// inside the file, and cutting the file at that extent (dropping an earlier
// page set) or appending to it (packing) leaves the reading unchanged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "stubtool/elf_image.h"

using fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view file(reinterpret_cast<const char*>(data), size);
  const auto image = stubtool::ReadElfImage(file);
  if (!image) return 0;
  Check(image->end >= 64 && image->end <= size);
  const auto cut = stubtool::ReadElfImage(file.substr(0, image->end));
  Check(cut && cut->end == image->end && cut->strippable == image->strippable);
  const auto grown = stubtool::ReadElfImage(std::string(file) + "PK\x05\x06 appended page set");
  Check(grown && grown->end == image->end && grown->strippable == image->strippable);
  return 0;
}
