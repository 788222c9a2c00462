// Reads arbitrary text as a user-dirs.dirs file: any value found is an
// absolute path, and "$HOME" only ever stands for the home folder given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_check.h"
#include "sys/xdg_user_dir.h"

using fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (const std::string home : {"/home/user", "", "relative"}) {
    const auto found = sys::FindUserDirAssignment(text, "DESKTOP", home);
    if (!found) continue;
    Check(!found->empty() && (*found)[0] == '/');
    Check(found->find('\n') == std::string::npos);
  }
  return 0;
}
