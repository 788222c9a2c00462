// Unpacks fuzzed archive bytes into a scratch folder nested three levels
// deep, and stops when anything appears outside it (a name that escaped) or
// anything inside it is a link (the unpacker never makes one), or when the
// progress it reports does not count up to its end.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "sys/temp_folders.h"
#include "zip/unzip_to_folder.h"
#include "zip/zip_reporter.h"

namespace {

namespace fs = std::filesystem;

// The folders and the open archive file that the runs of one process share. Only a/b/out changes
// between inputs, so the rest can be compared with a fixed list of names.
struct Scratch {
  Scratch() {
    // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the
    // X's.
    char pattern[] = "/tmp/unzip_fuzzer.XXXXXX";
    root = mkdtemp(pattern);
    // "out" is left for the unpacker to make. An entry name that climbs one, two or three levels
    // from there lands in b, a or root, which are the folders CheckNothingOutside lists.
    fs::create_directories(root + "/a/b");
    archive = open((root + "/archive.zip").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  }
  ~Scratch() {
    close(archive);
    // The overload with an error code does not throw on a file system error, which would end the
    // process from a destructor.
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  static Scratch& Get() {
    // Built on the first input and removed at normal exit. std::abort skips the destructor, so the
    // folder stays on disk after a failed check.
    static Scratch scratch;
    return scratch;
  }
  std::string root;
  int archive = -1;
};

class CheckingReporter : public zip::ZipReporter {
 public:
  void ReportProgress(unsigned current, unsigned total) override {
    // Progress must rise strictly under an unchanged total: 1/3, 2/3, 3/3 passes, while 2/3 twice
    // or 2/3 then 3/4 stops the run. The first call may start anywhere up to the total.
    if (current > total || (calls_ > 0 && (total != total_ || current <= last_))) Die("progress out of order");
    last_ = current, total_ = total, ++calls_;
  }
  void ReportError(unsigned) override {}
  // An archive for which no progress was reported passes. Once progress has begun it must reach
  // the total, even if errors were reported on the way.
  void CheckEnded() const {
    if (calls_ > 0 && last_ != total_) Die("progress did not end at the total");
  }

 private:
  [[noreturn]] static void Die(const char* why) {
    std::fprintf(stderr, "unzip_fuzzer: %s\n", why);
    std::abort();
  }
  unsigned last_ = 0, total_ = 0, calls_ = 0;
};

// Lists one level only, so each folder on the way down needs its own call.
std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

void CheckNothingOutside(const Scratch& scratch) {
  const bool ok = Names(scratch.root) == std::set<std::string>{"a", "archive.zip"} &&
                  Names(scratch.root + "/a") == std::set<std::string>{"b"} &&
                  Names(scratch.root + "/a/b").size() <= 1 &&
                  (Names(scratch.root + "/a/b").empty() || *Names(scratch.root + "/a/b").begin() == "out");
  if (!ok) {
    std::fprintf(stderr, "unzip_fuzzer: something was written outside the destination\n");
    std::abort();
  }
  const std::string out = scratch.root + "/a/b/out";
  if (!fs::exists(out)) return;
  // The iterator does not follow links to folders by default, so such a link turns up as an entry
  // and is caught.
  for (auto it = fs::recursive_directory_iterator(out); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_symlink()) {
      std::fprintf(stderr, "unzip_fuzzer: a link was made: %s\n", it->path().c_str());
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Scratch& scratch = Scratch::Get();
  // Cut to nothing first: after a 500-byte input, a 100-byte one would otherwise keep 400 old
  // bytes at its end. pwrite takes its offset as an argument and leaves the descriptor's position
  // alone.
  if (ftruncate(scratch.archive, 0) != 0 || pwrite(scratch.archive, data, size, 0) != static_cast<ssize_t>(size))
    return 0;
  CheckingReporter reporter;
  zip::UnzipToFolder(scratch.archive, scratch.root + "/a/b/out", &reporter);
  reporter.CheckEnded();
  CheckNothingOutside(scratch);
  // Comes after the checks, which need the unpacked files, and before the next input, which would
  // otherwise unpack over them.
  static_cast<void>(sys::DeleteFolderTree(scratch.root + "/a/b/out/"));
  return 0;
}
