// Downloads one byte range of a resource (from an offset to the end of the
// package) and writes it sequentially into an open file, resuming by itself
// when a transfer ends early without an error.
#pragma once

#include <cstdint>
#include <string>

#include "downloader/http_task.h"
#include "downloader/task_model.h"

namespace downloader {

// Null when the allocation fails. url and logger must be non-null. fd is not
// owned and must be positioned at offset; the task writes size bytes through
// it with plain sequential writes and never seeks.
//
// owner gets OnProgress(offsetBeforeWrite, bytesWritten) after each write,
// then one OnComplete. All on the HTTP thread, except a failure in Start.
// settings limit each attempt; an early end of one that stayed below their
// rate floor counts as an attempt without progress.
ITask* CreateHttpToFileTask(const std::string& url, int fd, std::int64_t offset, std::int64_t size,
                            IHttpToFileCallback* owner, ILogger* logger,
                            const net::TransferSettings& settings = kEngineTransferSettings);

}  // namespace downloader
