/*
 * Checks the log from its text helpers up to the file on disk: both time stamps, the limit on path
 * length, then a logger's folder, lines and clean-up. The fixture points TMPDIR at a scratch
 * folder, so a logger's own folder lands inside it. The log file is read through LogLines while
 * its logger still lives, because the destructor removes file and folder. Stamp tests run in a
 * zone away from UTC, where a conversion to local time cannot pass by luck.
 */
#include "log/file_logger.h"

#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "support/scratch_folder.h"

namespace logging {
namespace {

using testing_support::ReadTextFile;
using testing_support::ScopedEnv;
using testing_support::ScratchFolder;

namespace fs = std::filesystem;

// Lines of a log file, each without its CR LF; fails the test on a line
// that does not end in CR LF.
std::vector<std::string> LogLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    // Only the pair ends a line: a lone LF stays inside it. Two pairs in a row give an empty
    // entry, so "a\r\n\r\n" yields "a" and "".
    const std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      ADD_FAILURE() << "unterminated line: " << text.substr(start);
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// A zone nine hours east of UTC for the scope, as a POSIX rule that needs no
// zone database, made current with tzset (localtime_r need not read TZ
// again by itself): a stamp made in local time is nine hours off.
class ScopedTimeZoneAwayFromUtc {
 public:
  // tz_ is built before this body runs, so tzset already sees the new TZ.
  ScopedTimeZoneAwayFromUtc() { tzset(); }
  ~ScopedTimeZoneAwayFromUtc() {
    // Members are destroyed only after this body, too late for tzset; the optional lets the
    // variable be put back first.
    tz_.reset();
    tzset();
  }
  ScopedTimeZoneAwayFromUtc(const ScopedTimeZoneAwayFromUtc&) = delete;
  ScopedTimeZoneAwayFromUtc& operator=(const ScopedTimeZoneAwayFromUtc&) = delete;

 private:
  // POSIX offsets are what is added to local time to reach UTC, so minus nine lies east.
  std::optional<ScopedEnv> tz_{std::in_place, "TZ", "JST-9"};
};

// The file name's stamp of a moment, by the calendar arithmetic of
// <chrono> rather than the C library's conversions the logger uses.
std::string ChronoUtcStamp(std::chrono::system_clock::time_point moment) {
  using namespace std::chrono;
  const auto seconds = floor<std::chrono::seconds>(moment);
  // 1472635805 s, for example, is day 17044 plus 34205 s, which hh_mm_ss splits into 09:30:05.
  const auto day = floor<days>(seconds);
  const year_month_day date(day);
  const hh_mm_ss time(seconds - day);
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02u%02u%02ld%02ld%02ld", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<long>(time.hours().count()), static_cast<long>(time.minutes().count()),
                static_cast<long>(time.seconds().count()));
  return text;
}

class FileLoggerTest : public ::testing::Test {
 protected:
  // Declared before tmpdir_, which takes its path from it, and so destroyed after it.
  ScratchFolder scratch_;
  ScopedEnv tmpdir_{"TMPDIR", scratch_.path().c_str()};
};

TEST(MakeUtcTimestamp, FormatsTheUtcTime) {
  ScopedTimeZoneAwayFromUtc zone;
  // Local time here would give 18:30:05 instead.
  EXPECT_EQ(MakeUtcTimestamp(1472635805), "20160831093005");  // 2016-08-31 09:30:05 UTC
  EXPECT_EQ(MakeUtcTimestamp(0), "19700101000000");
  EXPECT_EQ(MakeUtcTimestamp(951827696), "20000229123456");  // a leap day, past noon UTC
}

TEST(MakeLineTimestamp, PadsMillisecondsWithBlanks) {
  ScopedTimeZoneAwayFromUtc zone;
  const struct {
    int ms;
    const char* text;
  } cases[] = {{42, "20160831 09:30:05  42"}, {5, "20160831 09:30:05   5"}, {0, "20160831 09:30:05   0"},
               {999, "20160831 09:30:05 999"}, {100, "20160831 09:30:05 100"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ms);
    EXPECT_EQ(MakeLineTimestamp(1472635805, c.ms), c.text);
  }
}

TEST(FormatPath, RefusesTextsThatDoNotFitAPathBuffer) {
  std::string out = "old";
  EXPECT_TRUE(FormatPath(out, "%s/%d.txt", "/tmp", 7));
  EXPECT_EQ(out, "/tmp/7.txt");
  // The longest text that fits is 259 characters; one more fails and also empties out, so no
  // earlier path is left in it.
  EXPECT_TRUE(FormatPath(out, "%s", std::string(259, 'a').c_str()));
  EXPECT_FALSE(FormatPath(out, "%s", std::string(260, 'a').c_str()));
  EXPECT_EQ(out, "");
  // The limit counts characters, not bytes: 259 two-byte letters fit.
  std::string wide;
  // 518 bytes in all, so a limit counted in bytes would refuse it.
  for (int k = 0; k < 259; ++k) wide += "\xC3\xA9";
  EXPECT_TRUE(FormatPath(out, "%s", wide.c_str()));
}

TEST_F(FileLoggerTest, NamesTheFileByTheUtcStartTimeInAPrivateFolder) {
  ScopedTimeZoneAwayFromUtc zone;
  // Taken before the logger starts, as its partner is after, so the test holds even when a second
  // ticks over in between. Stamps have a fixed width, so comparing them as strings compares the
  // times.
  const std::string before = ChronoUtcStamp(std::chrono::system_clock::now());
  std::string path, folder;
  {
    FileLogger log;
    const std::string after = ChronoUtcStamp(std::chrono::system_clock::now());
    path = log.logPath();
    folder = log.logFolder();
    ASSERT_TRUE(log.HasFile());
    const std::string name = fs::path(path).filename().string();
    ASSERT_TRUE(std::regex_match(name, std::regex("installer_log_[0-9]{14}\\.txt"))) << name;
    // The prefix "installer_log_" is 14 characters long, and so is the stamp.
    const std::string stamp = name.substr(14, 14);
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
    // The folder ends in a separator, as the next check needs: the first parent_path strips only
    // that, the second climbs to the parent.
    EXPECT_EQ(fs::path(folder).parent_path().parent_path(), fs::canonical(scratch_.path()));
    EXPECT_EQ(folder + name, path);
    EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
  }
  // The logger's scope has ended, and its destructor must have left nothing behind.
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(fs::is_empty(scratch_.path()));
}

TEST_F(FileLoggerTest, WritesPrefixedLinesEndingInCrLf) {
  FileLogger log;
  log.Debug("QKClose");
  log.Error("code %d, %s", -3, "naïve");
  log.Trace("%s> %s", "HttpTask::SendRequest", "ok");
  log.Debug("call js callback.");
  log.Debug("Property %s: %s\n", "osbits", "64");
  // The logger is still open here, so lines must reach the file without waiting for a close.
  const auto lines = LogLines(ReadTextFile(log.logPath()));
  const char* prefix = R"(\[[0-9]{8} [0-9]{2}:[0-9]{2}:[0-9]{2} [ 0-9]{2}[0-9] )";
  const std::vector<std::string> expected = {
      std::string(prefix) + R"(DEBUG\] QKClose)",
      std::string(prefix) + R"(ERROR\] code -3, naïve)",
      std::string(prefix) + R"(TRACE\] HttpTask::SendRequest> ok)",
      std::string(prefix) + R"(DEBUG\] call js callback\.)",
      std::string(prefix) + R"(DEBUG\] Property osbits: 64)",
      "",  // the message's own line break, also as CR LF
  };
  ASSERT_EQ(lines.size(), expected.size());
  for (std::size_t k = 0; k < lines.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_TRUE(std::regex_match(lines[k], std::regex(expected[k]))) << lines[k];
  }
}

TEST_F(FileLoggerTest, LinesFromManyThreadsStayWhole) {
  FileLogger log;
  constexpr int kThreads = 8, kLines = 1500;
  const std::string payload(700, 'p');  // long enough to straddle any buffer
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int k = 0; k < kLines; ++k) log.Debug("thread %d line %d %s end", t, k, payload.c_str());
    });
  for (auto& thread : threads) thread.join();
  const auto lines = LogLines(ReadTextFile(log.logPath()));
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
  const std::regex shape(R"(\[[0-9]{8} [0-9:]{8} [ 0-9]{3} DEBUG\] thread ([0-9]) line ([0-9]+) p{700} end)");
  // The next line number due from each thread. Together with the total count, unbroken numbering
  // from 0 shows that no line was lost or doubled.
  std::vector<int> next(kThreads, 0);
  std::string previousStamp;
  for (const auto& line : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, shape)) << line.substr(0, 80);
    const int t = std::stoi(m[1]);
    EXPECT_EQ(std::stoi(m[2]), next[t]++);  // each thread's lines in its order
    // The 21 characters after the bracket are date, time and milliseconds. A blank sorts before a
    // digit, so "  5", " 42" and "100" also compare in time order.
    const std::string stamp = line.substr(1, 21);
    // Holds only if stamping and writing are one step: a thread overtaken between the two would
    // put an older stamp below a newer one.
    EXPECT_LE(previousStamp, stamp);  // and the file in time order
    previousStamp = stamp;
  }
}

TEST_F(FileLoggerTest, DropsLinesAfterAnEarlyClose) {
  FileLogger log;
  log.Debug("kept");
  log.CloseFile();
  EXPECT_FALSE(log.HasFile());
  log.Debug("dropped");
  log.Error("dropped too");
  // Closing keeps the path and the file; only the destructor removes them.
  const auto lines = LogLines(ReadTextFile(log.logPath()));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("kept"), std::string::npos);
}

TEST_F(FileLoggerTest, RunsWithoutAFolderWhenTheTemporaryFolderIsUnusable) {
  testing_support::WriteTextFile(scratch_ / "plainfile", "");
  // A folder that does not exist, a file in a folder's place, and a path beyond the 259 characters
  // allowed.
  for (const std::string& tmpdir : {scratch_ / "missing", scratch_ / "plainfile", "/" + std::string(300, 'x')}) {
    SCOPED_TRACE(tmpdir);
    // Overrides the fixture's TMPDIR for this round and must come before the logger, which picks
    // its folder when built.
    ScopedEnv env("TMPDIR", tmpdir.c_str());
    FileLogger log;
    EXPECT_FALSE(log.HasFile());
    EXPECT_EQ(log.logFolder(), "");
    EXPECT_EQ(log.logPath(), "");
    log.Debug("nowhere to go");
  }
  EXPECT_FALSE(fs::exists(scratch_ / "missing"));
}

TEST_F(FileLoggerTest, KeepsACopyWhenAskedTo) {
  const std::string copy = scratch_ / "kept.txt";
  // The copy lies outside the logger's folder, which is removed with the logger, and the variable
  // outlives the logger.
  ScopedEnv keep("STUB_KEEP_LOG", copy.c_str());
  std::string folder;
  {
    FileLogger log;
    folder = log.logFolder();
    log.Debug("for support");
  }
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_NE(ReadTextFile(copy).find("DEBUG] for support\r\n"), std::string::npos);
}

}  // namespace
}  // namespace logging
