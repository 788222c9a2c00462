// Unpacking on several threads: whatever order the entries' data reaches the
// disk in, the folder holds what unpacking them one by one would leave, and
// the reporter hears it in entry order on the caller's thread.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "support/random_bytes.h"
#include "support/scratch_folder.h"
#include "support/small_disk.h"
#include "zip/unzip_to_folder.h"
#include "zip_builder.h"
#include "zip_test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::RandomBytes;
using testing_support::ReadTextFile;
using testing_support::RecordingReporter;
using testing_support::ScratchFolder;
using testing_support::TreeOf;
using testing_support::WriteTextFile;
using testing_support::ZipBuilder;
using testing_support::ZipTestEntry;
using Tree = std::vector<std::string>;
using Progress = std::vector<std::pair<unsigned, unsigned>>;

constexpr std::size_t kMiB = 1 << 20;

bool UnzipWithThreads(const std::string& archive, const std::string& destination, zip::ZipReporter* reporter,
                      unsigned threads) {
  const int fd = open(archive.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = zip::UnzipToFolder(fd, destination, reporter, threads);
  close(fd);
  return ok;
}

std::string NumberedName(unsigned k) { return "f" + std::string(k < 10 ? "0" : "") + std::to_string(k) + ".bin"; }

std::size_t ThreadsOfThisProcess() {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}

// A joined thread has only woken its joiner: the kernel lists it under
// /proc/self/task until it has finished exiting, a moment later. So a count
// taken right after a join may still hold it; this one waits (boundedly) for
// the count to come down to `settled`, and returns what it saw last.
std::size_t ThreadsOnceDownTo(std::size_t settled) {
  std::size_t count = ThreadsOfThisProcess();
  for (int wait = 0; count > settled && wait < 2000; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    count = ThreadsOfThisProcess();
  }
  return count;
}

// Text that deflates well, so that inflating it takes a while.
std::string Text(std::size_t size, unsigned seed) {
  std::string text;
  while (text.size() < size)
    text += "line " + std::to_string(text.size() % 977) + " of seed " + std::to_string(seed) + "\n";
  text.resize(size);
  return text;
}

// Writes down what it hears. When entry `holdAt` is next (its progress
// comes once the entries before it are on disk) it holds the caller's
// thread until every path of `later` is whole on disk, and notes that it
// saw them: those entries can only have been written ahead of it.
struct HoldingReporter : zip::ZipReporter {
  void ReportProgress(unsigned current, unsigned total) override {
    events.push_back("progress " + std::to_string(current) + "/" + std::to_string(total));
    if (current == holdAt && current != total && LaterEntriesArrive()) events.push_back("later entries on disk");
  }
  void ReportError(unsigned win32Error) override { events.push_back("error " + std::to_string(win32Error)); }

  // A size of -1 stands for a folder.
  bool LaterEntriesArrive() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const auto arrived = [&] {
      for (const auto& [path, size] : later) {
        std::error_code error;
        const auto status = fs::status(folder + "/" + path, error);
        if (size < 0 ? !fs::is_directory(status) : !fs::is_regular_file(status)) return false;
        if (size >= 0 && fs::file_size(folder + "/" + path, error) != static_cast<std::uintmax_t>(size)) return false;
      }
      return true;
    };
    while (!arrived()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  unsigned holdAt = 0;
  std::string folder;
  std::vector<std::pair<std::string, long long>> later;
  std::vector<std::string> events;
};

class UnzipInParallelTest : public ::testing::Test {
 protected:
  std::string WriteArchive(const ZipBuilder& builder) {
    const std::string path = scratch_ / "archive.zip";
    WriteTextFile(path, builder.Build());
    return path;
  }

  ScratchFolder scratch_;
  const std::string out_ = scratch_ / "out";
};

// The third entry is large and fails its CRC-32 check at its very end, while
// the ones after it are written in the meantime (the reporter holds the
// caller's thread before the third is retired until they are); they, and
// what they made, go again.
TEST_F(UnzipInParallelTest, AFailingEntryLeavesExactlyTheEntriesBeforeItWhateverLaterOnesDid) {
  ZipTestEntry slow{"slow/big.bin", RandomBytes(16 * kMiB, 3)};
  slow.damageCrc = true;
  ZipTestEntry readsPastTheFile{"f5.txt", Text(kMiB, 5), /*deflate=*/true};
  readsPastTheFile.recordedCompressedSize = 0x7FFFFFFF;
  struct Case {
    std::string label;
    std::vector<ZipTestEntry> entries;
    std::vector<std::pair<std::string, long long>> later;
    Tree tree;
  };
  const Case cases[] = {
      {"a CRC-32 mismatch in entry 3 of 5",
       {{"f1.txt", "one"},
        {"f2.txt", Text(300000, 2), true},
        slow,
        {"f4.bin", RandomBytes(kMiB, 4)},
        {"f5.txt", Text(kMiB, 5), true}},
       {{"f4.bin", kMiB}, {"f5.txt", kMiB}},
       {"f1.txt", "f2.txt", "pre/", "pre/old.txt", "slow/"}},
      // Entry 5's short read happens first; the reporter must not hear of it.
      {"and a read error in entry 5 before it",
       {{"f1.txt", "one"}, {"f2.txt", Text(300000, 2), true}, slow, {"f4.bin", RandomBytes(kMiB, 4)}, readsPastTheFile},
       {{"f4.bin", kMiB}},
       {"f1.txt", "f2.txt", "pre/", "pre/old.txt", "slow/"}},
      // Folders that were there before, or that entries before the failing
      // one made, stay; the failing entry keeps its folder as it would alone.
      {"folders made by later entries",
       {{"keep/one.txt", "one"},
        {"keep/two.txt", "two"},
        slow,
        {"pre/new/x.bin", RandomBytes(kMiB, 4)},
        {"deep/er/z.bin", RandomBytes(kMiB, 5)},
        {"folder/", ""},
        {"keep/three.txt", "three"},
        {"pre/old.txt", "written over"}},
       {{"pre/new/x.bin", kMiB}, {"deep/er/z.bin", kMiB}, {"folder", -1}, {"keep/three.txt", 5}},
       {"keep/", "keep/one.txt", "keep/two.txt", "pre/", "pre/old.txt", "slow/"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(out_);
    fs::create_directories(out_ + "/pre");
    WriteTextFile(out_ + "/pre/old.txt", "old");
    ZipBuilder builder;
    for (const ZipTestEntry& entry : c.entries) builder.Add(entry);
    HoldingReporter reporter;
    reporter.holdAt = 2;
    reporter.folder = out_;
    reporter.later = c.later;
    EXPECT_FALSE(UnzipWithThreads(WriteArchive(builder), out_, &reporter, 4));
    const std::string total = std::to_string(c.entries.size());
    EXPECT_EQ(reporter.events,
              (std::vector<std::string>{"progress 0/" + total, "progress 1/" + total, "progress 2/" + total,
                                        "later entries on disk", "progress " + total + "/" + total}));
    EXPECT_EQ(TreeOf(out_), c.tree);
    EXPECT_EQ(ReadTextFile(out_ + "/pre/old.txt"), "old");
    if (fs::exists(out_ + "/f2.txt")) {
      EXPECT_EQ(ReadTextFile(out_ + "/f2.txt"), Text(300000, 2));
    }
  }
}

// Entries fill a small disk while others are still being written: the
// failing one's code is heard once, and what stays is a run of whole files
// from the first entry on, with the progress that says so.
TEST_F(UnzipInParallelTest, AFullDiskLeavesAWholeRunOfEntriesFromTheFirst) {
  ZipBuilder builder;
  std::vector<std::string> data;
  for (unsigned k = 0; k < 24; ++k) {
    // A file-size limit (where no disk can be mounted) fails only the large
    // one; a full disk fails whichever entry meets it.
    data.push_back(k == 12 ? RandomBytes(3 * kMiB, k) : RandomBytes(256 * 1024, k));
    builder.Add({NumberedName(k), data.back(), k % 3 == 0});
  }
  const std::string archive = WriteArchive(builder);
  testing_support::SmallDisk disk(scratch_ / "disk", 2 * kMiB);
  ASSERT_TRUE(disk.usable()) << "neither a tmpfs nor a file-size limit could be set up";
  RecordingReporter reporter;
  EXPECT_FALSE(UnzipWithThreads(archive, disk.folder() + "/out", &reporter, 8));
  EXPECT_EQ(reporter.errors, std::vector<unsigned>{112});
  // Which entry meets the full disk depends on what the others in flight
  // hold at that moment, the first one included.
  const Tree tree = TreeOf(disk.folder() + "/out");
  ASSERT_LT(tree.size(), data.size());
  Progress progress;
  for (unsigned k = 0; k < tree.size(); ++k) {
    SCOPED_TRACE(tree[k]);
    EXPECT_EQ(tree[k], NumberedName(k));
    EXPECT_TRUE(ReadTextFile(disk.folder() + "/out/" + tree[k]) == data[k]);
  }
  for (unsigned k = 0; k <= tree.size(); ++k) progress.emplace_back(k, 24);
  progress.emplace_back(24, 24);
  EXPECT_EQ(reporter.progress, progress);
}

// Large entries first, so that later ones finish first: the reporter still
// hears every step in order, on the calling thread, and one thread means no
// thread of the extraction's own.
TEST_F(UnzipInParallelTest, ProgressComesInEntryOrderOnTheCallersThread) {
  constexpr unsigned kEntries = 40;
  ZipBuilder builder;
  std::vector<std::string> data;
  for (unsigned k = 0; k < kEntries; ++k) {
    data.push_back(k % 2 == 0 ? RandomBytes((kEntries - k) * 40000, k) : Text((kEntries - k) * 60000, k));
    builder.Add({"d" + std::to_string(k % 4) + "/e" + std::to_string(k), data.back(), k % 2 == 1});
  }
  const std::string archive = WriteArchive(builder);

  struct ThreadWatchingReporter : RecordingReporter {
    void ReportProgress(unsigned current, unsigned total) override {
      RecordingReporter::ReportProgress(current, total);
      callers.insert(std::this_thread::get_id());
      mostThreads = std::max(mostThreads, ThreadsOfThisProcess());
    }
    std::set<std::thread::id> callers;
    std::size_t mostThreads = 0;
  };
  // A sanitizer starts a thread of its own beside the first one a program
  // starts: have it there before counting.
  pid_t helper = 0;
  std::thread([&helper] { helper = gettid(); }).join();
  for (int wait = 0; fs::exists("/proc/self/task/" + std::to_string(helper)) && wait < 2000; ++wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  Progress expected;
  for (unsigned k = 0; k < kEntries; ++k) expected.emplace_back(k, kEntries);
  expected.emplace_back(kEntries, kEntries);
  for (const unsigned threads : {1u, 8u}) {
    SCOPED_TRACE(threads);
    fs::remove_all(out_);
    const std::size_t before = ThreadsOfThisProcess();
    ThreadWatchingReporter reporter;
    EXPECT_TRUE(UnzipWithThreads(archive, out_, &reporter, threads));
    EXPECT_EQ(reporter.progress, expected);
    EXPECT_EQ(reporter.callers, std::set<std::thread::id>{std::this_thread::get_id()});
    if (threads == 1)
      EXPECT_EQ(reporter.mostThreads, before);
    else
      EXPECT_GT(reporter.mostThreads, before);
    for (unsigned k = 0; k < kEntries; ++k)
      EXPECT_TRUE(ReadTextFile(out_ + "/d" + std::to_string(k % 4) + "/e" + std::to_string(k)) == data[k]) << k;
    EXPECT_EQ(ThreadsOnceDownTo(before), before);
  }
}

// Entries of the same name: the last one's data is the file's, as when they
// are written one after another, never a mix of both.
TEST_F(UnzipInParallelTest, AnEntryOfANameWrittenBeforeEndsWithTheLastData) {
  const std::string first = RandomBytes(4 * kMiB, 1);
  const std::string archive = WriteArchive(ZipBuilder()
                                               .Add({"same.bin", first})
                                               .Add({"other.txt", Text(kMiB, 2), true})
                                               .Add({"same.bin", "short"})
                                               .Add({"after.txt", "after"}));
  EXPECT_TRUE(UnzipWithThreads(archive, out_, nullptr, 4));
  EXPECT_EQ(TreeOf(out_), (Tree{"after.txt", "other.txt", "same.bin"}));
  EXPECT_EQ(ReadTextFile(out_ + "/same.bin"), "short");
}

// A stop asked for while the extraction runs ends it before its next entry,
// on one thread and on several: the entries begun are finished and whole,
// nothing after them is made, and the result is false. With one thread the
// stop lands exactly after the entry that asked; with several, after the
// ones already in flight.
TEST_F(UnzipInParallelTest, AStopEndsTheExtractionBeforeItsNextEntry) {
  constexpr unsigned kEntries = 40, kStopAfter = 3;
  ZipBuilder builder;
  for (unsigned k = 0; k < kEntries; ++k) builder.Add({NumberedName(k), std::string(1000 + k, 'a' + k % 26)});
  const std::string archive = scratch_ / "stop.zip";
  WriteTextFile(archive, builder.Build());
  struct StoppingReporter : RecordingReporter {
    bool StopRequested() override {
      const bool stop = !progress.empty() && progress.back().first >= kStopAfter;
      stops += stop ? 1 : 0;
      return stop;
    }
    int stops = 0;
  };
  for (const unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    fs::remove_all(out_);
    StoppingReporter reporter;
    EXPECT_FALSE(UnzipWithThreads(archive, out_, &reporter, threads));
    EXPECT_EQ(reporter.stops, 1) << "entries were begun after the stop";
    const Tree tree = TreeOf(out_);
    ASSERT_GE(tree.size(), kStopAfter);
    ASSERT_LT(tree.size(), kEntries);
    if (threads == 1) {
      EXPECT_EQ(tree.size(), kStopAfter);
    }
    for (unsigned k = 0; k < tree.size(); ++k) {
      EXPECT_EQ(tree[k], NumberedName(k));
      EXPECT_EQ(ReadTextFile(out_ + "/" + NumberedName(k)), std::string(1000 + k, 'a' + k % 26));
    }
    EXPECT_EQ(reporter.progress.back(), std::make_pair(kEntries, kEntries));
  }
}

}  // namespace
