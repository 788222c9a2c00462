// The root side's own folder for one run: made fresh inside a base folder
// that only root may change, mode 0700, held with a shared lock for the
// run's life, and removed with everything in it (without following links)
// when the owner goes; a later run removes the folders of runs that were
// killed before they could.
#pragma once

#include <optional>
#include <string>

#include "sys/unique_fd.h"

namespace rootside {

class RootWorkFolder {
 public:
  // A new folder "run-XXXXXX" in `base`, after removing the "run-" folders
  // there that no run holds. `base` is made 0700 when missing; an existing
  // one must be a real folder (no link) owned by root that group and others
  // cannot write. Nothing, with errno set, otherwise.
  static std::optional<RootWorkFolder> Create(const std::string& base);

  RootWorkFolder(RootWorkFolder&& other) noexcept;
  RootWorkFolder& operator=(RootWorkFolder&&) = delete;
  ~RootWorkFolder();

  // Without a trailing "/".
  const std::string& path() const { return path_; }
  // An O_DIRECTORY descriptor of the folder.
  int fd() const { return fd_.Get(); }

 private:
  RootWorkFolder(std::string path, sys::UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}

  std::string path_;
  sys::UniqueFd fd_;
};

}  // namespace rootside
