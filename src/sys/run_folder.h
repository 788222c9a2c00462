// The one folder in the user's temporary folder that holds everything a run
// of the program puts there: the launcher's copy of the program, and the
// copy's log, page set, work and crash folders inside it. Whatever ends a
// process of the run, a crash or a kill included, what it made lies in a
// folder that someone still removes: the last process of the run to let go
// of it, or, when the whole run was killed, the next run of the same user.
//
// A run folder is "stub-run-<hex>" directly in GetTempFolder, mode 0700.
// Each process of the run holds a shared flock on the folder itself for as
// long as it uses it. A run folder whose lock nobody holds belongs to a run
// that is gone, however young it is; one whose lock is held is never
// removed by another run. Removal walks the folder through descriptors
// without following a symbolic link (temp_folders.h), and only folders of
// this name that the user owns, and that give nobody else access, count as
// run folders at all: root never removes what an ordinary account made.
//
// Create, Join and the destructor: main thread. CreatePrivateFolder: any
// thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "sys/result.h"
#include "sys/unique_fd.h"

namespace sys {

class RunFolder {
 public:
  // Removes the folders of runs that are gone, then makes a fresh run folder
  // and takes its lock. An error when there is no temporary folder or no
  // folder could be made there. Never null when ok.
  static Result<std::unique_ptr<RunFolder>> Create();
  // Shares the run folder `folder` (with or without a trailing "/"), when it
  // is one and is not being removed: EINVAL for a path that names no run
  // folder, EPERM for one that is not this user's private folder,
  // EWOULDBLOCK while another run removes it. Never null when ok.
  static Result<std::unique_ptr<RunFolder>> Join(const std::string& folder);
  // Lets go of the lock; when no other process holds it, removes the folder
  // with everything in it first.
  ~RunFolder();
  RunFolder(const RunFolder&) = delete;
  RunFolder& operator=(const RunFolder&) = delete;

  // With a trailing "/".
  const std::string& path() const { return path_; }

 private:
  RunFolder(UniqueFd folder, std::string parent, std::string name);

  UniqueFd folder_;  // holds the lock
  std::string parent_;
  std::string name_;
  std::string path_;
};

// Whether `name` is spelled as a run folder's name.
bool IsRunFolderName(std::string_view name);

// Removes every run folder in `tempFolder` whose lock nobody holds.
void RemoveAbandonedRunFolders(const std::string& tempFolder);

// A fresh private folder as CreateUniqueFolder makes it (with a trailing
// "/"): inside the process's run folder, the first RunFolder of the process
// that still lives, or in GetTempFolder when there is none (a tool, a test).
// An error when none could be made.
Result<std::string> CreatePrivateFolder();

}  // namespace sys
