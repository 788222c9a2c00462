#include "zip/unzip_to_folder.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "sys/unique_fd.h"
#include "zip/archive_reader.h"
#include "zip/entry_name.h"
#include "zip/entry_unpacker.h"
#include "zip/entry_workers.h"
#include "zip/first_failure.h"
#include "zip/pending_entry.h"

namespace zip {
namespace {

constexpr std::uint32_t kDosDirectoryAttribute = 0x10;
constexpr std::uint32_t kHostUnix = 3;
constexpr std::uint32_t kHostOsX = 19;

// Past this many threads the page cache's writes, not the inflating, set
// the pace.
constexpr unsigned kMostThreads = 16;
// Entries prepared ahead per thread: enough that a thread finding a small
// entry finds the next one waiting, few enough that the descriptors held
// (the file and its folder, per entry) stay a few dozen.
constexpr std::size_t kEntriesPerThread = 4;

// The Unix mode recorded for the entry, or 0 when the archive keeps none.
mode_t RecordedUnixMode(const EntryInfo& info) {
  if (info.hostSystem != kHostUnix && info.hostSystem != kHostOsX) return 0;
  return static_cast<mode_t>(info.externalAttributes >> 16);
}

bool IsFolderEntry(const EntryInfo& info) {
  return EndsWithSeparator(info.storedName) || (info.externalAttributes & kDosDirectoryAttribute) != 0 ||
         S_ISDIR(RecordedUnixMode(info));
}

// Permission bits for a new file: the recorded ones of a plain file, else the
// usual default; the umask applies to both.
mode_t CreationMode(const EntryInfo& info) {
  const mode_t recorded = RecordedUnixMode(info);
  const mode_t type = recorded & S_IFMT;
  if (recorded != 0 && (type == S_IFREG || type == 0)) return recorded & 0777;
  return 0666;
}

sys::UniqueFd Duplicate(int fd) { return sys::UniqueFd(fcntl(fd, F_DUPFD_CLOEXEC, 0)); }

// Opens (making where missing) each folder of `components` in turn below
// `root`, never following a link, and notes in `made` the folders it made.
// An invalid descriptor when one cannot be made or opened.
sys::UniqueFd OpenFolders(int root, const std::vector<std::string>& components, std::size_t count, MadeFolders& made) {
  sys::UniqueFd current = Duplicate(root);
  // Made folders form one chain below the first; a break in it (another
  // process at work in the folder) ends what is ours to remove.
  bool chainOpen = true;
  for (std::size_t k = 0; k < count && current; ++k) {
    const char* name = components[k].c_str();
    const bool madeHere = mkdirat(current.Get(), name, 0777) == 0;
    if (madeHere && chainOpen && made.names.empty()) made.parent = Duplicate(current.Get());
    if (madeHere && chainOpen && made.parent)
      made.names.emplace_back(name);
    else if (!made.names.empty() || madeHere)
      chainOpen = false;
    current = sys::UniqueFd(openat(current.Get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  return current;
}

// Removes the folders again, innermost first; one that is not empty stays.
void RemoveFolders(const MadeFolders& made) {
  if (!made.parent) return;
  std::vector<sys::UniqueFd> parents;
  parents.push_back(Duplicate(made.parent.Get()));
  for (std::size_t k = 0; k + 1 < made.names.size() && parents.back(); ++k)
    parents.emplace_back(
        openat(parents.back().Get(), made.names[k].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  for (std::size_t k = parents.size(); k-- > 0;)
    if (parents[k]) unlinkat(parents[k].Get(), made.names[k].c_str(), AT_REMOVEDIR);
}

// The directory, the local headers and the folder tree are read and changed
// on the caller's thread, entry after entry; the entries' data is written on
// workers, a bounded number of entries ahead of the oldest one not yet
// retired. The reporter is called on the caller's thread only, in entry
// order, so it hears what it would hear if the entries were unpacked one by
// one: progress before an entry once those before it are on disk, and the
// codes of the first failing entry.
class Extraction {
 public:
  Extraction(ArchiveReader& reader, int destinationFd, ZipReporter* reporter, unsigned threads)
      : reader_(reader),
        destinationFd_(destinationFd),
        reporter_(reporter),
        total_(reader.entryCount()),
        windowSize_(threads > 1 ? kEntriesPerThread * threads : 1) {
    if (threads > 1 && total_ > 1)
      workers_.emplace(std::min(threads, total_), total_, reader.DataStream(), failure_);
    else
      unpacker_.emplace(reader.DataStream(), failure_);
  }

  ~Extraction() { reader_.ReportReadsTo(nullptr); }

  // True when every entry was written. Runs on the caller's thread.
  bool Run() {
    unsigned next = 0;
    bool stopped = false;
    for (;;) {
      while (next < total_ && window_.size() < windowSize_ && !failure_.IsBefore(next) && !stopped) {
        // The entries begun are finished, as those before a failure are.
        stopped = reporter_ != nullptr && reporter_->StopRequested();
        if (stopped) break;
        window_.push_back(Prepare(next++));
        PendingEntry& entry = *window_.back();
        if (entry.fileExisted) {
          // Its file is there already, perhaps written by an entry still in
          // flight: it is written over only when every entry before it is
          // on disk, so that a failure before it keeps what was there.
          while (window_.size() > 1)
            if (!RetireFirst()) return false;
          OpenExisting(entry);
        }
      }
      if (window_.empty()) return !stopped;
      if (!RetireFirst()) return false;
    }
  }

 private:
  // Everything up to its data: the directory record, the folders, the file
  // (only when none of that name is there yet), the local header.
  std::unique_ptr<PendingEntry> Prepare(unsigned index) {
    auto entry = std::make_unique<PendingEntry>(index);
    reader_.ReportReadsTo(&entry->errors);
    PrepareFile(*entry);
    reader_.ReportReadsTo(nullptr);
    return entry;
  }

  void PrepareFile(PendingEntry& entry) {
    EntryInfo& info = entry.info;
    if (!reader_.MoveTo(entry.index, info)) return Fail(entry);
    const auto name = DecodeEntryName(info.storedName, info.utf8Flag);
    if (!name) return Fail(entry);
    auto components = ContainedComponents(*name);
    if (!components || destinationFd_ < 0) return Fail(entry);
    if (IsFolderEntry(info)) {
      // A folder that cannot be made is not an error of its own; a file
      // that needs it fails later.
      OpenFolders(destinationFd_, *components, components->size(), entry.madeFolders);
      entry.ok = true;
      return;
    }
    if (components->empty()) return Fail(entry);
    entry.parent = OpenFolders(destinationFd_, *components, components->size() - 1, entry.madeFolders);
    if (!entry.parent) return Fail(entry);
    entry.leaf = components->back();
    entry.file = sys::UniqueFd(openat(entry.parent.Get(), entry.leaf.c_str(),
                                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, CreationMode(info)));
    if (entry.file) {
      entry.fileOpened = entry.fileCreated = true;
      Start(entry);
    } else if (errno == EEXIST) {
      entry.fileExisted = true;
    } else {
      Fail(entry);
    }
  }

  // The file of that name is written over (not followed, if a link).
  void OpenExisting(PendingEntry& entry) {
    reader_.ReportReadsTo(&entry.errors);
    entry.file = sys::UniqueFd(openat(entry.parent.Get(), entry.leaf.c_str(),
                                      O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, CreationMode(entry.info)));
    entry.fileOpened = entry.file.Valid();
    if (entry.fileOpened)
      Start(entry);
    else
      Fail(entry);
    reader_.ReportReadsTo(nullptr);
  }

  // With the file open: finds the data and hands the entry on.
  void Start(PendingEntry& entry) {
    if (!reader_.LocateData(entry.dataPosition)) return Fail(entry);
    if (workers_) {
      entry.posted = true;
      workers_->Post(&entry);
    } else {
      unpacker_->Unpack(entry);
    }
  }

  void Fail(PendingEntry& entry) {
    entry.ok = false;
    failure_.Record(entry.index);
  }

  // Keeps the oldest entry, or ends the extraction with it: its own file
  // is removed, and so is everything that entries after it made.
  bool RetireFirst() {
    PendingEntry& entry = *window_.front();
    if (entry.posted) workers_->WaitFor(entry);
    entry.errors.ForwardTo(reporter_);
    if (entry.ok) {
      const unsigned following = entry.index + 1;
      window_.pop_front();
      if (reporter_ != nullptr && following < total_) reporter_->ReportProgress(following, total_);
      return true;
    }
    failure_.Record(entry.index);
    if (entry.fileOpened) {
      entry.file.Reset();
      unlinkat(entry.parent.Get(), entry.leaf.c_str(), 0);
    }
    while (window_.size() > 1) {
      PendingEntry& later = *window_.back();
      if (later.posted) workers_->WaitFor(later);
      RollBack(later);
      window_.pop_back();
    }
    window_.clear();
    return false;
  }

  static void RollBack(PendingEntry& entry) {
    entry.file.Reset();
    if (entry.fileCreated) unlinkat(entry.parent.Get(), entry.leaf.c_str(), 0);
    RemoveFolders(entry.madeFolders);
  }

  ArchiveReader& reader_;
  const int destinationFd_;
  ZipReporter* const reporter_;
  const unsigned total_;
  const std::size_t windowSize_;
  FirstFailure failure_;
  // Prepared and not yet retired, in entry order.
  std::deque<std::unique_ptr<PendingEntry>> window_;
  // One of the two: threads of their own, or this one.
  std::optional<EntryWorkers> workers_;
  std::optional<EntryUnpacker> unpacker_;
};

}  // namespace

unsigned UnzipThreadsForThisMachine() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  const int count = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
  return std::clamp(static_cast<unsigned>(count), 1u, kMostThreads);
}

bool UnzipToFolder(int archiveFd, const std::string& destination, ZipReporter* reporter, unsigned threads) {
  const auto reader = ArchiveReader::Open(archiveFd, reporter);
  if (!reader) return false;
  std::error_code ignored;
  std::filesystem::create_directories(destination, ignored);
  const sys::UniqueFd destinationFd(open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const unsigned total = reader->entryCount();
  if (reporter != nullptr && total > 0) reporter->ReportProgress(0, total);
  bool ok;
  {
    Extraction extraction(*reader, destinationFd.Get(), reporter, std::max(threads, 1u));
    ok = extraction.Run();
  }
  if (reporter != nullptr) reporter->ReportProgress(total, total);
  return ok;
}

}  // namespace zip
