#include "downloader/http_engine.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/thread_annotations.h"

namespace downloader::http_engine {
namespace {

using Clock = std::chrono::steady_clock;

// How long the thread sleeps at most when nothing is due; wake-ups come
// through curl_multi_wakeup, so this only bounds a lost wake-up.
constexpr int kIdlePollMs = 1000;

class Engine {
 public:
  Engine() {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return;
    globalInit_ = true;
    multi_ = curl_multi_init();
    if (multi_ == nullptr) return;
    try {
      thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
      return;
    }
    running_ = true;
  }

  ~Engine() {
    if (running_) {
      {
        base::MutexLock lock(mutex_);
        stopping_ = true;
      }
      curl_multi_wakeup(multi_);
      thread_.join();
    }
    for (auto& [transfer, record] : records_) {
      if (record.easy != nullptr) {
        curl_multi_remove_handle(multi_, record.easy);
        curl_easy_cleanup(record.easy);
      }
    }
    if (multi_ != nullptr) curl_multi_cleanup(multi_);
    if (globalInit_) curl_global_cleanup();
  }

  bool running() const { return running_; }

  void Push(HttpTransfer* transfer, bool close, std::chrono::milliseconds delay) {
    {
      base::MutexLock lock(mutex_);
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
    CURL* easy = nullptr;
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
        if (command.close) CloseTransfer(command.transfer);
        else records_[command.transfer] = Record{nullptr, true, command.due};
      }
      commands.clear();
      const Clock::time_point nextDue = BeginDueTransfers();
      int stillRunning = 0;
      curl_multi_perform(multi_, &stillRunning);
      EndFinishedTransfers();
      int timeoutMs = kIdlePollMs;
      if (nextDue != Clock::time_point::max()) {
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
      record.waiting = false;
      CURL* easy = curl_easy_init();
      if (easy == nullptr) {
        transfer->OnTransferEnded(nullptr, CURLE_OUT_OF_MEMORY);
        continue;
      }
      CURLcode code = transfer->Configure(easy);
      if (code == CURLE_OK) code = curl_easy_setopt(easy, CURLOPT_PRIVATE, transfer);
      if (code == CURLE_OK && curl_multi_add_handle(multi_, easy) != CURLM_OK) code = CURLE_OUT_OF_MEMORY;
      if (code != CURLE_OK) {
        transfer->OnTransferEnded(easy, code);
        curl_easy_cleanup(easy);
        continue;
      }
      record.easy = easy;
    }
    return next;
  }

  void EndFinishedTransfers() {
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      CURL* easy = message->easy_handle;
      const CURLcode code = message->data.result;
      char* privateData = nullptr;
      curl_easy_getinfo(easy, CURLINFO_PRIVATE, &privateData);
      auto* transfer = reinterpret_cast<HttpTransfer*>(privateData);
      curl_multi_remove_handle(multi_, easy);
      if (auto it = records_.find(transfer); it != records_.end()) it->second.easy = nullptr;
      transfer->OnTransferEnded(easy, code);
      curl_easy_cleanup(easy);
    }
  }

  void CloseTransfer(HttpTransfer* transfer) {
    if (auto it = records_.find(transfer); it != records_.end()) {
      if (it->second.easy != nullptr) {
        curl_multi_remove_handle(multi_, it->second.easy);
        curl_easy_cleanup(it->second.easy);
      }
      records_.erase(it);
    }
    transfer->OnHandleClosed();
  }

  bool globalInit_ = false;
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
  static Engine engine;
  return engine;
}

}  // namespace

bool Ensure() { return Instance().running(); }

void Submit(HttpTransfer* transfer, std::chrono::milliseconds delay) { Instance().Push(transfer, false, delay); }

void Close(HttpTransfer* transfer) { Instance().Push(transfer, true, {}); }

}  // namespace downloader::http_engine
