// installer::ScriptOperation: one kind of the script object's
// long operations (download, extract, install) as the handler that starts
// one and the worker that runs it see it: the names their log lines carry
// and, for a kind that must not run twice at once, whether one runs now.
//
// Threads: any. The running flag has a lock of its own, so that the handler
// (UI thread) and the worker that ends a run need no other, and neither
// holds it while it calls anything.
#pragma once

#include <optional>
#include <utility>

#include "base/thread_annotations.h"

namespace installer {

class ScriptOperation {
 public:
  // What a start that was let through holds: the kind counts as running
  // until End is called or the mark goes away, whichever comes first, so a
  // run that ends on any path (its worker never started, the page's
  // function could not be taken out of its stream) leaves the kind free,
  // and ends it once only.
  class Running {
   public:
    Running(Running&& other) noexcept : operation_(std::exchange(other.operation_, nullptr)) {}
    Running& operator=(Running&& other) noexcept {
      if (this != &other) {
        End();
        operation_ = std::exchange(other.operation_, nullptr);
      }
      return *this;
    }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
    ~Running() { End(); }

    void End() {
      if (ScriptOperation* operation = std::exchange(operation_, nullptr)) operation->Finish();
    }

   private:
    friend class ScriptOperation;
    // nullptr: nothing to end (a kind that may overlap, or ended already).
    explicit Running(ScriptOperation* operation) : operation_(operation) {}
    ScriptOperation* operation_;
  };

  // The level of the line that says the page's function could not be
  // handed to the worker: each kind keeps the one its log has always had
  // (readers of the log filter by it), so they differ.
  enum class MarshalFailureLevel { kError, kDebug };

  // handler and worker: the names the handler's and the worker's log lines
  // begin with ("QKDownload", "DownloadThreadFunc"). busy: the refusal's
  // words ("a download is already running") for a kind that runs alone;
  // nullptr for one of which several may run at once. The texts are
  // literals, kept by pointer.
  ScriptOperation(const char* handler, const char* worker, MarshalFailureLevel marshalFailureLevel,
                  const char* busy = nullptr)
      : handler_(handler), worker_(worker), busy_(busy), marshalFailureLevel_(marshalFailureLevel) {}
  ScriptOperation(const ScriptOperation&) = delete;
  ScriptOperation& operator=(const ScriptOperation&) = delete;

  const char* handler() const { return handler_; }
  const char* worker() const { return worker_; }
  const char* busy() const { return busy_; }
  MarshalFailureLevel marshalFailureLevel() const { return marshalFailureLevel_; }

  // Nothing when the kind runs alone and one runs now; otherwise the mark
  // of this run.
  std::optional<Running> TryStart() EXCLUDES(mutex_) {
    if (busy_ == nullptr) return Running(nullptr);
    base::MutexLock guard(mutex_);
    if (running_) return std::nullopt;
    running_ = true;
    return Running(this);
  }

 private:
  void Finish() EXCLUDES(mutex_) {
    base::MutexLock guard(mutex_);
    running_ = false;
  }

  const char* const handler_;
  const char* const worker_;
  const char* const busy_;
  const MarshalFailureLevel marshalFailureLevel_;
  base::Mutex mutex_;
  bool running_ GUARDED_BY(mutex_) = false;
};

}  // namespace installer
