/*
 * Tries the libraries one after another, each in a forked child, and learns the outcome from two
 * channels: the exit status says whether it loaded, the pipe carries the reason when it did not.
 * The parent reads the pipe to its end and only then reaps the child.
 */
#include "firststage/library_check.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

#include "sys/unique_fd.h"

namespace firststage {
namespace {

// In the child: loads the library, writes the refusal's text (nothing when
// it loaded) and ends without running this program's exit handlers.
[[noreturn]] void TryInChild(const std::string& soname, int reply) {
  // RTLD_NOW resolves every undefined symbol at once, so a library that is present but lacks a
  // symbol is refused here too.
  if (dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL) != nullptr) _exit(0);
  const char* error = dlerror();
  const std::string_view text = error != nullptr ? error : "dlopen failed without saying why";
  for (std::size_t at = 0; at < text.size();) {
    const ssize_t wrote = write(reply, text.data() + at, text.size() - at);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) break;
    at += static_cast<std::size_t>(wrote);
  }
  _exit(1);
}

// Nothing when the library loaded; else why not.
std::optional<std::string> TryToLoad(const std::string& soname) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return std::string("no pipe for the check: ") + std::strerror(errno);
  sys::UniqueFd readEnd(fds[0]);
  sys::UniqueFd writeEnd(fds[1]);
  const pid_t child = fork();
  if (child < 0) return std::string("no process for the check: ") + std::strerror(errno);
  if (child == 0) TryInChild(soname, writeEnd.Get());
  // The parent's copy of the write end must go before the loop: while it is open, read never
  // reports the end and the parent would wait forever.
  writeEnd.Reset();

  std::string text;
  char buffer[512];
  // Reading comes before waitpid because a child whose text overfills the pipe blocks in write
  // until someone reads.
  for (;;) {
    const ssize_t got = read(readEnd.Get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return std::string("the check's process was lost: ") + std::strerror(errno);
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
  // A crash while loading kills only the child; the signal's number is then the reason.
  if (WIFSIGNALED(status))
    return "loading it ended the check's process (signal " + std::to_string(WTERMSIG(status)) + ")";
  return text.empty() ? std::string("it did not load") : text;
}

}  // namespace

std::vector<MissingLibrary> FindMissingLibraries(const std::vector<std::string>& sonames) {
  std::vector<MissingLibrary> missing;
  for (const std::string& soname : sonames) {
    if (std::optional<std::string> reason = TryToLoad(soname)) missing.push_back({soname, std::move(*reason)});
  }
  return missing;
}

}  // namespace firststage
