// arc4random for the programs that carry libstdc++ inside them
// (static_dependencies.cmake): Debian 12's static libstdc++ refers to it
// from std::random_device, which its locale support links in, and glibc has
// it only from 2.36 on. This hidden definition satisfies that reference
// inside the program, so the program asks glibc for nothing newer than
// 2.34; no other library sees it. The installer itself never makes a
// random_device: this is reached only if a later change does.
#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

extern "C" __attribute__((visibility("hidden"))) uint32_t arc4random() {
  uint32_t value = 0;
  for (;;) {
    ssize_t got = getrandom(&value, sizeof value, 0);
    if (got == static_cast<ssize_t>(sizeof value)) return value;
    // Four bytes never come short from getrandom: only a signal interrupts
    // it. arc4random has no way to report a failure, and a made-up value
    // would be worse than stopping.
    if (got < 0 && errno != EINTR) abort();
  }
}
