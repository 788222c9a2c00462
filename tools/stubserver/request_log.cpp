#include "stubserver/request_log.h"

#include <fcntl.h>
#include <unistd.h>

namespace stubserver {
namespace {

// Keeps the line's fields apart whatever a client put into a header.
std::string Field(const std::string& value) {
  if (value.empty()) return "-";
  std::string clean = value;
  for (char& c : clean) {
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }
  return clean;
}

}  // namespace

RequestLog::RequestLog(const std::string& path) {
  if (path.empty()) {
    fd_ = STDERR_FILENO;
    return;
  }
  owned_.Reset(open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  fd_ = owned_.Get();
}

void RequestLog::Append(const RequestRecord& record) const {
  const std::string line = Field(record.method) + '\t' + Field(record.target) + '\t' + Field(record.range) + '\t' +
                           Field(record.ifRange) + '\t' + std::to_string(record.status) + '\t' +
                           std::to_string(record.bytes) + '\t' + record.end + '\n';
  // A short write of a log line can only come from a full disk; the test that
  // reads the log then fails on its own.
  [[maybe_unused]] const ssize_t written = write(fd_, line.data(), line.size());
}

}  // namespace stubserver
