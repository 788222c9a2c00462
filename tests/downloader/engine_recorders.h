// Callbacks and a logger for the engine's tests: each records what the engine
// handed it and lets the test wait for the completion, which arrives on the
// engine's threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "com/com_ptr.h"
#include "downloader/task_model.h"

namespace engine_testing {

using downloader::HRESULT;

// Counted like the engine's objects; tests check that nothing keeps them.
template <typename T>
using Counted = downloader::details::Object<T>;

template <typename T, typename... Args>
com::ComPtr<T> Make(Args&&... args) {
  return com::ComPtr<T>::Adopt(Counted<T>::Create(std::forward<Args>(args)...));
}

class RecordingLogger : public downloader::ILogger {
 public:
  void Log(const char* function, const char* format, ...) override {
    va_list args;
    va_start(args, format);
    char message[2048];
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    std::string line = std::string(function) + "> " + message;
    {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
    }
    if (onLine) onLine(line);
  }
  // Called with each line on the logging thread; set before the task starts.
  std::function<void(const std::string&)> onLine;
  std::vector<std::string> Lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  bool Has(const std::string& line) const {
    std::lock_guard lock(mutex_);
    for (const auto& l : lines_)
      if (l == line) return true;
    return false;
  }
  std::size_t CountStartingWith(const std::string& prefix) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& l : lines_) n += l.rfind(prefix, 0) == 0;
    return n;
  }
  std::string Dump() const {
    std::string all;
    for (const auto& l : Lines()) all += l + "\n";
    return all;
  }

 protected:
  ~RecordingLogger() = default;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// The completion half shared by every recorder.
template <typename Result>
class Completion {
 public:
  // True when the completion came within the limit.
  bool WaitFor(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex_);
    return done_cv_.wait_for(lock, limit, [this] { return completions_ > 0; });
  }
  Result result() {
    std::lock_guard lock(mutex_);
    return result_;
  }
  int completions() {
    std::lock_guard lock(mutex_);
    return completions_;
  }

 protected:
  void Complete(Result result) {
    std::lock_guard lock(mutex_);
    result_ = result;
    ++completions_;
    done_cv_.notify_all();
  }
  std::mutex mutex_;

 private:
  std::condition_variable done_cv_;
  Result result_{};
  int completions_ = 0;
};

class HttpRecorder : public downloader::IHttpCallback, public Completion<HRESULT> {
 public:
  void OnComplete(HRESULT hr) override { Complete(hr); }
  void OnHttpHeader(const downloader::HttpResponseHeader& header) override {
    std::lock_guard lock(mutex_);
    headers.push_back(header);
  }
  void OnData(downloader::Chunk chunk) override {
    std::lock_guard lock(mutex_);
    body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
  }
  std::vector<downloader::HttpResponseHeader> headers;
  std::string body;

 protected:
  ~HttpRecorder() = default;
};

class MemRecorder : public downloader::ITaskCallback<downloader::HttpToMemResult&&>, public Completion<HRESULT> {
 public:
  void OnComplete(downloader::HttpToMemResult&& result) override {
    {
      std::lock_guard lock(mutex_);
      body.assign(reinterpret_cast<const char*>(result.buffer.data()), result.buffer.size());
    }
    Complete(result.hr);
  }
  std::string Body() {
    std::lock_guard lock(mutex_);
    return body;
  }

 protected:
  ~MemRecorder() = default;

 private:
  std::string body;
};

struct ProgressStep {
  std::int64_t first;
  std::int64_t second;
  bool operator==(const ProgressStep&) const = default;
};

// Records the progress a task reports and waits for its completion; the file
// task reports (offset, written) and the download (current, total).
template <typename Callback>
class ProgressRecorder : public Callback, public Completion<HRESULT> {
 public:
  void OnComplete(HRESULT hr) override { this->Complete(hr); }
  void OnProgress(std::int64_t first, std::int64_t second) override {
    std::lock_guard lock(this->mutex_);
    progress.push_back({first, second});
  }
  std::vector<ProgressStep> Progress() {
    std::lock_guard lock(this->mutex_);
    return progress;
  }

 protected:
  ~ProgressRecorder() = default;

 private:
  std::vector<ProgressStep> progress;
};

using FileRecorder = ProgressRecorder<downloader::IHttpToFileCallback>;
using DownloadRecorder = ProgressRecorder<downloader::IDownloadCallback>;

}  // namespace engine_testing
