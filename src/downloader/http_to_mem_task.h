// Downloads one small resource whole into memory (the meta file), resuming
// by itself when a transfer ends early without an error.
#pragma once

#include <string>

#include "downloader/http_task.h"
#include "downloader/task_model.h"

namespace downloader {

// Null when an allocation fails. url and logger must be non-null.
// owner gets exactly one OnComplete: on success the buffer holds exactly the
// announced length; on failure it is not to be used. The buffer belongs to
// the task and is valid during the call only.
// settings limit each attempt; an announced length above their maxBodyBytes
// is refused before anything is allocated, as one too large to allocate is.
ITask* CreateHttpToMemTask(const std::string& url, ITaskCallback<HttpToMemResult&&>* owner, ILogger* logger,
                           const net::TransferSettings& settings = kEngineTransferSettings);

}  // namespace downloader
