// A folder on a disk that fills up: a small tmpfs in a mount namespace of the
// calling thread's own (threads it starts afterwards see it too) where the
// system allows one, else a file-size limit on the process, which fails
// writes the same way (EFBIG, also 112) but leaves the free space alone.
#pragma once

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>

#include <filesystem>
#include <string>

namespace testing_support {

class SmallDisk {
 public:
  SmallDisk(const std::string& folder, long bytes) : folder_(folder) {
    std::filesystem::create_directories(folder);
    mounted_ = unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
               mount("tmpfs", folder.c_str(), "tmpfs", 0, ("size=" + std::to_string(bytes)).c_str()) == 0;
    if (!mounted_) {
      oldHandler_ = signal(SIGXFSZ, SIG_IGN);
      getrlimit(RLIMIT_FSIZE, &oldLimit_);
      const rlimit limit{static_cast<rlim_t>(bytes), oldLimit_.rlim_max};
      limited_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
  }
  ~SmallDisk() {
    if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
    if (limited_) setrlimit(RLIMIT_FSIZE, &oldLimit_);
    if (!mounted_) signal(SIGXFSZ, oldHandler_);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  // A real file system that runs out of space (statvfs reports it).
  bool mounted() const { return mounted_; }
  bool usable() const { return mounted_ || limited_; }
  const std::string& folder() const { return folder_; }

 private:
  std::string folder_;
  bool mounted_ = false;
  bool limited_ = false;
  rlimit oldLimit_{};
  sighandler_t oldHandler_ = SIG_DFL;
};

}  // namespace testing_support
