// The program a test first stage carries: it writes what it was started
// with (its arguments, the copy's name variable, its own file and folder)
// into the file FIRST_STAGE_RECORD names, and ends with the status
// FIRST_STAGE_STATUS gives (0 without it). With FIRST_STAGE_AWAIT_SIGNAL set
// it then writes "waiting" and waits for SIGTERM (30 s at most), which it
// records as "signal 15" before it ends.
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  const char* record = std::getenv("FIRST_STAGE_RECORD");
  if (record == nullptr) return 2;
  FILE* out = std::fopen(record, "w");
  if (out == nullptr) return 3;
  for (int k = 0; k < argc; ++k) std::fprintf(out, "arg %s\n", argv[k]);
  const char* name = std::getenv("STUB_PRIVATE_COPY_NAME");
  std::fprintf(out, "copy-name %s\n", name ? name : "<unset>");
  char path[PATH_MAX] = {};
  if (readlink("/proc/self/exe", path, sizeof path - 1) > 0) std::fprintf(out, "exe %s\n", path);
  if (getcwd(path, sizeof path) != nullptr) std::fprintf(out, "cwd %s\n", path);
  std::fclose(out);
  if (std::getenv("FIRST_STAGE_AWAIT_SIGNAL") != nullptr) {
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigprocmask(SIG_BLOCK, &term, nullptr);
    FILE* waiting = std::fopen(record, "a");
    if (waiting == nullptr) return 3;
    std::fputs("waiting\n", waiting);
    std::fclose(waiting);
    // Not for ever: a first stage that fails to pass the signal on must not
    // leave this process behind.
    const timespec limit = {30, 0};
    const int signal = sigtimedwait(&term, nullptr, &limit);
    FILE* got = std::fopen(record, "a");
    if (got == nullptr) return 3;
    std::fprintf(got, "signal %d\n", signal);
    std::fclose(got);
  }
  const char* status = std::getenv("FIRST_STAGE_STATUS");
  return status ? std::atoi(status) : 0;
}
