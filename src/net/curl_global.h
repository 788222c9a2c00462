// libcurl's process-wide set-up, made once before the first easy or multi
// handle. It is never undone: any thread may hold a handle until the process
// ends, and curl_global_cleanup would pull the ground from under it.
#pragma once

namespace net {

// Any thread, any number of times: the first call runs curl_global_init and
// every call gives its answer (true when libcurl is ready). Easy handles made
// through EasyHandle::Create need no call of their own; a multi handle does.
bool CurlGlobalReady();

}  // namespace net
