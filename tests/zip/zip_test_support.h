// Shared by the ZIP layer's tests: a reporter that records what it hears,
// unpacking a file by path, and a folder's contents as one sorted list.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/scratch_folder.h"
#include "zip/unzip_to_folder.h"
#include "zip/zip_reporter.h"

namespace testing_support {

struct RecordingReporter : zip::ZipReporter {
  void ReportProgress(unsigned current, unsigned total) override { progress.emplace_back(current, total); }
  void ReportError(unsigned win32Error) override { errors.push_back(win32Error); }
  std::vector<std::pair<unsigned, unsigned>> progress;
  std::vector<unsigned> errors;
};

inline bool UnzipFile(const std::string& archive, const std::string& destination,
                      zip::ZipReporter* reporter = nullptr) {
  const int fd = open(archive.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = zip::UnzipToFolder(fd, destination, reporter);
  close(fd);
  return ok;
}

// Every path below `folder`, relative, folders with a trailing "/", links
// with a trailing "@"; sorted.
inline std::vector<std::string> TreeOf(const std::string& folder) {
  namespace fs = std::filesystem;
  std::vector<std::string> paths;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::string path = fs::path(it->path()).lexically_relative(folder).generic_string();
    if (it->is_symlink())
      path += "@";
    else if (it->is_directory())
      path += "/";
    paths.push_back(path);
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

}  // namespace testing_support
