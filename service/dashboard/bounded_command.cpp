/*
 * Starts a program with its output and errors going into two pipes, collects both in one poll loop
 * until they close or the time is up, then waits for the program and notes its exit code. Drain
 * does the reading and applies the cap. The order matters: the parent's write ends are closed
 * before the loop so that end of file can arrive, and a group past its limit is killed before
 * waitpid gives its number back.
 */
#include "bounded_command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "sys/unique_fd.h"

extern char** environ;

namespace dashboard {
namespace {

// Reads what is there into `into`, up to `cap` bytes kept; false at the end.
bool Drain(int fd, std::string& into, std::size_t cap) {
  char chunk[8192];
  const ssize_t n = read(fd, chunk, sizeof chunk);
  if (n < 0) return errno == EINTR || errno == EAGAIN;
  if (n == 0) return false;
  // Bytes past the cap are read and dropped, since a program facing a full pipe would block. With
  // a cap of 1048576 and 1048000 bytes kept, a chunk of 8192 adds 576.
  if (into.size() < cap) into.append(chunk, std::min<std::size_t>(static_cast<std::size_t>(n), cap - into.size()));
  return true;
}

}  // namespace

CommandOutcome RunBoundedCommand(const std::vector<std::string>& argv, int passedFd, const CommandLimits& limits) {
  CommandOutcome outcome;
  if (argv.empty()) {
    outcome.failure = "no program named";
    return outcome;
  }
  int out[2], err[2];
  // Close-on-exec keeps the pipes' own descriptors out of the started program; the copies made by
  // dup2 below do not carry the flag and stay open there.
  if (pipe2(out, O_CLOEXEC) != 0) {
    outcome.failure = std::string("no pipe: ") + std::strerror(errno);
    return outcome;
  }
  sys::UniqueFd outRead(out[0]), outWrite(out[1]);
  if (pipe2(err, O_CLOEXEC) != 0) {
    outcome.failure = std::string("no pipe: ") + std::strerror(errno);
    return outcome;
  }
  sys::UniqueFd errRead(err[0]), errWrite(err[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outWrite.Get(), 1);
  posix_spawn_file_actions_adddup2(&actions, errWrite.Get(), 2);
  if (passedFd >= 0) posix_spawn_file_actions_adddup2(&actions, passedFd, 3);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Group 0 makes a new group numbered as the program's own pid, which is what kill(-pid) below
  // relies on.
  posix_spawnattr_setpgroup(&attributes, 0);
  // The service may ignore or block signals; the program starts with none of that.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  // Without its flag here, an attribute set above would have no effect.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> arguments;
  // The pointers lead into argv's own strings, which stay unchanged until the spawn call is over.
  for (const std::string& a : argv) arguments.push_back(const_cast<char*>(a.c_str()));
  arguments.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, argv[0].c_str(), &actions, &attributes, arguments.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // While the parent holds a write end, its read end cannot report end of file, and the loop would
  // run to the time limit.
  outWrite.Reset();
  errWrite.Reset();
  if (spawned != 0) {
    // posix_spawnp returns the error number, so errno is not used here.
    outcome.failure = argv[0] + " could not be started: " + std::strerror(spawned);
    return outcome;
  }
  outcome.started = true;

  const auto deadline = std::chrono::steady_clock::now() + limits.time;
  bool outOpen = true, errOpen = true;
  while (outOpen || errOpen) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      outcome.timedOut = true;
      break;
    }
    // poll skips a negative descriptor, so a pipe that has ended no longer wakes the loop while
    // the other is still open.
    pollfd fds[2] = {{outOpen ? outRead.Get() : -1, POLLIN, 0}, {errOpen ? errRead.Get() : -1, POLLIN, 0}};
    // Waits a second at most, which also keeps a long limit within int; the loop then works out
    // the time left again.
    const int ready = poll(fds, 2, static_cast<int>(std::min<long long>(left, 1000)));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    // A closed pipe with nothing left in it may report POLLHUP without POLLIN. The read must still
    // happen, as its 0 is what ends this side.
    if (outOpen && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
      outOpen = Drain(outRead.Get(), outcome.output, limits.outputBytes);
    if (errOpen && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)))
      errOpen = Drain(errRead.Get(), outcome.errors, limits.outputBytes);
  }
  // Past the limit the whole group goes, so that nothing it started
  // outlives the read; killed before the wait, while the group's number is
  // still the program's.
  if (outcome.timedOut) kill(-pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A program ended by a signal, such as the kill above, has no exit code, and exitStatus keeps
  // its -1.
  if (WIFEXITED(status)) outcome.exitStatus = WEXITSTATUS(status);
  return outcome;
}

}  // namespace dashboard
