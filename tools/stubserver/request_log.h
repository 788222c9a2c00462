// The request log: one line per request, written once the server has decided
// what the response is and before the client can see its end, so that a test
// that has its answer can read the line at once.
//
// Line format, fields separated by one tab, "-" for an absent header:
//   METHOD TARGET RANGE IF-RANGE STATUS BYTES END
// TARGET is the request target as sent (path and query), BYTES the body bytes
// handed to the connection, END one of complete (the whole announced body),
// dropped (a drop-after fault closed the connection) or aborted (the client
// went away, or the file could not be read).
#pragma once

#include <cstdint>
#include <string>

#include "sys/unique_fd.h"

namespace stubserver {

struct RequestRecord {
  std::string method;
  std::string target;
  std::string range;
  std::string ifRange;
  int status = 0;
  std::int64_t bytes = 0;
  std::string end = "complete";
};

class RequestLog {
 public:
  // Appends to `path`; an empty path writes to standard error.
  explicit RequestLog(const std::string& path);

  bool Valid() const { return fd_ >= 0; }
  // Any thread; each line is one write() to a descriptor opened O_APPEND.
  void Append(const RequestRecord& record) const;

 private:
  sys::UniqueFd owned_;
  int fd_ = -1;
};

}  // namespace stubserver
