// What the root side tells the user side, on its standard output: a stream
// of records, each a head line "<kind> <length>\n" and then exactly that
// many bytes. Root writes nothing anywhere the account can write; whatever
// the user should keep (setup's logs) travels here and the user side writes
// its own copies.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace rootside {

enum class ReportKind {
  kNote,         // a line for the user side's log
  kStarted,      // setup runs; the payload is its command line as logged
  kEnded,        // setup ended; the payload is its wait status in decimal
  kSetupLog,     // the bytes of setup's log
  kSetupXmlLog,  // the bytes of the XML log setup leaves beside itself
};

struct Report {
  ReportKind kind = ReportKind::kNote;
  std::string payload;
};

// The longest payload either side accepts (a log file, at most).
inline constexpr std::size_t kMaxReportPayload = std::size_t{64} << 20;

// One record, written whole (resuming after short writes). False when the
// reader has gone; the root side then carries on regardless.
bool WriteReport(int fd, ReportKind kind, std::string_view payload);

// The user side's parser of the stream, fed as bytes arrive.
class ReportReader {
 public:
  void Feed(std::string_view bytes);
  // The next whole record, in order; nothing until one has arrived.
  std::optional<Report> Next();
  // True once the stream broke the format (an unknown kind, a bad length);
  // nothing after that point is read.
  bool broken() const { return broken_; }

 private:
  std::string pending_;
  bool broken_ = false;
};

}  // namespace rootside
