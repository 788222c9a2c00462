#include "stubserver/package_routes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "sys/unique_fd.h"

namespace stubserver {
namespace {

constexpr std::size_t kChunkSize = 64 * 1024;

struct ByteRange {
  std::int64_t first = 0;
  std::int64_t last = 0;  // inclusive
};

enum class RangeRequest { kNone, kSatisfiable, kUnsatisfiable };

std::optional<std::int64_t> ParseNumber(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

// One range of "bytes=FIRST-LAST", "bytes=FIRST-" or "bytes=-SUFFIX", the last
// byte cut to the file's end. Several ranges, or text of another form, count
// as no Range at all: the whole file is answered, as a server may.
RangeRequest ParseRange(std::string_view header, std::int64_t size, ByteRange& range) {
  constexpr std::string_view kPrefix = "bytes=";
  if (!header.starts_with(kPrefix)) return RangeRequest::kNone;
  const std::string_view spec = header.substr(kPrefix.size());
  const auto dash = spec.find('-');
  if (dash == std::string_view::npos || spec.find(',') != std::string_view::npos) return RangeRequest::kNone;
  const std::string_view firstText = spec.substr(0, dash);
  const std::string_view lastText = spec.substr(dash + 1);
  if (firstText.empty()) {
    const auto suffix = ParseNumber(lastText);
    if (!suffix) return RangeRequest::kNone;
    if (*suffix == 0 || size == 0) return RangeRequest::kUnsatisfiable;
    range = {std::max<std::int64_t>(0, size - *suffix), size - 1};
    return RangeRequest::kSatisfiable;
  }
  const auto first = ParseNumber(firstText);
  const auto last = lastText.empty() ? std::optional<std::int64_t>(INT64_MAX) : ParseNumber(lastText);
  if (!first || !last || *last < *first) return RangeRequest::kNone;
  if (*first >= size) return RangeRequest::kUnsatisfiable;
  range = {*first, std::min(*last, size - 1)};
  return RangeRequest::kSatisfiable;
}

// Opens the regular file that `requestPath` names under the root, refusing
// ".." segments and anything whose real path leaves the root (symbolic links
// pointing outside included).
sys::UniqueFd OpenBeneathRoot(const std::string& rootRealPath, const std::string& requestPath) {
  if (requestPath.empty() || requestPath[0] != '/' || requestPath.find('\0') != std::string::npos) return {};
  std::size_t start = 1;
  while (start <= requestPath.size()) {
    std::size_t end = requestPath.find('/', start);
    if (end == std::string::npos) end = requestPath.size();
    if (requestPath.compare(start, end - start, "..") == 0) return {};
    start = end + 1;
  }
  const std::string joined = rootRealPath + requestPath;
  char* resolved = realpath(joined.c_str(), nullptr);
  if (resolved == nullptr) return {};
  const std::string real = resolved;
  std::free(resolved);
  if (!real.starts_with(rootRealPath + "/")) return {};
  // O_NONBLOCK: a FIFO in the folder must not hang the server's thread.
  sys::UniqueFd fd(open(real.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  struct stat status {};
  if (!fd || fstat(fd.Get(), &status) != 0 || !S_ISREG(status.st_mode)) return {};
  return fd;
}

std::string EntityTagOf(const struct stat& status) {
  char text[64];
  std::snprintf(text, sizeof text, "\"%llx-%llx%09llx\"", static_cast<unsigned long long>(status.st_size),
                static_cast<unsigned long long>(status.st_mtim.tv_sec),
                static_cast<unsigned long long>(status.st_mtim.tv_nsec));
  return text;
}

// The faults of one request: each fault of the path is claimed once, so that
// a fault limited to K requests applies to the first K of them.
struct ActiveFaults {
  std::optional<std::int64_t> dropAfter;
  std::vector<std::int64_t> corruptAt;
  bool ignoreRange = false;
  std::optional<int> status;
  bool changeEtag = false;
  std::int64_t rate = 0;
  std::int64_t extraBytes = 0;
  bool chunked = false;
  std::string redirect;
};

ActiveFaults ClaimFaults(const ServerOptions& options, const std::string& path) {
  ActiveFaults active;
  const auto found = options.faults.find(path);
  if (found == options.faults.end()) return active;
  for (const Fault& fault : found->second) {
    if (!fault.Claim()) continue;
    switch (fault.kind) {
      case FaultKind::kDropAfter: active.dropAfter = fault.value; break;
      case FaultKind::kCorruptAt: active.corruptAt.push_back(fault.value); break;
      case FaultKind::kIgnoreRange: active.ignoreRange = true; break;
      case FaultKind::kStatus: active.status = static_cast<int>(fault.value); break;
      case FaultKind::kChangeEtag: active.changeEtag = true; break;
      case FaultKind::kRate: active.rate = fault.value; break;
      case FaultKind::kExtraBytes: active.extraBytes = fault.value; break;
      case FaultKind::kChunked: active.chunked = true; break;
      case FaultKind::kRedirect: active.redirect = fault.text; break;
      case FaultKind::kEndless:
        // Chunked, with more filler than any client will ever take.
        active.chunked = true;
        active.extraBytes = INT64_MAX / 2;
        break;
    }
  }
  return active;
}

// One response body on its way out; used by one server thread at a time.
class Transfer {
 public:
  Transfer(sys::UniqueFd fd, std::int64_t fileOffset, std::int64_t fileBytes, ActiveFaults faults, RequestRecord record,
           const RequestLog& log)
      : fd_(std::move(fd)),
        fileOffset_(fileOffset),
        fileBytes_(fileBytes),
        faults_(std::move(faults)),
        record_(std::move(record)),
        log_(log),
        started_(std::chrono::steady_clock::now()) {}

  std::int64_t BodyLength() const { return fileBytes_ + faults_.extraBytes; }

  // Writes the next piece of the body at `offset` (bytes already sent); false
  // ends the response and closes the connection.
  bool Provide(std::int64_t offset, httplib::DataSink& sink) {
    const std::int64_t bodyLength = BodyLength();
    std::int64_t count = std::min<std::int64_t>(kChunkSize, bodyLength - offset);
    if (faults_.rate > 0) count = std::min<std::int64_t>(count, std::max<std::int64_t>(1, faults_.rate / 20));
    if (faults_.dropAfter) {
      if (offset >= *faults_.dropAfter) return Finish("dropped", offset), false;
      count = std::min(count, *faults_.dropAfter - offset);
    }
    buffer_.resize(static_cast<std::size_t>(count));
    const std::int64_t fromFile = std::clamp<std::int64_t>(fileBytes_ - offset, 0, count);
    if (fromFile > 0) {
      const ssize_t got = pread(fd_.Get(), buffer_.data(), static_cast<std::size_t>(fromFile), fileOffset_ + offset);
      if (got != fromFile) return Finish("aborted", offset), false;
    }
    std::fill(buffer_.begin() + fromFile, buffer_.end(), 'X');
    for (const std::int64_t at : faults_.corruptAt) {
      const std::int64_t index = at - fileOffset_ - offset;
      if (index >= 0 && index < fromFile) buffer_[static_cast<std::size_t>(index)] ^= 0xFF;
    }
    if (faults_.rate > 0) {
      std::this_thread::sleep_until(started_ + std::chrono::microseconds((offset + count) * 1'000'000 / faults_.rate));
    }
    // Logged before the last piece leaves, so the line is there when the client has its answer.
    if (offset + count == bodyLength) Finish("complete", bodyLength);
    if (!sink.write(buffer_.data(), buffer_.size())) return Finish("aborted", offset), false;
    sent_ = offset + count;
    return true;
  }

  // The chunked form: the library asks until the sink is told it is done.
  bool ProvideChunked(std::int64_t offset, httplib::DataSink& sink) {
    if (offset == BodyLength()) {
      Finish("complete", offset);
      sink.done();
      return true;
    }
    return Provide(offset, sink);
  }

  // Writes the log line once; later calls do nothing.
  void Finish(const char* end, std::int64_t bytes) {
    if (finished_) return;
    finished_ = true;
    record_.end = end;
    record_.bytes = bytes;
    log_.Append(record_);
  }

  // The response is gone; a body never asked for (HEAD) counts as complete.
  void Release() { Finish(record_.method == "HEAD" ? "complete" : "aborted", sent_); }

 private:
  sys::UniqueFd fd_;
  std::int64_t fileOffset_;
  std::int64_t fileBytes_;
  ActiveFaults faults_;
  RequestRecord record_;
  const RequestLog& log_;
  std::chrono::steady_clock::time_point started_;
  std::vector<char> buffer_;
  std::int64_t sent_ = 0;
  bool finished_ = false;
};

void AnswerWithText(httplib::Response& res, int status, const std::string& text, RequestRecord& record,
                    const RequestLog& log) {
  res.status = status;
  res.set_content(text, "text/plain");
  record.status = status;
  record.bytes = static_cast<std::int64_t>(text.size());
  log.Append(record);
}

std::atomic<std::uint64_t> gEtagGeneration{0};

void ServeFile(const httplib::Request& req, httplib::Response& res, const ServerOptions& options,
               const std::string& rootRealPath, const RequestLog& log) {
  RequestRecord record{req.method, req.target, req.get_header_value("Range"), req.get_header_value("If-Range")};
  // The library would apply the Range itself (without cutting it to the
  // file's end and without If-Range); this handler answers ranges on its own.
  // The request object is the library's own non-const local.
  const_cast<httplib::Request&>(req).ranges.clear();

  ActiveFaults faults = ClaimFaults(options, req.path);
  if (faults.status) {
    AnswerWithText(res, *faults.status, "stubserver: status " + std::to_string(*faults.status) + "\n", record, log);
    return;
  }
  if (!faults.redirect.empty()) {
    res.set_header("Location", faults.redirect);
    AnswerWithText(res, 302, "stubserver: moved\n", record, log);
    return;
  }
  sys::UniqueFd fd = OpenBeneathRoot(rootRealPath, req.path);
  struct stat status {};
  if (!fd || fstat(fd.Get(), &status) != 0) {
    AnswerWithText(res, 404, "stubserver: not found\n", record, log);
    return;
  }
  const std::int64_t size = status.st_size;
  std::string etag = EntityTagOf(status);
  if (faults.changeEtag) {
    etag.insert(etag.size() - 1, "-g" + std::to_string(gEtagGeneration.fetch_add(1) + 1));
  }
  res.set_header("ETag", etag);
  res.set_header("Accept-Ranges", "bytes");

  ByteRange range{0, size - 1};
  RangeRequest rangeRequest = RangeRequest::kNone;
  if (!record.range.empty() && !faults.ignoreRange) {
    rangeRequest = ParseRange(record.range, size, range);
    // If-Range holding anything but the current tag asks for the whole file.
    if (rangeRequest != RangeRequest::kNone && req.has_header("If-Range") && record.ifRange != etag) {
      rangeRequest = RangeRequest::kNone;
      range = {0, size - 1};
    }
  }
  if (rangeRequest == RangeRequest::kUnsatisfiable) {
    res.set_header("Content-Range", "bytes */" + std::to_string(size));
    AnswerWithText(res, 416, "stubserver: range not satisfiable\n", record, log);
    return;
  }
  res.status = rangeRequest == RangeRequest::kSatisfiable ? 206 : 200;
  record.status = res.status;
  if (rangeRequest == RangeRequest::kSatisfiable) {
    res.set_header("Content-Range", "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + "/" +
                                        std::to_string(size));
  }
  const std::int64_t fileBytes = range.last - range.first + 1;
  auto transfer = std::make_shared<Transfer>(std::move(fd), range.first, fileBytes, faults, record, log);
  const std::int64_t bodyLength = transfer->BodyLength();
  if (bodyLength == 0 && !faults.chunked && !faults.dropAfter) {
    res.set_content("", "application/octet-stream");
    transfer->Finish("complete", 0);
    return;
  }
  if (faults.chunked) {
    res.set_chunked_content_provider(
        "application/octet-stream",
        [transfer](std::size_t offset, httplib::DataSink& sink) {
          return transfer->ProvideChunked(static_cast<std::int64_t>(offset), sink);
        },
        [transfer](bool) { transfer->Release(); });
    return;
  }
  res.set_content_provider(
      static_cast<std::size_t>(bodyLength), "application/octet-stream",
      [transfer](std::size_t offset, std::size_t, httplib::DataSink& sink) {
        return transfer->Provide(static_cast<std::int64_t>(offset), sink);
      },
      [transfer](bool) { transfer->Release(); });
}

}  // namespace

void AddPackageRoutes(httplib::Server& server, const ServerOptions& options, const std::string& rootRealPath,
                      const RequestLog& log) {
  server.Get(".*", [&options, &rootRealPath, &log](const httplib::Request& req, httplib::Response& res) {
    ServeFile(req, res, options, rootRealPath, log);
  });
}

}  // namespace stubserver
