/*
 * Sends report records through a real pipe and feeds the received bytes to a reader in pieces of
 * chosen sizes. One test expects the same records whatever the cut, the other that malformed input
 * stops the reader for good. In both, bytes go in by Feed and records come out of Next, which also
 * has to run before broken can tell of a bad head.
 */
#include "rootside/root_report.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace rootside {
namespace {

// What the root side writes, as the user side receives it.
std::string Written(const std::vector<std::pair<ReportKind, std::string>>& reports) {
  // Everything is written before anything is read, so the reports together must fit the pipe's
  // buffer or the write would block.
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  for (const auto& [kind, payload] : reports) EXPECT_TRUE(WriteReport(fds[1], kind, payload));
  // Without this close the read loop would never see the end of the stream.
  close(fds[1]);
  std::string bytes;
  char buffer[4096];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<std::size_t>(n));
  close(fds[0]);
  return bytes;
}

TEST(RootReport, RecordsArriveWholeAndInOrderHoweverTheBytesAreCut) {
  // The length 17 takes in the literal's closing NUL after its 16 characters, so the payload holds
  // newlines, two NULs and text resembling a record head.
  const std::string binary("a\nb\0c started 5\n", 17);
  const std::string bytes = Written({{ReportKind::kNote, "checking"},
                                     {ReportKind::kStarted, "/x/setup.exe /S"},
                                     {ReportKind::kSetupLog, binary},
                                     {ReportKind::kSetupXmlLog, ""},
                                     {ReportKind::kEnded, "16896"}});
  for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, bytes.size()}) {
    SCOPED_TRACE(piece);
    ReportReader reader;
    std::vector<Report> got;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      // One piece may complete several records, as the whole stream does with five, so Next is
      // drained after every Feed.
      reader.Feed(std::string_view(bytes).substr(at, piece));
      while (auto report = reader.Next()) got.push_back(*report);
    }
    EXPECT_FALSE(reader.broken());
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0].kind, ReportKind::kNote);
    EXPECT_EQ(got[0].payload, "checking");
    EXPECT_EQ(got[1].kind, ReportKind::kStarted);
    EXPECT_EQ(got[2].kind, ReportKind::kSetupLog);
    EXPECT_EQ(got[2].payload, binary);
    EXPECT_EQ(got[3].kind, ReportKind::kSetupXmlLog);
    EXPECT_EQ(got[3].payload, "");
    EXPECT_EQ(got[4].kind, ReportKind::kEnded);
    EXPECT_EQ(got[4].payload, "16896");
  }
}

TEST(RootReport, AStreamThatBreaksTheFormatEndsTheReading) {
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"an unknown kind", "run 2\nid"},
      {"no length", "note\nx"},
      {"a length that is no number", "note 1x\nx"},
      {"a length past the limit", "note " + std::to_string(kMaxReportPayload + 1) + "\n"},
      {"a head line without end", "note " + std::string(100, '1')},
  };
  for (const auto& c : cases) {
    ReportReader reader;
    reader.Feed(c.bytes);
    EXPECT_FALSE(reader.Next()) << c.name;
    EXPECT_TRUE(reader.broken()) << c.name;
    // This record is well formed, so only the earlier break can keep it from being returned.
    reader.Feed("note 1\nx");
    EXPECT_FALSE(reader.Next()) << c.name << ": read on after the break";
  }
}

}  // namespace
}  // namespace rootside
