// GET of the files under the served folder: 200 and 206 with exact
// Content-Range, a strong ETag, If-Range, and the per-path faults.
#pragma once

#include <httplib.h>

#include "stubserver/request_log.h"
#include "stubserver/server_options.h"

namespace stubserver {

// `options` and `log` outlive the server. `rootRealPath` is the served folder
// through realpath: nothing outside it is ever opened.
void AddPackageRoutes(httplib::Server& server, const ServerOptions& options, const std::string& rootRealPath,
                      const RequestLog& log);

}  // namespace stubserver
