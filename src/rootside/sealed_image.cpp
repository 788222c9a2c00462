#include "rootside/sealed_image.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace rootside {
namespace {

#ifndef MFD_EXEC
#define MFD_EXEC 0x0010U
#endif
#ifndef F_SEAL_EXEC
#define F_SEAL_EXEC 0x0020
#endif

sys::UniqueFd NewMemoryFile() {
  // Kernels that know MFD_EXEC want it said for a file that will be run;
  // older ones refuse the unknown flag and make every memory file runnable.
  sys::UniqueFd fd(memfd_create("stub-root-side", MFD_CLOEXEC | MFD_ALLOW_SEALING | MFD_EXEC));
  if (!fd && errno == EINVAL) fd.Reset(memfd_create("stub-root-side", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  return fd;
}

}  // namespace

sys::UniqueFd SealedCopyOf(int sourceFd) {
  struct stat st{};
  if (fstat(sourceFd, &st) != 0) return sys::UniqueFd();
  sys::UniqueFd memory = NewMemoryFile();
  if (!memory) return memory;
  for (off_t offset = 0; offset < st.st_size;) {
    const ssize_t n = sendfile(memory.Get(), sourceFd, &offset, static_cast<std::size_t>(st.st_size - offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;  // the file shrank under us
      return sys::UniqueFd();
    }
  }
  if (fchmod(memory.Get(), 0500) != 0) return sys::UniqueFd();
  int seals = F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;
  if (fcntl(memory.Get(), F_ADD_SEALS, seals | F_SEAL_EXEC) != 0 &&
      (errno != EINVAL || fcntl(memory.Get(), F_ADD_SEALS, seals) != 0))
    return sys::UniqueFd();
  // A file with a writable descriptor open cannot be executed (ETXTBSY):
  // only a read-only one is kept.
  const std::string self = "/proc/self/fd/" + std::to_string(memory.Get());
  return sys::UniqueFd(open(self.c_str(), O_RDONLY | O_CLOEXEC));
}

sys::UniqueFd SealedRunningImage() {
  const sys::UniqueFd image(open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
  if (!image) return sys::UniqueFd();
  return SealedCopyOf(image.Get());
}

}  // namespace rootside
