// One HTTP GET of one URL, optionally for one conditional byte range, that
// reports the response's header record, its body chunks and its outcome to
// an IHttpCallback. Judging the response and retrying belong to its owner.
#pragma once

#include <chrono>
#include <string>

#include "downloader/task_model.h"
#include "net/transfer_settings.h"

namespace downloader {

// The engine's transfers: the shared limits, and more redirects than the
// other clients follow.
inline constexpr net::TransferSettings kEngineTransferSettings{.maxRedirects = 20};

// Null when the allocation fails. url, owner and logger must be non-null.
// startDelay postpones the request (the owners' pause before a resumption
// that follows attempts without progress); the task runs normally otherwise.
// settings are the transfer's limits (tests give small ones).
//
// Calls to owner: one OnHttpHeader once the final response's headers are in,
// OnData for each chunk, one OnComplete last. Header, data and completion
// run on the HTTP thread, except a failure found in Start (an unusable URL,
// an engine that cannot run), which Start reports before returning.
ITask* CreateHttpTask(const std::string& url, const HttpRange& range, IHttpCallback* owner, ILogger* logger,
                      std::chrono::milliseconds startDelay = {},
                      const net::TransferSettings& settings = kEngineTransferSettings);

}  // namespace downloader
