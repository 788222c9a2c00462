// A network namespace of the calling thread's own, with only loopback up,
// for test programs and the benchmarks' probes alike (no GoogleTest here).
#pragma once

#include <errno.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace testing_support {

// Moves the calling thread (and every thread and child it starts later) into
// a fresh network namespace and brings "lo" up. Empty on success, else why not.
inline std::string EnterOwnNetworkNamespace() {
  if (unshare(CLONE_NEWNET) != 0) {
    return std::string("unshare(CLONE_NEWNET) failed: ") + std::strerror(errno) +
           " (these tests run as root, or with CAP_SYS_ADMIN)";
  }
  const int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return std::string("socket failed: ") + std::strerror(errno);
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  std::string error;
  if (ioctl(probe, SIOCGIFFLAGS, &request) != 0) {
    error = std::string("SIOCGIFFLAGS lo failed: ") + std::strerror(errno);
  } else {
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    if (ioctl(probe, SIOCSIFFLAGS, &request) != 0)
      error = std::string("lo cannot be brought up: ") + std::strerror(errno);
  }
  close(probe);
  return error;
}

}  // namespace testing_support
