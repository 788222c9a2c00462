// The figures as the dashboard reads them from the service's own storage
// (the embedded database, its schema migrated as the service does on
// start), with rows as the ingest stores them.
#include <gtest/gtest.h>

#include <string>

#include "service/dashboard/dashboard_figures.h"
#include "service/schema_migration.h"
#include "service/sqlite_database.h"
#include "support/scratch_folder.h"

namespace dashboard {
namespace {

using service::Parameter;

// Checks ReadDashboardFigures against a real database file that the fixture creates and migrates
// anew for each test. The tests insert rows through Report and Upload, read the figures once as of
// kNow, and compare them with counts worked out by hand. Noon leaves twelve hours on either side,
// so offsets of a minute stay on the same day and whole-day steps land on the day meant.
constexpr std::int64_t kNow = 1797724800 + 12 * 3600;  // 2026-12-20 12:00 UTC

class DashboardFiguresTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    database_ = service::SqliteDatabase::Open(scratch_ / "reports.db", error);
    ASSERT_TRUE(database_) << error;
    const auto migrated = service::MigrateSchema(*database_);
    // MigrateSchema returns a value only on failure, and that value is the message to print.
    ASSERT_FALSE(migrated) << *migrated;
  }

  // The day column is derived from the same time as received_at, so the two cannot disagree.
  void Report(std::int64_t at, const std::string& status, std::int64_t wrapper, std::int64_t msi,
              const std::string& os = "Debian GNU/Linux 12", const std::string& language = "English",
              const std::string& country = "244") {
    const Parameter values[] = {at, DayOf(at), status, wrapper, msi, os, language, country};
    const auto result = database_->Run(
        "INSERT INTO reports(received_at, day, status, wrapper_error, msi_error, os, language, country, document) "
        "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, '<VQDLMAnalytics/>')",
        values);
    ASSERT_TRUE(result.ok) << result.error;
  }

  // Every upload gets the time kNow, so received_at cannot tell which of two is newer; the tests'
  // "newest" expectations rest on the order of insertion.
  void Upload(const std::string& kind, const std::string& body, const Parameter& frame, const Parameter& backtrace) {
    const Parameter values[] = {kNow, DayOf(kNow), kind, std::int64_t(body.size()), service::Bytes{body}, frame,
                                backtrace};
    const auto result = database_->Run(
        "INSERT INTO uploads(received_at, day, kind, token, machine_id, size, body, crash_frame, backtrace) "
        "VALUES ($1, $2, $3, 'tok', 'P-1', $4, $5, $6, $7)",
        values);
    ASSERT_TRUE(result.ok) << result.error;
  }

  // Declared before database_, so it is destroyed after it: the database is closed before its
  // folder goes.
  testing_support::ScratchFolder scratch_;
  std::unique_ptr<service::SqliteDatabase> database_;
};

TEST_F(DashboardFiguresTest, CountsRunsPerDayByStatusOverTheWindow) {
  const std::int64_t day = 86400;
  for (int k = 0; k < 4; ++k) Report(kNow - 60, "started", 0, 0);
  Report(kNow - 50, "completed", 0, 0);
  Report(kNow - 40, "error occurred", 1, 5);
  Report(kNow - 30, "error occurred", 1, 5);
  Report(kNow - 20, "error occurred", 4, 1603, "Fedora Linux 41", "German", "94");
  Report(kNow - day, "started", 0, 0, "Fedora Linux 41", "German", "94");
  Report(kNow - day, "canceled", 0, 0);
  // The oldest day still shown: with 14 days, 13 days before 2026-12-20 is 2026-12-07.
  Report(kNow - (kDaysShown - 1) * day, "environment not supported", 0, 0);
  // Outside the window: neither in the chart nor in the figures.
  Report(kNow - kDaysShown * day, "started", 0, 0);
  // One day too old, on 2026-12-06. Were it counted, the pair 9 and 9 would make a third entry in
  // errorPairs.
  Report(kNow - kDaysShown * day, "error occurred", 9, 9);

  const FiguresRead read = ReadDashboardFigures(*database_, kNow);
  ASSERT_TRUE(read.ok) << read.error;
  const DashboardFigures& f = read.figures;
  ASSERT_EQ(f.days.size(), std::size_t(kDaysShown));
  EXPECT_EQ(f.days.back().day, "2026-12-20");
  EXPECT_EQ(f.days.front().day, "2026-12-07");
  // The slots are started, completed, error occurred, canceled and environment not supported; the
  // three errors are the two 1/5 rows and the 4/1603 row.
  EXPECT_EQ(f.days.back().byStatus, (std::array<std::int64_t, 5>{4, 1, 3, 0, 0}));
  EXPECT_EQ(f.days[kDaysShown - 2].byStatus, (std::array<std::int64_t, 5>{1, 0, 0, 1, 0}));
  EXPECT_EQ(f.days.front().byStatus, (std::array<std::int64_t, 5>{0, 0, 0, 0, 1}));
  // Days without a row still have an entry, filled with zeros; here these are indexes 1 to 11.
  for (int k = 1; k < kDaysShown - 2; ++k) EXPECT_EQ(f.days[k].byStatus, (std::array<std::int64_t, 5>{})) << k;
  // Four today and one yesterday; the started row outside the window would make it six.
  EXPECT_EQ(f.runsStarted, 5);
  EXPECT_EQ(f.runsCompleted, 1);

  ASSERT_EQ(f.errorPairs.size(), 2u);
  EXPECT_EQ(f.errorPairs[0].wrapperError, 1);
  EXPECT_EQ(f.errorPairs[0].msiError, 5);
  EXPECT_EQ(f.errorPairs[0].count, 2);
  EXPECT_EQ(f.errorPairs[1].msiError, 1603);

  // The machines of the runs that started, most frequent first.
  ASSERT_EQ(f.operatingSystems.size(), 2u);
  EXPECT_EQ(f.operatingSystems[0].name, "Debian GNU/Linux 12");
  // Nine Debian rows lie inside the window, but only the four with status started count.
  EXPECT_EQ(f.operatingSystems[0].count, 4);
  EXPECT_EQ(f.operatingSystems[1].name, "Fedora Linux 41");
  EXPECT_EQ(f.languages[1].name, "German");
  EXPECT_EQ(f.countries[0].name, "244");
}

TEST_F(DashboardFiguresTest, GroupsTheDumpsAndListsTheLogs) {
  Upload("minidump", "MDMP1", std::string("installer`Crash() at a.cpp:1:1"), std::string("old backtrace"));
  Upload("minidump", "MDMP2", std::string("installer`Crash() at a.cpp:1:1"), std::string("new backtrace"));
  Upload("minidump", "MDMP3", std::string("libc.so.6`abort"), std::string("abort backtrace"));
  // Neither frame nor backtrace: this dump counts as still waiting to be read.
  Upload("minidump", "MDMP4", nullptr, nullptr);
  // A backtrace without a frame marks a dump that could not be read, and its text becomes the
  // reason shown.
  Upload("minidump", "junk", nullptr, std::string("lldb could not read this dump: error: no plug-in"));
  Upload("log", "not a zip", nullptr, nullptr);
  // Too large to be read for a page view: listed without its names.
  Upload("log", std::string(9 << 20, 'x'), nullptr, nullptr);

  const FiguresRead read = ReadDashboardFigures(*database_, kNow);
  ASSERT_TRUE(read.ok) << read.error;
  const DashboardFigures& f = read.figures;
  ASSERT_EQ(f.crashGroups.size(), 2u);
  EXPECT_EQ(f.crashGroups[0].crashFrame, "installer`Crash() at a.cpp:1:1");
  // Equal frames share one group although their backtraces differ, and the later upload supplies
  // the text.
  EXPECT_EQ(f.crashGroups[0].count, 2);
  EXPECT_EQ(f.crashGroups[0].newestBacktrace, "new backtrace");
  EXPECT_EQ(f.crashGroups[1].count, 1);
  EXPECT_EQ(f.dumpsWaitingToBeRead, 1);
  // Two in the first group, one in the second, one waiting and one unreadable; the logs are not
  // counted.
  EXPECT_EQ(f.dumpsTotal, 5);
  ASSERT_EQ(f.unreadableDumps.size(), 1u);
  EXPECT_EQ(f.unreadableDumps[0].reason, "lldb could not read this dump: error: no plug-in");
  ASSERT_EQ(f.newestErrorLogs.size(), 2u);
  // The size is still reported for a log over the limit: 9 MiB is 9437184 bytes, against 8388608
  // for 8 MiB.
  EXPECT_EQ(f.newestErrorLogs[0].size, 9 << 20);
  EXPECT_NE(f.newestErrorLogs[0].unreadableReason.find("larger than the 8 MiB"), std::string::npos);
  EXPECT_TRUE(f.newestErrorLogs[1].entryNames.empty());
  EXPECT_EQ(f.newestErrorLogs[1].unreadableReason, "not a ZIP archive the installer's reader accepts");
}

TEST_F(DashboardFiguresTest, ADatabaseThatFailsIsSaidSo) {
  // Only uploads is dropped and reports stays, so one failing query is enough to fail the whole
  // read.
  ASSERT_TRUE(database_->Run("DROP TABLE uploads", {}).ok);
  const FiguresRead read = ReadDashboardFigures(*database_, kNow);
  EXPECT_FALSE(read.ok);
  EXPECT_NE(read.error.find("uploads"), std::string::npos) << read.error;
}

}  // namespace
}  // namespace dashboard
