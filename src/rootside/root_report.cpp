/*
 * Turns reports into length-prefixed records and back. Feed collects bytes in whatever pieces they
 * arrive, and Next cuts one whole record off the front of pending_, so one Feed can call for
 * several Next calls. A malformed head sets broken_ for good, since the start of the next record
 * is then unknown.
 */
#include "rootside/root_report.h"

#include <array>
#include <charconv>
#include <utility>

#include "sys/file_io.h"

namespace rootside {
namespace {

// Writer and reader share this table; a kind without a row would go out as "note".
constexpr std::array<std::pair<ReportKind, std::string_view>, 5> kKindNames = {{
    {ReportKind::kNote, "note"},
    {ReportKind::kStarted, "started"},
    {ReportKind::kEnded, "ended"},
    {ReportKind::kSetupLog, "setup-log"},
    {ReportKind::kSetupXmlLog, "setup-xml-log"},
}};

// A head line is a kind and a length: nothing longer is waited for.
constexpr std::size_t kMaxHeadLine = 64;

std::string_view NameOf(ReportKind kind) {
  for (const auto& [k, name] : kKindNames)
    if (k == kind) return name;
  return "note";
}

std::optional<ReportKind> KindNamed(std::string_view name) {
  for (const auto& [kind, n] : kKindNames)
    if (n == name) return kind;
  return std::nullopt;
}

}  // namespace

bool WriteReport(int fd, ReportKind kind, std::string_view payload) {
  // Cut before the head is built, so the length sent matches the bytes that follow.
  if (payload.size() > kMaxReportPayload) payload = payload.substr(0, kMaxReportPayload);
  std::string record = std::string(NameOf(kind)) + " " + std::to_string(payload.size()) + "\n";
  record.append(payload);
  return sys::WriteAll(fd, record.data(), record.size()).ok();
}

void ReportReader::Feed(std::string_view bytes) {
  if (!broken_) pending_.append(bytes);
}

std::optional<Report> ReportReader::Next() {
  if (broken_) return std::nullopt;
  const std::size_t newline = pending_.find('\n');
  if (newline == std::string::npos) {
    // Without a newline, 64 bytes still wait for more, while 65 break the stream.
    if (pending_.size() > kMaxHeadLine) broken_ = true;
    return std::nullopt;
  }
  const std::string_view head = std::string_view(pending_).substr(0, newline);
  const std::size_t blank = head.find(' ');
  const auto kind = blank == std::string_view::npos ? std::nullopt : KindNamed(head.substr(0, blank));
  std::size_t length = 0;
  const std::string_view digits = blank == std::string_view::npos ? std::string_view() : head.substr(blank + 1);
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), length);
  // The number must fill the rest of the head: "ended 12x" stops at the x and breaks the stream.
  if (!kind || digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
      length > kMaxReportPayload) {
    broken_ = true;
    pending_.clear();
    return std::nullopt;
  }
  // For "ended 3\n25" this is 10 - 7 - 1 = 2 bytes, fewer than 3: nothing is consumed, and the
  // head is parsed again on the next call.
  if (pending_.size() - newline - 1 < length) return std::nullopt;
  Report report{*kind, pending_.substr(newline + 1, length)};
  pending_.erase(0, newline + 1 + length);
  return report;
}

}  // namespace rootside
