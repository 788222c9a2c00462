// Requests to the reporting service: one host, by the build's scheme and
// port (plain HTTP on port 80 unless the product maker chose https),
// synchronous on the calling thread, the answer never read. A report that
// cannot be sent is lost: nothing here shows or retries it, and only a
// service that fails the TLS checks is logged, where a log is given.
#pragma once

#include <string>
#include <string_view>

#include "log/file_logger.h"

namespace analytics {

// The reporting service's host, a build-time setting; empty: the program
// sends no reports.
std::string_view ReportHost();
// How every host is reached, build-time settings too: "http" or "https"
// (the service's certificate and name verified against the system's
// authorities), and the port.
std::string_view ReportScheme();
int ReportPort();

// "/v1/reportError?token=TOKEN&machineId=ID", both values percent-encoded as
// URL query values (letters, digits and "-._~" stay as they are).
std::string ReportErrorPath(std::string_view token, std::string_view machineId);

// One request of `verb` ("POST", "PUT") to ReportScheme()://host:ReportPort()
// + objectPath with `body`, the header "Content-Type:application/xml" and
// the service's own user agent, through the user's proxy. True when the
// whole request went out, whatever the service answered or whether it
// answered at all. A few seconds bound the whole exchange. False at once for
// an empty host. An https service whose certificate or name does not verify
// gets nothing, and `log` (when given) an ERROR line that says so: unlike a
// service that is away, that one is refused for good, and the product maker
// must be able to find out why nothing arrives.
bool SendReport(std::string_view host, std::string_view body, const std::string& objectPath, const char* verb,
                logging::FileLogger* log = nullptr);

// PUT of the file's bytes, unchanged, to ReportErrorPath(token, machineId).
// False, with nothing sent, when the file cannot be read.
bool UploadFile(std::string_view host, const std::string& filePath, std::string_view token, std::string_view machineId,
                logging::FileLogger* log = nullptr);

// The crash dump as it is: an empty token and this machine's identifier.
bool UploadCrashDump(const std::string& dumpPath, std::string_view host = ReportHost());

}  // namespace analytics
