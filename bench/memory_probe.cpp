// Driver of bench/memory.sh: the memory a program takes while it shows a
// page, summed over every process it starts (WebKit's included), the same
// way for every program: once the screen shows the page's progress bar
// moving, the proportional set size (PSS, /proc/PID/smaps_rollup) of every
// process the run started is read and summed, several times a few hundred
// ms apart, and the sample with the median total is the run's figure.
//
// The run's processes are this driver's descendants, less the X server, the
// window manager and the server it was given: it is the subreaper of
// whatever a run starts, so a process whose parent went (a double fork, a
// sandbox's helper) still counts. PSS divides every shared page among the
// processes that map it, so the sum over a run counts a library it loads
// once, wherever else the same library is mapped on the machine (shared by
// another program, it counts in part); the programs take turns so that such
// neighbours weigh on both alike.
//
//   memory_probe RUNS SAMPLES RRGGBB [--server PROGRAM [ARGUMENT...]] -- NAME PROGRAM [ARGUMENT...] [-- NAME ...]...
//
// RRGGBB is a colour only the progress bar's value shows; the bar counts as
// moving once a row of the screen holds a few pixels of it side by side.
// The server (a package server, say) starts once, inside the driver's
// network namespace, before the first run. Per run it prints
// `run=K program=NAME pss_kib=N pages_kib=M` (M: the distinct physical pages
// the run's processes map, each counted once and whole, so that other
// programs on the machine that share them do not shrink it) and one line
// per process of that sample,
// `run=K program=NAME process=EXE depth=D pss_kib=N` (depth 0 is the
// program as started, 1 its children, and so on; a process that lost its
// parent counts as depth 1).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "probe_runs.h"
#include "support/scratch_folder.h"
#include "support/window_manager.h"
#include "support/xvfb_server.h"

namespace {

using namespace bench;

// The bar's value this many pixels long: a moving bar, not a stray pixel of
// a picture that happens to have the colour.
constexpr int kBarRunPixels = 3;
constexpr auto kProgressLimit = std::chrono::seconds(40);
constexpr auto kSampleGap = std::chrono::milliseconds(400);

struct Process {
  pid_t pid = 0;
  std::string name;
  int depth = 0;
  long pssKib = 0;
};

struct Sample {
  long totalKib = 0;
  // The distinct physical pages the run's processes map, each counted once
  // however many of them (or of the machine's other processes) map it.
  long pagesKib = 0;
  // The kernel hid the frame numbers: pagesKib means nothing.
  bool framesHidden = false;
  std::vector<Process> processes;
};

// The file name of the process's program (its comm, which is cut at 15
// characters, when the link cannot be read).
std::string ProgramName(pid_t pid) {
  std::error_code error;
  const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
  if (!error) {
    std::string name = exe.filename().string();
    // A program replaced on disk while it runs.
    if (const auto deleted = name.find(" (deleted)"); deleted != std::string::npos) name.erase(deleted);
    return name;
  }
  std::string comm = ReadProcFile("/proc/" + std::to_string(pid) + "/comm");
  while (!comm.empty() && comm.back() == '\n') comm.pop_back();
  return comm;
}

// The "Pss:" line of the process's rollup, in KiB; nothing when the process
// has gone.
std::optional<long> PssKib(pid_t pid) {
  std::istringstream rollup(ReadProcFile("/proc/" + std::to_string(pid) + "/smaps_rollup"));
  for (std::string line; std::getline(rollup, line);) {
    if (line.rfind("Pss:", 0) == 0) return std::atol(line.c_str() + 4);
  }
  return std::nullopt;
}

// Adds the physical page frames of the process's resident pages to
// `frames`, from /proc/PID/pagemap (frame numbers need root). Only the
// mappings smaps shows with resident pages are read: WebKit reserves
// address space in gigabytes it never touches.
void AddPageFrames(pid_t pid, std::unordered_set<std::uint64_t>& frames) {
  const std::string folder = "/proc/" + std::to_string(pid);
  std::istringstream smaps(ReadProcFile(folder + "/smaps"));
  const int pagemap = open((folder + "/pagemap").c_str(), O_RDONLY | O_CLOEXEC);
  if (pagemap < 0) return;
  const long page = sysconf(_SC_PAGESIZE);
  std::uint64_t start = 0, end = 0;
  std::vector<std::uint64_t> entries;
  for (std::string line; std::getline(smaps, line);) {
    unsigned long long from = 0, to = 0;
    if (std::sscanf(line.c_str(), "%llx-%llx ", &from, &to) == 2 && line.find(':') > line.find(' ')) {
      start = from, end = to;
      continue;
    }
    if (line.rfind("Rss:", 0) != 0 || std::atol(line.c_str() + 4) == 0 || end <= start) continue;
    entries.resize((end - start) / page);
    const ssize_t got = pread(pagemap, entries.data(), entries.size() * sizeof entries[0],
                              static_cast<off_t>(start / page * sizeof entries[0]));
    for (ssize_t k = 0; k < got / static_cast<ssize_t>(sizeof entries[0]); ++k) {
      // Bit 63: present; bits 0-54: the frame, which reads as 0 to a
      // process without CAP_SYS_ADMIN.
      if (entries[k] >> 63) frames.insert(entries[k] & ((std::uint64_t{1} << 55) - 1));
    }
  }
  close(pagemap);
}

// Every process the run started: `root` and the driver's other children
// that are not `kept`, with all of their descendants.
Sample TakeSample(pid_t root, const std::set<pid_t>& kept) {
  Sample sample;
  std::unordered_set<std::uint64_t> frames;
  std::function<void(pid_t, int)> visit = [&](pid_t pid, int depth) {
    if (const auto pss = PssKib(pid)) {
      sample.processes.push_back({pid, ProgramName(pid), depth, *pss});
      sample.totalKib += *pss;
      AddPageFrames(pid, frames);
    }
    for (const pid_t child : ChildrenOf(pid)) visit(child, depth + 1);
  };
  visit(root, 0);
  for (const pid_t orphan : ChildrenOf(getpid())) {
    if (orphan != root && !kept.count(orphan)) visit(orphan, 1);
  }
  sample.framesHidden = frames.count(0) > 0;
  sample.pagesKib = static_cast<long>(frames.size() * (sysconf(_SC_PAGESIZE) / 1024));
  return sample;
}

// Whether a row of the screen holds the colour in kBarRunPixels pixels side
// by side.
bool ScreenShowsBar(Display* display, unsigned long pixel, unsigned long mask) {
  const Window root = DefaultRootWindow(display);
  const int width = DisplayWidth(display, DefaultScreen(display));
  const int height = DisplayHeight(display, DefaultScreen(display));
  XImage* image = XGetImage(display, root, 0, 0, width, height, AllPlanes, ZPixmap);
  if (!image) return false;
  bool seen = false;
  for (int row = 0; row < height && !seen; ++row) {
    int run = 0;
    for (int column = 0; column < width && !seen; ++column) {
      run = (XGetPixel(image, column, row) & mask) == pixel ? run + 1 : 0;
      seen = run >= kBarRunPixels;
    }
  }
  XDestroyImage(image);
  return seen;
}

unsigned long Scale(std::uint32_t channel, unsigned long mask) {
  if (mask == 0) return 0;
  int shift = 0;
  while (!((mask >> shift) & 1)) ++shift;
  const unsigned long top = mask >> shift;
  return (((channel & 0xff) * top + 127) / 255) << shift;
}

// The run's sample with the median total, or nothing with the reason on
// standard error.
std::optional<Sample> MeasureRun(Display* display, std::uint32_t rgb, int samples, const Program& program,
                                 const RunFolders& folders, const std::set<pid_t>& kept) {
  const Visual* visual = DefaultVisual(display, DefaultScreen(display));
  const unsigned long pixel =
      Scale(rgb >> 16, visual->red_mask) | Scale(rgb >> 8, visual->green_mask) | Scale(rgb, visual->blue_mask);
  const unsigned long mask = visual->red_mask | visual->green_mask | visual->blue_mask;
  const pid_t pid = Start(program, folders);
  if (pid < 0) {
    std::perror("memory_probe: fork");
    return std::nullopt;
  }
  const auto start = Clock::now();
  bool shown = false, ended = false;
  while (!shown && !ended && Clock::now() - start < kProgressLimit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    shown = ScreenShowsBar(display, pixel, mask);
    int status = 0;
    ended = !shown && waitpid(pid, &status, WNOHANG) == pid;
  }
  std::vector<Sample> taken;
  for (int k = 0; shown && k < samples; ++k) {
    if (k > 0) std::this_thread::sleep_for(kSampleGap);
    taken.push_back(TakeSample(pid, kept));
  }
  // The run must still be the same run at its end: a program that went
  // away while it was sampled took less than it would have.
  int status = 0;
  const bool whole = shown && waitpid(pid, &status, WNOHANG) == 0;
  if (!EndRun(pid, kept)) std::fprintf(stderr, "memory_probe: %s's processes would not end\n", program.name.c_str());
  if (!whole) {
    std::fprintf(stderr, "memory_probe: %s %s; its output:\n%s\n", program.name.c_str(),
                 !shown ? (ended ? "ended before its progress showed" : "never showed its progress")
                        : "ended while it was measured",
                 Tail(folders.path() + "/output.log").c_str());
    return std::nullopt;
  }
  if (taken.front().framesHidden) {
    std::fprintf(stderr, "memory_probe: /proc/PID/pagemap shows no frame numbers; the probe needs CAP_SYS_ADMIN\n");
    return std::nullopt;
  }
  std::sort(taken.begin(), taken.end(), [](const Sample& a, const Sample& b) { return a.totalKib < b.totalKib; });
  return taken[taken.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 7) {
    std::fprintf(stderr,
                 "usage: memory_probe RUNS SAMPLES RRGGBB [--server PROGRAM [ARGUMENT...]] -- NAME PROGRAM "
                 "[ARGUMENT...] [-- NAME ...]...\n");
    return 2;
  }
  const int runs = std::atoi(argv[1]);
  const int samples = std::max(1, std::atoi(argv[2]));
  const std::uint32_t rgb = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 16));
  Program server{"server", {}};
  std::vector<Program> programs;
  int k = 4;
  if (std::strcmp(argv[k], "--server") == 0) {
    for (++k; k < argc && std::strcmp(argv[k], "--") != 0; ++k) server.argv.emplace_back(argv[k]);
  }
  for (; k < argc; ++k) {
    if (std::strcmp(argv[k], "--") == 0) {
      programs.emplace_back();
    } else if (programs.empty()) {
      std::fprintf(stderr, "memory_probe: %s comes before the first --\n", argv[k]);
      return 2;
    } else if (programs.back().name.empty()) {
      programs.back().name = argv[k];
    } else {
      programs.back().argv.emplace_back(argv[k]);
    }
  }
  if (programs.empty()) {
    std::fprintf(stderr, "memory_probe: no program to measure\n");
    return 2;
  }
  for (const Program& program : programs) {
    if (program.argv.empty()) {
      std::fprintf(stderr, "memory_probe: %s has no program\n", program.name.c_str());
      return 2;
    }
  }

  // Whatever a run starts and leaves behind comes to us.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  testing_support::XvfbServer xvfb;
  if (xvfb.display().empty()) {
    std::fprintf(stderr, "memory_probe: Xvfb did not start (scripts/deps installs it)\n");
    return 1;
  }
  testing_support::WindowManager windowManager;
  if (!windowManager.ready()) {
    std::fprintf(stderr, "memory_probe: openbox did not start (scripts/deps installs it)\n");
    return 1;
  }
  // The programs reach the server on loopback, and only there.
  if (const std::string error = EnterOwnNetworkNamespace(); !error.empty()) {
    std::fprintf(stderr, "memory_probe: no network namespace of its own (%s); run it as root\n", error.c_str());
    return 1;
  }
  testing_support::ScratchFolder scratch;
  const RunFolders serverFolders(scratch.path(), "server");
  pid_t serverPid = -1;
  if (!server.argv.empty()) {
    serverPid = Start(server, serverFolders);
    // It has a moment to fail on its arguments or its port.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (serverPid < 0 || waitpid(serverPid, nullptr, WNOHANG) != 0) {
      std::fprintf(stderr, "memory_probe: the server did not start; its output:\n%s\n",
                   Tail(serverFolders.path() + "/output.log").c_str());
      return 1;
    }
  }
  const std::vector<pid_t> servers = ChildrenOf(getpid());
  const std::set<pid_t> kept(servers.begin(), servers.end());
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "memory_probe: cannot open the display %s\n", xvfb.display().c_str());
    return 1;
  }
  std::printf("display %s, %zu programs, %d runs each, %d samples a run, bar colour #%06X\n", xvfb.display().c_str(),
              programs.size(), runs, samples, rgb);
  std::fflush(stdout);
  int status = 0;
  for (int run = 1; run <= runs && status == 0; ++run) {
    for (const Program& program : programs) {
      const RunFolders folders(scratch.path(), "run-" + std::to_string(run) + "-" + program.name);
      const auto sample = MeasureRun(display, rgb, samples, program, folders, kept);
      if (!sample) {
        status = 1;
        break;
      }
      std::printf("run=%d program=%s pss_kib=%ld pages_kib=%ld\n", run, program.name.c_str(), sample->totalKib,
                  sample->pagesKib);
      for (const Process& process : sample->processes)
        std::printf("run=%d program=%s process=%s depth=%d pss_kib=%ld\n", run, program.name.c_str(),
                    process.name.c_str(), process.depth, process.pssKib);
      std::fflush(stdout);
    }
  }
  XCloseDisplay(display);
  if (serverPid > 0) {
    kill(serverPid, SIGTERM);
    waitpid(serverPid, nullptr, 0);
  }
  return status;
}
