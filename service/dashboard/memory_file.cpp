/*
 * Copies bytes into an anonymous memory file and returns its owning descriptor, with the file
 * offset left at the end.
 */
#include "memory_file.h"

#include <sys/mman.h>
#include <unistd.h>

namespace dashboard {

sys::UniqueFd MemoryFileWith(const char* name, std::string_view bytes) {
  sys::UniqueFd file(memfd_create(name, MFD_CLOEXEC));
  if (!file) return file;
  // One write may take only part of the bytes, so the loop continues after them.
  for (std::size_t written = 0; written < bytes.size();) {
    const ssize_t n = write(file.Get(), bytes.data() + written, bytes.size() - written);
    if (n <= 0) return sys::UniqueFd();
    written += static_cast<std::size_t>(n);
  }
  return file;
}

}  // namespace dashboard
