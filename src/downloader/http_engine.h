// The engine's HTTP thread: one thread that owns a libcurl multi handle and
// every easy handle made for it. It is the thread on which every HTTP
// completion, header, data and status callback of the engine runs. Other
// threads reach it only through Submit and Close, which queue a command and
// wake the thread.
#pragma once

#include <curl/curl.h>

#include <chrono>

namespace downloader {

// One transfer as the HTTP thread sees it. All three methods run on the HTTP
// thread, in this order: Configure (once the start time has come), then
// OnTransferEnded (unless the transfer was closed first), then OnHandleClosed
// as the very last call.
class HttpTransfer {
 public:
  // Sets the options of the fresh easy handle; a failure ends the transfer
  // with that code (OnTransferEnded follows).
  virtual CURLcode Configure(CURL* easy) = 0;
  // The transfer ended by itself. easy is still valid for curl_easy_getinfo
  // and curl_easy_header; it is cleaned up right after the call.
  virtual void OnTransferEnded(CURL* easy, CURLcode code) = 0;
  // After Close: the easy handle is gone and nothing of the transfer runs
  // any more.
  virtual void OnHandleClosed() = 0;

 protected:
  ~HttpTransfer() = default;
};

namespace http_engine {

// Starts the HTTP thread if it is not running. False when it cannot run
// (libcurl failed to initialise or no thread could be made).
bool Ensure();

// Any thread. The transfer begins after delay; it must stay alive until its
// OnHandleClosed.
void Submit(HttpTransfer* transfer, std::chrono::milliseconds delay);

// Any thread, once per submitted transfer: stops it if it still runs and
// delivers OnHandleClosed.
void Close(HttpTransfer* transfer);

}  // namespace http_engine
}  // namespace downloader
