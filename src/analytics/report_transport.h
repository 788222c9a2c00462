// Requests to the reporting service: plain HTTP to one host on port 80,
// synchronous on the calling thread, the answer never read. A report that
// cannot be sent is lost; nothing here logs, shows or retries.
#pragma once

#include <string>
#include <string_view>

namespace downloadmanagercore {

// The reporting service's host, a build-time setting; empty: the program
// sends no reports.
std::string_view ReportHost();

// "/v1/reportError?token=TOKEN&machineId=ID", both values percent-encoded as
// URL query values (letters, digits and "-._~" stay as they are).
std::string ReportErrorPath(std::string_view token, std::string_view machineId);

// One request of `verb` ("POST", "PUT") to http://host:80 + objectPath with
// `body`, the header "Content-Type:application/xml" and the service's own
// user agent, through the user's proxy. True when the whole request went out,
// whatever the service answered or whether it answered at all. A few seconds
// bound the whole exchange. False at once for an empty host.
bool SendReport(std::string_view host, std::string_view body, const std::string& objectPath, const char* verb);

// PUT of the file's bytes, unchanged, to ReportErrorPath(token, machineId).
// False, with nothing sent, when the file cannot be read.
bool UploadFile(std::string_view host, const std::string& filePath, std::string_view token, std::string_view machineId);

// The crash dump as it is: an empty token and this machine's identifier.
bool UploadCrashDump(const std::string& dumpPath, std::string_view host = ReportHost());

}  // namespace downloadmanagercore
