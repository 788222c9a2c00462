/*
 * One background thread drives all transfers through a single libcurl multi handle. Push queues a
 * submit or a close under the mutex and wakes the thread; Run takes the whole queue, starts the
 * transfers that are due, lets libcurl work, reports those that ended and sleeps until something
 * happens. Callbacks run without the mutex, so they may queue further commands. A transfer keeps
 * its record, even after it has ended, until its close command removes it. Ensure must have
 * returned true before anything is submitted.
 */
#include "downloader/http_engine.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/thread_annotations.h"
#include "net/curl_global.h"
#include "net/easy_handle.h"
#include "sys/crash_handler.h"

namespace downloader::http_engine {
namespace {

using Clock = std::chrono::steady_clock;

// How long the thread sleeps at most when nothing is due; wake-ups come
// through curl_multi_wakeup, so this only bounds a lost wake-up.
constexpr int kIdlePollMs = 1000;

class Engine {
 public:
  Engine() {
    if (!net::CurlGlobalReady()) return;
    multi_ = curl_multi_init();
    if (multi_ == nullptr) return;
    try {
      thread_ = std::thread([this] {
        sys::AlternateSignalStack signalStack;
        Run();
      });
    } catch (const std::system_error&) {
      return;
    }
    running_ = true;
  }

  ~Engine() {
    if (running_) {
      {
        // The flag is set before the wake-up; the other way round, the thread could wake, find
        // nothing and sleep again.
        base::MutexLock lock(mutex_);
        stopping_ = true;
      }
      curl_multi_wakeup(multi_);
      thread_.join();
    }
    // Each easy handle leaves the multi handle before it is cleaned up.
    for (auto& [transfer, record] : records_) {
      if (record.easy) curl_multi_remove_handle(multi_, record.easy.Get());
    }
    records_.clear();
    if (multi_ != nullptr) curl_multi_cleanup(multi_);
  }

  bool running() const { return running_; }

  void Push(HttpTransfer* transfer, bool close, std::chrono::milliseconds delay) {
    {
      base::MutexLock lock(mutex_);
      // The start time is fixed here, so the delay counts from the submission, not from when the
      // thread picks the command up.
      commands_.push_back({transfer, close, Clock::now() + delay});
    }
    curl_multi_wakeup(multi_);
  }

 private:
  struct Command {
    HttpTransfer* transfer;
    bool close;
    Clock::time_point due;
  };
  struct Record {
    net::EasyHandle easy;  // in multi_ while it is set
    bool waiting = true;  // not yet given its easy handle
    Clock::time_point due;
  };

  void Run() {
    std::vector<Command> commands;
    for (;;) {
      {
        base::MutexLock lock(mutex_);
        if (stopping_) return;
        commands.swap(commands_);
      }
      for (const Command& command : commands) {
        // Commands are handled in queue order before anything starts: a transfer submitted and
        // closed in one batch gets OnHandleClosed without ever being configured.
        if (command.close) CloseTransfer(command.transfer);
        else records_[command.transfer] = Record{{}, true, command.due};
      }
      commands.clear();
      const Clock::time_point nextDue = BeginDueTransfers();
      int stillRunning = 0;
      curl_multi_perform(multi_, &stillRunning);
      EndFinishedTransfers();
      int timeoutMs = kIdlePollMs;
      if (nextDue != Clock::time_point::max()) {
        // Rounded up, so that a start 0.4 ms ahead waits 1 ms instead of spinning on a zero
        // timeout. A start 250 ms ahead waits 250 ms, one 5 s ahead waits 1000 ms and looks again.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(nextDue - Clock::now()).count();
        timeoutMs = static_cast<int>(std::clamp<long long>(wait, 0, kIdlePollMs));
      }
      curl_multi_poll(multi_, nullptr, 0, timeoutMs, nullptr);
    }
  }

  // Gives every transfer whose time has come its easy handle; returns the
  // earliest start time still ahead.
  Clock::time_point BeginDueTransfers() {
    const Clock::time_point now = Clock::now();
    Clock::time_point next = Clock::time_point::max();
    for (auto& [transfer, record] : records_) {
      if (!record.waiting) continue;
      if (record.due > now) {
        next = std::min(next, record.due);
        continue;
      }
      // Cleared before anything can fail: a transfer that cannot start is reported once and not
      // tried again. Its OnTransferEnded may call Close, which only queues, so records_ does not
      // change under this loop.
      record.waiting = false;
      net::EasyHandle easy = net::EasyHandle::Create();
      if (!easy) {
        transfer->OnTransferEnded(nullptr, CURLE_OUT_OF_MEMORY);
        continue;
      }
      CURLcode code = transfer->Configure(easy.Get());
      if (code == CURLE_OK) code = curl_easy_setopt(easy.Get(), CURLOPT_PRIVATE, transfer);
      if (code == CURLE_OK && curl_multi_add_handle(multi_, easy.Get()) != CURLM_OK) code = CURLE_OUT_OF_MEMORY;
      if (code != CURLE_OK) {
        transfer->OnTransferEnded(easy.Get(), code);
        continue;
      }
      record.easy = std::move(easy);
    }
    return next;
  }

  void EndFinishedTransfers() {
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      // Copied out first, because the message does not survive the removal of its handle.
      CURL* easy = message->easy_handle;
      const CURLcode code = message->data.result;
      char* privateData = nullptr;
      curl_easy_getinfo(easy, CURLINFO_PRIVATE, &privateData);
      auto* transfer = reinterpret_cast<HttpTransfer*>(privateData);
      curl_multi_remove_handle(multi_, easy);
      // Kept until the transfer has read what it needs from it.
      net::EasyHandle ended;
      if (auto it = records_.find(transfer); it != records_.end()) ended = std::move(it->second.easy);
      transfer->OnTransferEnded(easy, code);
    }
  }

  void CloseTransfer(HttpTransfer* transfer) {
    if (auto it = records_.find(transfer); it != records_.end()) {
      // Removal stops the transfer's callbacks, and the erased record leaves no pointer behind;
      // OnHandleClosed comes last because the transfer may destroy itself in it.
      if (it->second.easy) curl_multi_remove_handle(multi_, it->second.easy.Get());
      records_.erase(it);
    }
    transfer->OnHandleClosed();
  }

  bool running_ = false;
  CURLM* multi_ = nullptr;
  std::thread thread_;

  base::Mutex mutex_;
  std::vector<Command> commands_ GUARDED_BY(mutex_);
  bool stopping_ GUARDED_BY(mutex_) = false;

  // HTTP thread only (and the destructor, after joining it): no lock.
  std::unordered_map<HttpTransfer*, Record> records_;
};

Engine& Instance() {
  // Built on first use, and only once: if the thread could not be started then, Ensure keeps
  // returning false.
  static Engine engine;
  return engine;
}

}  // namespace

bool Ensure() { return Instance().running(); }

void Submit(HttpTransfer* transfer, std::chrono::milliseconds delay) { Instance().Push(transfer, false, delay); }

void Close(HttpTransfer* transfer) { Instance().Push(transfer, true, {}); }

}  // namespace downloader::http_engine
