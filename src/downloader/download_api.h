// What a synchronous download needs from the installer's API object: the
// application log, and the two properties the page polls for progress.
#pragma once

#include <cstdint>

#include "log/file_logger.h"

namespace downloader {

class DownloadApi {
 public:
  // The run's log; may be null (then the download logs nothing). Outlives
  // every download.
  virtual logging::FileLogger* GetLogger() = 0;
  // "downloadTotal" and "downloadCurrent". Called from the engine's threads
  // (HTTP thread, hash pool), never at the same time for one download; the
  // implementation guards its own store.
  virtual void SetDownloadTotal(std::int32_t value) = 0;
  virtual void SetDownloadCurrent(std::int32_t value) = 0;

 protected:
  ~DownloadApi() = default;
};

}  // namespace downloader
