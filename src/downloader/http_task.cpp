/*
 * Runs one HTTP GET as a task on the engine's HTTP thread and passes header, body and outcome to
 * its owner. Start checks the URL, builds the range headers and submits the task; libcurl's
 * callbacks then feed OnBody, which reports the header before the first bytes. A normal end and a
 * cancel both go through Close, whose hook asks the engine to drop the easy handle, and
 * OnHandleClosed then delivers the stored result. Callbacks to the owner are made between TryEnter
 * and Leave, except for the final OnComplete.
 */
#include "downloader/http_task.h"

#include <cctype>
#include <cinttypes>
#include <cstring>
#include <string_view>

#include "com/win32_error.h"
#include "downloader/content_range.h"
#include "downloader/curl_errors.h"
#include "downloader/http_engine.h"
#include "net/easy_options.h"
#include "net/transfer_settings.h"

namespace downloader {
namespace {

// Bodies arrive in chunks of up to this size, each written out at once.
constexpr long kReceiveBufferSize = 512 * 1024;

// Owns a parsed URL. Get is null when the allocation failed, which callers check before they use
// the handle.
class CurlUrl {
 public:
  CurlUrl() : url_(curl_url()) {}
  ~CurlUrl() { curl_url_cleanup(url_); }
  CurlUrl(const CurlUrl&) = delete;
  CurlUrl& operator=(const CurlUrl&) = delete;
  CURLU* Get() const { return url_; }

  // An absent part and a failed lookup both give an empty string. curl allocates the text, so it
  // is copied and returned to curl_free.
  std::string Part(CURLUPart part) const {
    char* text = nullptr;
    if (curl_url_get(url_, part, &text, 0) != CURLUE_OK) return {};
    std::string copy = text;
    curl_free(text);
    return copy;
  }

 private:
  CURLU* url_;
};

std::string HostOf(const std::string& url) {
  CurlUrl parsed;
  if (parsed.Get() == nullptr ||
      curl_url_set(parsed.Get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return {};
  return parsed.Part(CURLUPART_HOST);
}

// From a successful Start until OnHandleClosed the task holds a reference to itself, because the
// engine keeps only a plain pointer to it.
class HttpTask : public ITask, public TaskLock<HttpTask, HRESULT>, public HttpTransfer {
 public:
  HttpTask(const std::string& url, const HttpRange& range, IHttpCallback* owner, ILogger* logger,
           std::chrono::milliseconds startDelay, const net::TransferSettings& settings)
      : url(url), range(range), owner(owner), logger(logger), startDelay(startDelay), settings(settings) {}

  void Start() override {
    const ComPtr<ITask> protector(this);
    Open();
    logger->Log("HttpTask::Start", "Start %s (OFFSET:%lld,SIZE:%lld,ETAG:%s).", url.c_str(),
                static_cast<long long>(range.offset), static_cast<long long>(range.size), range.etag.c_str());
    HRESULT hr = CreateSession();
    if (com::SUCCEEDED(hr)) hr = Connect();
    if (com::FAILED(hr)) {
      // Nothing was submitted, so no OnHandleClosed will come: the failure is reported here and
      // the owner let go.
      owner->OnComplete(hr);
      owner.Reset();
      return;
    }
    // Taken before the submission, since the HTTP thread may finish the transfer before Start
    // returns. OnHandleClosed releases it.
    AddRef();
    SendRequest();
    Leave();
  }

  void Cancel() override {
    logger->Log("HttpTask::Cancel", "Cancel");
    Close(kInternetCancelled);
  }

  // TaskLock hooks.
  void StoreResult(HRESULT hr) { result = hr; }
  // This only queues a command, so a Cancel on another thread does not touch the easy handle;
  // OnComplete follows from the HTTP thread.
  void OnClosed() { http_engine::Close(this); }

  // HttpTransfer, on the HTTP thread.
  CURLcode Configure(CURL* easy) override;
  void OnTransferEnded(CURL* easy, CURLcode code) override;
  void OnHandleClosed() override {
    ComPtr<IHttpCallback> finished = std::move(owner);
    finished->OnComplete(result);
    finished.Reset();
    // Must stay last: it may delete the task.
    Release();
  }

 protected:
  ~HttpTask() {
    // libcurl does not copy the header list, so it has to outlive the easy handle, which the
    // engine drops before OnHandleClosed.
    if (headers != nullptr) curl_slist_free_all(headers);
  }

 private:
  HRESULT CreateSession() {
    if (http_engine::Ensure()) return com::S_OK;
    logger->Log("HttpTask::CreateSession", "InternetOpenA failed: %u.", com::ERROR_NOT_ENOUGH_MEMORY);
    return com::HRESULT_FROM_WIN32(com::ERROR_NOT_ENOUGH_MEMORY);
  }

  HRESULT Connect() {
    CurlUrl parsed;
    if (parsed.Get() == nullptr) return com::E_OUTOFMEMORY;
    // No connection is made here, the URL is only checked. The flag lets curl parse schemes it
    // does not support, so these reach the scheme test below and fail with kInternetInvalidUrl
    // instead.
    if (curl_url_set(parsed.Get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
      logger->Log("HttpTask::Connect", "InternetCrackUrlW failed: %u.", com::ERROR_INTERNET_INVALID_URL);
      return com::HRESULT_FROM_WIN32(com::ERROR_INTERNET_INVALID_URL);
    }
    const std::string scheme = parsed.Part(CURLUPART_SCHEME);
    if (scheme != "http" && scheme != "https") return kInternetInvalidUrl;
    host = parsed.Part(CURLUPART_HOST);
    return com::S_OK;
  }

  void SendRequest() {
    // Size 0 asks for the whole resource. The last byte of a range is inclusive: offset 1000 with
    // size 500 gives "bytes=1000-1499".
    if (range.size != 0) {
      char line[64];
      std::snprintf(line, sizeof line, "Range: bytes=%lld-%lld", static_cast<long long>(range.offset),
                    static_cast<long long>(range.offset + range.size - 1));
      logger->Log("HttpTask::SetRange", "%s", line);
      AddHeader(line);
      if (!range.etag.empty()) {
        // If the entity tag no longer matches, the server answers with the full resource instead
        // of a piece of a changed one.
        const std::string ifRange = "If-Range: " + range.etag;
        logger->Log("HttpTask::SetIfRange", "%s", ifRange.c_str());
        AddHeader(ifRange.c_str());
      }
    }
    http_engine::Submit(this, startDelay);
  }

  // A header that cannot be added is left out, as the original ignores the
  // result of adding it.
  void AddHeader(const char* line) {
    // A failed append returns null but leaves the old list intact; assigning it directly would
    // lose the earlier headers.
    if (curl_slist* grown = curl_slist_append(headers, line)) headers = grown;
  }

  void ProcessHeader(CURL* easy);
  std::string GetHeader(CURL* easy, const char* name);
  ContentRange GetContentRange(CURL* easy);
  std::size_t OnBody(CURL* easy, const char* data, std::size_t size);
  void OnCurlText(std::string_view text);
  void OnHeaderLine(std::string_view line);

  // libcurl always passes 1 as the first size. Returning fewer bytes than were given makes it end
  // the transfer.
  static std::size_t WriteCallback(char* data, std::size_t, std::size_t size, void* task) {
    auto* self = static_cast<HttpTask*>(task);
    return self->OnBody(self->easy, data, size);
  }
  static std::size_t HeaderCallback(char* data, std::size_t, std::size_t size, void* task) {
    static_cast<HttpTask*>(task)->OnHeaderLine(std::string_view(data, size));
    return size;
  }
  static int DebugCallback(CURL*, curl_infotype type, char* data, std::size_t size, void* task) {
    if (type == CURLINFO_TEXT) static_cast<HttpTask*>(task)->OnCurlText(std::string_view(data, size));
    return 0;
  }
  static int ResolverStartCallback(void*, void*, void* task) {
    auto* self = static_cast<HttpTask*>(task);
    self->logger->Log("HttpTask::InternetStatusCallback", "INTERNET_STATUS_RESOLVING_NAME %s", self->host.c_str());
    self->resolving = true;
    return 0;
  }

  const std::string url;
  const HttpRange range;
  ComPtr<IHttpCallback> owner;
  ComPtr<ILogger> logger;
  const std::chrono::milliseconds startDelay;
  const net::TransferSettings settings;
  HRESULT result = com::S_OK;
  curl_slist* headers = nullptr;
  // The rest is the HTTP thread's once the transfer is submitted.
  std::string host;
  CURL* easy = nullptr;
  bool headerProcessed = false;
  // Set when a lookup starts and cleared at the next "Trying" line, so each lookup logs its
  // resolved address once, however many addresses are tried.
  bool resolving = false;
};

CURLcode HttpTask::Configure(CURL* handle) {
  easy = handle;
  // The shared settings check the peer's certificate and name, as the
  // original's secure flag asks.
  if (const CURLcode code = net::ApplyTransferSettings(handle, settings, url); code != CURLE_OK) return code;
  // Set after the shared settings, so that a value given here wins. The debug callback is called
  // only while CURLOPT_VERBOSE is on.
  net::EasyOptions options(handle);
  options.Set(CURLOPT_URL, url.c_str())
      .Set(CURLOPT_HTTPHEADER, headers)
      .Set(CURLOPT_BUFFERSIZE, kReceiveBufferSize)
      .Set(CURLOPT_WRITEFUNCTION, &HttpTask::WriteCallback)
      .Set(CURLOPT_WRITEDATA, this)
      .Set(CURLOPT_HEADERFUNCTION, &HttpTask::HeaderCallback)
      .Set(CURLOPT_HEADERDATA, this)
      .Set(CURLOPT_RESOLVER_START_FUNCTION, &HttpTask::ResolverStartCallback)
      .Set(CURLOPT_RESOLVER_START_DATA, this)
      // The status lines come from curl's own account of the connection.
      .Set(CURLOPT_DEBUGFUNCTION, &HttpTask::DebugCallback)
      .Set(CURLOPT_DEBUGDATA, this)
      .Set(CURLOPT_VERBOSE, 1L);
  return options.result();
}

// Matches the wording of libcurl's own messages; text with another beginning is ignored. Apart
// from the log, only host depends on it, which later resolver lines print.
void HttpTask::OnCurlText(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  constexpr std::string_view kTrying = "Trying ";
  constexpr std::string_view kConnected = "Connected to ";
  constexpr std::string_view kRedirect = "Issue another request to this URL: '";
  const char* const where = "HttpTask::InternetStatusCallback";
  if (text.starts_with(kTrying)) {
    std::string address(text.substr(kTrying.size()));
    if (address.ends_with("...")) address.resize(address.size() - 3);
    if (resolving) {
      // Cut at the last colon, which precedes the port, so the colons inside an IPv6 address stay.
      const std::string ip = address.substr(0, address.rfind(':'));
      logger->Log(where, "INTERNET_STATUS_NAME_RESOLVED %s", ip.c_str());
      resolving = false;
    }
    logger->Log(where, "INTERNET_STATUS_CONNECTING_TO_SERVER %s", address.c_str());
  } else if (text.starts_with(kConnected)) {
    char* ip = nullptr;
    curl_easy_getinfo(easy, CURLINFO_PRIMARY_IP, &ip);
    logger->Log(where, "INTERNET_STATUS_CONNECTED_TO_SERVER %s", ip != nullptr ? ip : "");
  } else if (text.starts_with(kRedirect)) {
    std::string target(text.substr(kRedirect.size()));
    if (target.ends_with("'")) target.pop_back();
    logger->Log(where, "INTERNET_STATUS_REDIRECT %s", target.c_str());
    host = HostOf(target);
  }
}

// curl hands over the head of every response it reads, the informational
// ones (100, 103 ...) that come before the final answer among them; those are
// the intermediate responses, and only their status lines are of interest.
void HttpTask::OnHeaderLine(std::string_view line) {
  constexpr std::string_view kVersion = "HTTP/";
  if (!line.starts_with(kVersion)) return;
  const std::size_t space = line.find(' ');
  // The code needs three characters after the space: in "HTTP/1.1 103" the space is at 8, so 12
  // characters are just enough.
  if (space == std::string_view::npos || line.size() < space + 4) return;
  const std::string_view status = line.substr(space + 1, 3);
  const bool informational =
      status[0] == '1' && std::isdigit(static_cast<unsigned char>(status[1])) &&
      std::isdigit(static_cast<unsigned char>(status[2]));
  if (informational)
    logger->Log("HttpTask::InternetStatusCallback", "INTERNET_STATUS_INTERMEDIATE_RESPONSE");
}

std::string HttpTask::GetHeader(CURL* handle, const char* name) {
  curl_header* header = nullptr;
  // Index 0 is the first header of that name, and request -1 the last response after any
  // redirects. A missing header reads as an empty string.
  if (curl_easy_header(handle, name, 0, CURLH_HEADER, -1, &header) != CURLHE_OK) return {};
  return header->value;
}

ContentRange HttpTask::GetContentRange(CURL* handle) {
  const std::string text = GetHeader(handle, "Content-Range");
  ContentRange parsed;
  if (text.empty()) return parsed;
  if (!ParseContentRange(text, parsed)) {
    logger->Log("HttpTask::GetContentRange", "Unknown content range %s.", text.c_str());
    return ContentRange{};
  }
  return parsed;
}

void HttpTask::ProcessHeader(CURL* handle) {
  // Both OnBody and OnTransferEnded may get here; the flag keeps OnHttpHeader to one call.
  headerProcessed = true;
  HttpResponseHeader header;
  long status = 0;
  if (curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status == 0) {
    logger->Log("HttpTask::GetStatusCode", "HttpQueryInfoA failed %u.", com::ERROR_HTTP_HEADER_NOT_FOUND);
    status = -1;
  }
  header.statusCode = static_cast<std::int32_t>(status);
  header.etag = GetHeader(handle, "ETag");
  const ContentRange range = GetContentRange(handle);
  header.offset = range.offset;
  header.size = range.size;
  header.total = range.total;
  // Without a total from Content-Range, Content-Length stands in: a length of 5000 sets total and
  // size to 5000. An unknown length leaves the total at -1, and a length of 0 sets the total but
  // not the size.
  if (header.total < 0) {
    curl_off_t length = -1;
    curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    header.total = length;
    if (length > 0) header.size = length;
  }
  logger->Log("HttpTask::ProcessHeader", "%d (OFFSET:%lld SIZE:%lld TOTAL:%lld ETAG:%s).", header.statusCode,
              static_cast<long long>(header.offset), static_cast<long long>(header.size),
              static_cast<long long>(header.total), header.etag.c_str());
  owner->OnHttpHeader(header);
}

// A chunk of the final response's body. Once the task is closed (a cancel,
// or the owner refused the response) nothing more reaches the owner and the
// transfer is stopped: a refused response must not leave bytes behind.
std::size_t HttpTask::OnBody(CURL* handle, const char* data, std::size_t size) {
  if (!TryEnter()) return 0;
  if (!headerProcessed) ProcessHeader(handle);
  // Asked again because the owner may have cancelled the task from OnHttpHeader just above.
  if (!IsClosed() && size > 0) owner->OnData(Chunk(reinterpret_cast<const std::uint8_t*>(data), size));
  const bool keepGoing = !IsClosed();
  Leave();
  return keepGoing ? size : 0;
}

void HttpTask::OnTransferEnded(CURL* handle, CURLcode code) {
  // A task that is already closed has its result, so the transfer's own end is not reported over
  // it.
  if (!TryEnter()) return;
  long status = 0;
  // A response without a body never reaches OnBody, so its header is reported here. A null handle
  // means that none could be created.
  if (handle != nullptr && !headerProcessed && curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK &&
      status != 0)
    ProcessHeader(handle);
  const com::DWORD error = Win32ErrorFromCurl(code);
  if (error == com::ERROR_SUCCESS) {
    logger->Log("HttpTask::ProcessData", "Complete.");
  } else {
    logger->Log("HttpTask::InternetStatusCallback", "INTERNET_STATUS_REQUEST_COMPLETE failed: %u.", error);
  }
  // Success takes the same way, since error 0 converts to S_OK. OnComplete comes later, when the
  // engine handles the queued close.
  Close(com::HRESULT_FROM_WIN32(error));
  // The engine cleans the handle up after this call, so the pointer must not outlive it.
  easy = nullptr;
  Leave();
}

}  // namespace

ITask* CreateHttpTask(const std::string& url, const HttpRange& range, IHttpCallback* owner, ILogger* logger,
                      std::chrono::milliseconds startDelay, const net::TransferSettings& settings) {
  // The task copies url, range and settings, so the caller's objects need not outlive this call.
  return details::Object<HttpTask>::Create(url, range, owner, logger, startDelay, settings);
}

}  // namespace downloader
