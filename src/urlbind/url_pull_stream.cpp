#include "urlbind/url_pull_stream.h"

#include <curl/curl.h>
#include <glib.h>
#include <pthread.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "base/glib_ptr.h"
#include "base/thread_annotations.h"
#include "com/com_ptr.h"
#include "com/ref_counted.h"
#include "net/curl_global.h"
#include "net/easy_handle.h"
#include "net/easy_options.h"
#include "net/transfer_settings.h"
#include "sys/crash_handler.h"
#include "urlbind/url_binding_errors.h"

namespace urlbind {

using namespace com;

namespace {

// Arrived bytes that the callback has not read yet, above which the transfer
// pauses until it has: memory stays bounded however slowly it reads.
constexpr std::size_t kPauseAbove = 1 << 20;
// How long the transfer thread waits for the socket before it looks at the
// stop request again.
constexpr int kStopPollMs = 100;
constexpr DWORD kErrorFileTooLarge = 223;  // ERROR_FILE_TOO_LARGE
ULONG Clamp32(std::int64_t value) {
  if (value <= 0) return 0;
  if (value > std::numeric_limits<ULONG>::max()) return std::numeric_limits<ULONG>::max();
  return static_cast<ULONG>(value);
}

// INET_E_INVALID_URL, INET_E_UNKNOWN_PROTOCOL or S_OK.
HRESULT CheckUrl(const std::string& url) {
  CURLU* parsed = curl_url();
  if (parsed == nullptr) return E_OUTOFMEMORY;
  HRESULT hr = INET_E_INVALID_URL;
  char* scheme = nullptr;
  if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK) {
    std::string lower(scheme);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    hr = (lower == "http" || lower == "https") ? S_OK : INET_E_UNKNOWN_PROTOCOL;
  }
  curl_free(scheme);
  curl_url_cleanup(parsed);
  return hr;
}

class PullBinding;

// The medium's stream: reads what the transfer has delivered so far. The
// callback may hand it to any thread, hence the atomic count.
class PullStream final : public RefCounted<PullStream, StreamWithoutStorage, AtomicCount> {
 public:
  explicit PullStream(PullBinding* binding);

  HRESULT QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_ISequentialStream || riid == IID_IStream) {
      *out = static_cast<IStream*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override;

 private:
  friend RefCounted;
  ~PullStream();

  PullBinding* const binding_;  // one reference
};

// One binding. The transfer thread owns the easy handle while it runs and
// only ever touches the shared fields under mutex_ and the source's ready
// time; everything else, the callback above all, belongs to the thread that
// started the binding (the consumer), which also joins the transfer thread.
// The binding holds itself alive until it has delivered OnStopBinding; its
// count is atomic as the binding's callback may pass it to other threads.
class PullBinding final : public RefCounted<PullBinding, IBinding, AtomicCount> {
 public:
  static HRESULT Start(const std::string& url, IBindStatusCallback* callback, std::function<bool()> stopRequested,
                       const net::TransferSettings& settings) {
    if (!net::CurlGlobalReady()) return E_OUTOFMEMORY;
    net::EasyHandle easy = net::EasyHandle::Create();
    CURLM* multi = curl_multi_init();
    if (!easy || multi == nullptr) {
      if (multi != nullptr) curl_multi_cleanup(multi);
      return E_OUTOFMEMORY;
    }
    auto* binding = new PullBinding(std::move(easy), multi, callback, std::move(stopRequested), settings);
    // An option that libcurl refuses fails the binding before anything was
    // delivered, as a thread that cannot be made does.
    HRESULT hr = HresultFromCurlCode(binding->Configure(url));
    if (SUCCEEDED(hr)) {
      // OnStartBinding comes with the first dispatch.
      g_source_set_ready_time(binding->source_.Get(), 0);
      try {
        binding->transfer_ = std::thread([binding] {
          sys::AlternateSignalStack signalStack;
          binding->Transfer();
        });
      } catch (const std::system_error&) {
        hr = E_OUTOFMEMORY;
      }
    }
    if (FAILED(hr)) {
      // Nothing was delivered: the callback is let go without a notification.
      binding->stopped_ = true;
      binding->callback_.Reset();
      g_source_destroy(binding->source_.Get());
      std::exchange(binding->stream_, nullptr)->Release();
      binding->Release();
      return hr;
    }
    return S_OK;
  }

  HRESULT QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IBinding) {
      *out = static_cast<IBinding*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }

  // Consumer thread: the binding ends with E_ABORT in its next dispatch.
  HRESULT Abort() override {
    if (stopped_) return S_FALSE;
    abortRequested_ = true;
    curl_multi_wakeup(multi_);
    g_source_set_ready_time(source_.Get(), 0);
    return S_OK;
  }
  HRESULT Suspend() override { return E_NOTIMPL; }
  HRESULT Resume() override { return E_NOTIMPL; }
  HRESULT SetPriority(LONG) override { return S_OK; }
  HRESULT GetPriority(LONG* priority) override {
    if (priority == nullptr) return E_INVALIDARG;
    *priority = 0;
    return S_OK;
  }
  HRESULT GetBindResult(CLSID*, DWORD*, LPOLESTR*, DWORD*) override { return E_NOTIMPL; }

  // The stream's Read: what has arrived, E_PENDING once drained, S_FALSE at
  // the end of the data.
  HRESULT ReadArrived(void* pv, ULONG cb, ULONG* pcbRead) {
    if (pcbRead != nullptr) *pcbRead = 0;
    if (pv == nullptr && cb > 0) return E_INVALIDARG;
    std::size_t copied = 0;
    bool finished = false;
    bool wake = false;
    {
      base::MutexLock guard(mutex_);
      const std::size_t available = buffer_.size() - readOffset_;
      copied = std::min<std::size_t>(available, cb);
      if (copied > 0) std::memcpy(pv, buffer_.data() + readOffset_, copied);
      readOffset_ += copied;
      if (readOffset_ == buffer_.size()) {
        buffer_.clear();
        readOffset_ = 0;
      } else if (readOffset_ > kPauseAbove) {
        buffer_.erase(0, readOffset_);
        readOffset_ = 0;
      }
      finished = finished_;
      wake = transferPaused_ && buffer_.size() - readOffset_ < kPauseAbove;
    }
    if (wake) curl_multi_wakeup(multi_);
    readTotal_ += copied;
    if (pcbRead != nullptr) *pcbRead = static_cast<ULONG>(copied);
    if (copied > 0) return S_OK;
    return finished ? S_FALSE : E_PENDING;
  }

 private:
  friend RefCounted;

  struct Source {
    GSource base;
    PullBinding* binding;
  };

  PullBinding(net::EasyHandle easy, CURLM* multi, IBindStatusCallback* callback, std::function<bool()> stopRequested,
              const net::TransferSettings& settings)
      : easy_(std::move(easy)),
        multi_(multi),
        settings_(settings),
        stopRequested_(std::move(stopRequested)),
        callback_(callback) {
    static GSourceFuncs funcs = {nullptr, nullptr, &PullBinding::DispatchThunk, nullptr, nullptr, nullptr};
    source_.Reset(g_source_new(&funcs, sizeof(Source)));
    reinterpret_cast<Source*>(source_.Get())->binding = this;
    g_source_set_ready_time(source_.Get(), -1);
    const base::GOwned<GMainContext> context(g_main_context_ref_thread_default());
    g_source_attach(source_.Get(), context.Get());
    stream_ = new PullStream(this);
  }

  ~PullBinding() {
    // Only reached after OnStopBinding (the binding's own reference lasts
    // until then), so the transfer thread has been joined.
    if (transfer_.joinable()) transfer_.join();
    source_.Reset();
    // The transfer thread took the easy handle out of the multi handle, so
    // the two go in either order; the easy handle goes with the members.
    curl_multi_cleanup(multi_);
  }

  // CURLE_OK, or the code of the first option that failed.
  CURLcode Configure(const std::string& url) {
    if (const CURLcode code = net::ApplyTransferSettings(easy_.Get(), settings_, url); code != CURLE_OK) return code;
    return net::EasyOptions(easy_.Get())
        .Set(CURLOPT_URL, url.c_str())
        .Set(CURLOPT_WRITEFUNCTION, &PullBinding::WriteThunk)
        .Set(CURLOPT_WRITEDATA, this)
        .result();
  }

  static gboolean DispatchThunk(GSource* source, GSourceFunc, gpointer) {
    reinterpret_cast<Source*>(source)->binding->Dispatch();
    return G_SOURCE_CONTINUE;
  }

  static std::size_t WriteThunk(char* data, std::size_t size, std::size_t count, void* self) {
    return static_cast<PullBinding*>(self)->OnBody(data, size * count);
  }

  // Transfer thread.
  std::size_t OnBody(const char* data, std::size_t size) {
    if (abortRequested_) return 0;
    if (!answerChecked_) {
      answerChecked_ = true;
      long status = 0;
      curl_easy_getinfo(easy_.Get(), CURLINFO_RESPONSE_CODE, &status);
      if (FAILED(HresultFromHttpStatus(status))) {
        refusedStatus_ = true;
        return 0;
      }
      curl_off_t length = -1;
      curl_easy_getinfo(easy_.Get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
      if (length > settings_.maxBodyBytes) {
        tooLarge_ = true;
        return 0;
      }
      base::MutexLock guard(mutex_);
      answerKnown_ = true;
      announced_ = length;
    }
    // A pause hands the same bytes back later: only what is taken counts.
    if (received_ + size > static_cast<std::uint64_t>(settings_.maxBodyBytes)) {
      tooLarge_ = true;
      return 0;
    }
    {
      base::MutexLock guard(mutex_);
      if (buffer_.size() - readOffset_ >= kPauseAbove) {
        transferPaused_ = true;
        return CURL_WRITEFUNC_PAUSE;
      }
      buffer_.append(data, size);
    }
    received_ += size;
    g_source_set_ready_time(source_.Get(), 0);
    return size;
  }

  // Transfer thread: runs the transfer to its end or until it is stopped.
  void Transfer() {
    pthread_setname_np(pthread_self(), "stub-transfer");
    curl_multi_add_handle(multi_, easy_.Get());
    const TransferEnd end = PerformUntilDone();
    long status = 0;
    curl_easy_getinfo(easy_.Get(), CURLINFO_RESPONSE_CODE, &status);
    curl_off_t length = -1;
    curl_easy_getinfo(easy_.Get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    curl_multi_remove_handle(multi_, easy_.Get());
    const HRESULT hr = ResultOf(end, status, length);
    {
      base::MutexLock guard(mutex_);
      if (hr == S_OK && !answerKnown_) {
        answerKnown_ = true;
        announced_ = length;
      }
      finished_ = true;
      result_ = hr;
      cutShort_ = end.code == CURLE_PARTIAL_FILE;
    }
    g_source_set_ready_time(source_.Get(), 0);
  }

  struct TransferEnd {
    CURLcode code = CURLE_OK;
    bool stopped = false;
  };

  // Transfer thread: drives the multi handle, resuming a paused transfer
  // once the consumer has read enough, until the transfer ends or a stop
  // is asked for.
  TransferEnd PerformUntilDone() {
    TransferEnd end;
    for (;;) {
      if (abortRequested_ || (stopRequested_ && stopRequested_())) {
        end.stopped = true;
        return end;
      }
      bool resume = false;
      {
        base::MutexLock guard(mutex_);
        if (transferPaused_ && buffer_.size() - readOffset_ < kPauseAbove) {
          transferPaused_ = false;
          resume = true;
        }
      }
      if (resume) curl_easy_pause(easy_.Get(), CURLPAUSE_CONT);
      int running = 0;
      if (curl_multi_perform(multi_, &running) != CURLM_OK) {
        end.code = CURLE_OUT_OF_MEMORY;
        return end;
      }
      if (running == 0) {
        int left = 0;
        end.code = CURLE_GOT_NOTHING;
        while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
          if (message->msg == CURLMSG_DONE) end.code = message->data.result;
        }
        return end;
      }
      curl_multi_poll(multi_, nullptr, 0, kStopPollMs, nullptr);
    }
  }

  // Transfer thread: the binding's result for how the transfer ended, the
  // answer's status and its announced length (-1: none).
  HRESULT ResultOf(const TransferEnd& end, long status, curl_off_t length) const {
    if (end.stopped || abortRequested_) return E_ABORT;
    if (tooLarge_) return HRESULT_FROM_WIN32(kErrorFileTooLarge);
    if (refusedStatus_ || end.code == CURLE_OK || end.code == CURLE_PARTIAL_FILE) {
      const HRESULT hr = HresultFromHttpStatus(status);
      // Without an announced size nobody could tell the short body from the
      // whole one afterwards.
      if (hr == S_OK && end.code == CURLE_PARTIAL_FILE && length < 0) return INET_E_DOWNLOAD_FAILURE;
      return hr;
    }
    return HresultFromCurlCode(end.code);
  }

  // Consumer thread: delivers what has happened since the last dispatch.
  void Dispatch() {
    g_source_set_ready_time(source_.Get(), -1);
    if (stopped_) return;
    ComPtr<IBinding> alive(this);  // a notification may release the binding's last outside reference
    if (!startDelivered_) {
      startDelivered_ = true;
      callback_->OnStartBinding(0, this);
    }
    if (abortRequested_) return Stop(E_ABORT);
    bool answerKnown, finished;
    std::int64_t announced;
    std::size_t available;
    HRESULT result;
    bool cutShort;
    {
      base::MutexLock guard(mutex_);
      answerKnown = answerKnown_;
      announced = announced_;
      available = buffer_.size() - readOffset_;
      finished = finished_;
      result = result_;
      cutShort = cutShort_;
    }
    if (answerKnown && !beginDelivered_) {
      beginDelivered_ = true;
      callback_->OnProgress(0, Clamp32(announced), BINDSTATUS_BEGINDOWNLOADDATA, nullptr);
      if (abortRequested_) return Stop(E_ABORT);
    }
    if (available > 0 && !DeliverData(finished, available, announced)) return;
    if (finished) {
      // A body cut short has not ended: what came of it has been counted as
      // DOWNLOADINGDATA already, and an attempt that got nothing must not
      // look as if it had seen data.
      if (result == S_OK && !cutShort) {
        callback_->OnProgress(Clamp32(static_cast<std::int64_t>(readTotal_)), Clamp32(announced),
                              BINDSTATUS_ENDDOWNLOADDATA, nullptr);
      }
      Stop(result);
    }
  }

  // Consumer thread: hands the callback what is buffered, with the progress
  // it made. False when the dispatch ends here: the binding was stopped, or
  // more is to come and the dispatch comes back for it.
  bool DeliverData(bool finished, std::size_t available, std::int64_t announced) {
    DWORD flags = firstDataDelivered_ ? BSCF_INTERMEDIATEDATANOTIFICATION : BSCF_FIRSTDATANOTIFICATION;
    if (finished) flags |= BSCF_LASTDATANOTIFICATION | BSCF_DATAFULLYAVAILABLE;
    firstDataDelivered_ = true;
    FORMATETC format{0, nullptr, DVASPECT_CONTENT, -1, TYMED_ISTREAM};
    STGMEDIUM medium{};
    medium.tymed = TYMED_ISTREAM;
    medium.pstm = stream_;
    medium.pUnkForRelease = nullptr;
    const std::uint64_t before = readTotal_;
    const HRESULT hr =
        callback_->OnDataAvailable(flags, Clamp32(static_cast<std::int64_t>(readTotal_ + available)), &format, &medium);
    if (FAILED(hr) || abortRequested_) {
      Stop(FAILED(hr) ? hr : E_ABORT);
      return false;
    }
    if (readTotal_ != before) {
      callback_->OnProgress(Clamp32(static_cast<std::int64_t>(readTotal_)), Clamp32(announced),
                            BINDSTATUS_DOWNLOADINGDATA, nullptr);
      if (abortRequested_) {
        Stop(E_ABORT);
        return false;
      }
    }
    bool more;
    {
      base::MutexLock guard(mutex_);
      more = buffer_.size() - readOffset_ > 0;
    }
    // More arrived meanwhile, or the callback left some: come back for it
    // after the context has had its turn.
    if (more && readTotal_ != before) {
      g_source_set_ready_time(source_.Get(), 0);
      return false;
    }
    return true;
  }

  // Consumer thread: ends the transfer (if it still runs), joins it and
  // delivers the last notification; nothing of the binding runs afterwards.
  void Stop(HRESULT hr) {
    stopped_ = true;
    if (transfer_.joinable()) {
      abortRequested_ = true;
      curl_multi_wakeup(multi_);
      transfer_.join();
    }
    g_source_destroy(source_.Get());
    ComPtr<IBindStatusCallback> callback = std::move(callback_);
    PullStream* stream = std::exchange(stream_, nullptr);
    callback->OnStopBinding(hr, nullptr);
    callback.Reset();
    stream->Release();
    Release();  // the binding's own reference
  }

  const net::EasyHandle easy_;
  CURLM* const multi_;
  base::GOwned<GSource> source_;
  std::thread transfer_;
  std::atomic<bool> abortRequested_{false};

  // Transfer thread only.
  const net::TransferSettings settings_;
  bool answerChecked_ = false;
  bool refusedStatus_ = false;
  bool tooLarge_ = false;       // the body is larger than settings_ allow
  std::uint64_t received_ = 0;  // body bytes taken from libcurl
  const std::function<bool()> stopRequested_;

  // Shared by the two threads.
  base::Mutex mutex_;
  std::string buffer_ GUARDED_BY(mutex_);
  std::size_t readOffset_ GUARDED_BY(mutex_) = 0;
  bool transferPaused_ GUARDED_BY(mutex_) = false;
  bool answerKnown_ GUARDED_BY(mutex_) = false;
  std::int64_t announced_ GUARDED_BY(mutex_) = -1;
  bool finished_ GUARDED_BY(mutex_) = false;
  HRESULT result_ GUARDED_BY(mutex_) = E_PENDING;
  bool cutShort_ GUARDED_BY(mutex_) = false;  // the body ended before its announced size

  // Consumer thread only.
  ComPtr<IBindStatusCallback> callback_;
  PullStream* stream_ = nullptr;
  std::uint64_t readTotal_ = 0;
  bool startDelivered_ = false;
  bool beginDelivered_ = false;
  bool firstDataDelivered_ = false;
  bool stopped_ = false;
};

PullStream::PullStream(PullBinding* binding) : binding_(binding) { binding_->AddRef(); }

PullStream::~PullStream() { binding_->Release(); }

HRESULT PullStream::Read(void* pv, ULONG cb, ULONG* pcbRead) { return binding_->ReadArrived(pv, cb, pcbRead); }

}  // namespace

HRESULT OpenUrlPullStream(IUnknown*, const std::string& url, DWORD, IBindStatusCallback* callback,
                           std::function<bool()> stopRequested, const net::TransferSettings& settings) {
  if (callback == nullptr) return E_INVALIDARG;
  if (HRESULT hr = CheckUrl(url); FAILED(hr)) return hr;
  return PullBinding::Start(url, callback, std::move(stopRequested), settings);
}

}  // namespace urlbind
