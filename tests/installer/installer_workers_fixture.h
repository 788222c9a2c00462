// The installer object (or the product's, derived from it) on a test thread
// that plays the UI thread: it is the single-threaded apartment over a main
// context of its own, and waits for the page's function (a FakeDispatch) by
// iterating that context. The object's work folder and log lie in a scratch
// folder of the test.
#pragma once

#include <glib.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/app_context.h"
#include "base/thread_annotations.h"
#include "com/apartment.h"
#include "com/variant.h"
#include "installer/html_external.h"
#include "log/file_logger.h"
#include "pagecodes/install_result.h"
#include "pagecodes/page_code.h"
#include "support/fake_dispatch.h"
#include "support/scratch_folder.h"

namespace testing_support {

// A script object (the installer's or one derived from it) with the fields
// of the installer object that the tests look at, and every pause between
// download attempts it asked for: a pause is seen as asked, not by timing.
template <class Object>
class ObservedScriptObject : public Object {
 public:
  using Object::Object;

  // Each pause is noted, then taken as asked. Workers.
  bool SleepUnlessStopped(std::chrono::milliseconds duration) override {
    {
      base::MutexLock guard(pausesLock_);
      pauses_.push_back(duration);
    }
    return Object::SleepUnlessStopped(duration);
  }
  std::vector<std::chrono::milliseconds> Pauses() const {
    base::MutexLock guard(pausesLock_);
    return pauses_;
  }

  const std::string& WorkFolder() const { return this->workFolder; }
  // Copies under the object's lock: workers write the paths.
  std::string PackagePath() const {
    base::MutexLock guard(this->lock);
    return this->packagePath;
  }
  void SetPackagePath(const std::string& path) {
    base::MutexLock guard(this->lock);
    this->packagePath = path;
  }
  std::string StartProgramPath() const {
    base::MutexLock guard(this->lock);
    return this->startProgramPath;
  }

 private:
  mutable base::Mutex pausesLock_;
  std::vector<std::chrono::milliseconds> pauses_ GUARDED_BY(pausesLock_);
};

// The installer's operations with a stand-in Install and
// GetInstalledStartProgram of the tests' own, which answer what the
// TestInstaller that holds them says (any number, as a page code, for the
// install).
class TestInstallerOperations : public installer::InstallerOperations {
 public:
  pagecodes::InstallResult Install(const std::string& package, const std::string& commandLine) override;
  bool GetInstalledStartProgram(std::string& path) override;
};

// The installer object with those operations.
class TestInstaller : public ObservedScriptObject<installer::HtmlExternal> {
 public:
  TestInstaller(app::AppContext* context, analytics::Analytics* analytics, logging::FileLogger* log)
      : ObservedScriptObject(context, analytics, log, std::make_unique<TestInstallerOperations>()) {}

  // Before any download starts.
  void SetDownloadSettings(const net::TransferSettings& settings) {
    static_cast<installer::InstallerOperations&>(product()).downloadSettings = settings;
  }

  // Empty: the installer's own Install answers.
  std::optional<std::int32_t> installCode = 0;
  bool startProgramFound = true;
  std::string installPackage, installCommandLine;
  std::thread::id installThread;
};

inline pagecodes::InstallResult TestInstallerOperations::Install(const std::string& package,
                                                                 const std::string& commandLine) {
  auto& owner = static_cast<TestInstaller&>(object());
  owner.installPackage = package;
  owner.installCommandLine = commandLine;
  owner.installThread = std::this_thread::get_id();
  if (!owner.installCode) return InstallerOperations::Install(package, commandLine);
  return pagecodes::FromPageCode<pagecodes::InstallResult>(*owner.installCode);
}

inline bool TestInstallerOperations::GetInstalledStartProgram(std::string& path) {
  auto& owner = static_cast<TestInstaller&>(object());
  if (owner.startProgramFound) path = "/opt/product/bin/product";
  return owner.startProgramFound;
}

// One call of the page's function as it arrived.
struct CallbackCall {
  com::VARTYPE type = com::VT_EMPTY;
  std::int32_t code = -1;
  com::UINT argumentCount = 0;
  std::thread::id thread;
};

// Object: the script object under test, made with (context, analytics_, log);
// downloadId and installId: the DISPIDs of download and install in its table.
template <class Object, com::DISPID downloadId, com::DISPID installId>
class ScriptWorkersTest : public ::testing::Test {
 protected:
  ScriptWorkersTest() : tmpdir_("TMPDIR", scratch_.path().c_str()) {}

  void SetUp() override {
    uiContext_ = g_main_context_new();
    g_main_context_push_thread_default(uiContext_);
    ASSERT_EQ(com::CoInitializeEx(nullptr, com::COINIT_APARTMENTTHREADED), com::S_OK);
    log_ = std::make_unique<logging::FileLogger>();
    context_ = std::make_unique<app::AppContext>("product", "1.0");
  }

  void TearDown() override {
    // The owner's order at tear-down: leave the apartment, then wait.
    com::CoUninitialize();
    if (external_ != nullptr) {
      external_->WaitForWorkers();
      external_->Release();
      external_ = nullptr;
    }
    if (callback_ != nullptr) callback_->Release();
    g_main_context_pop_thread_default(uiContext_);
    g_main_context_unref(uiContext_);
  }

  // The object, with its work folder under `tmp` (the scratch folder by
  // default).
  Object& External(const std::string& tmp = {}) {
    if (external_ == nullptr) {
      std::optional<ScopedEnv> folder;
      if (!tmp.empty()) folder.emplace("TMPDIR", tmp.c_str());
      external_ = new Object(context_.get(), analytics_, log_.get());
    }
    return *external_;
  }

  // The page's function: records each call, then runs onCall_ (as a page's
  // function may call the object again).
  com::IDispatch* Callback() {
    if (callback_ == nullptr) {
      callback_ = new FakeDispatch([this](com::WORD, com::DISPPARAMS* params, com::VARIANT*) {
        CallbackCall call;
        call.argumentCount = params->cArgs;
        if (params->cArgs > 0) {
          call.type = params->rgvarg[0].vt;
          call.code = params->rgvarg[0].lVal;
        }
        call.thread = std::this_thread::get_id();
        calls_.push_back(call);
        if (onCall_) onCall_();
        return com::S_OK;
      });
    }
    return callback_;
  }

  // window.external.<dispid>(text, callback) as the bridge makes the call.
  com::HRESULT CallWithCallback(com::DISPID id, const std::string& text, com::WORD flags = com::DISPATCH_METHOD) {
    com::Variant arguments[2] = {com::Variant(Callback()), com::Variant::FromUtf8(text)};
    com::DISPPARAMS params{arguments, nullptr, 2, 0};
    return External().Invoke(id, com::IID_NULL, 0, flags, &params, nullptr, nullptr, nullptr);
  }
  com::HRESULT Download(const std::string& url) { return CallWithCallback(kDownload, url); }
  com::HRESULT Install(const std::string& parameters) { return CallWithCallback(kInstall, parameters); }

  // Iterates the UI context until the page's function has been called (or
  // the limit has passed); its one call.
  std::optional<CallbackCall> WaitForCallback(std::chrono::seconds limit = std::chrono::seconds(60)) {
    if (!WaitForCallbacks(1, limit)) return std::nullopt;
    return calls_.front();
  }
  // The same until it has been called `count` times; false when the limit passed first.
  bool WaitForCallbacks(std::size_t count, std::chrono::seconds limit = std::chrono::seconds(60)) {
    bool late = false;
    GSource* timer = g_timeout_source_new(static_cast<guint>(limit.count() * 1000));
    g_source_set_callback(
        timer, [](gpointer late) -> gboolean { return *static_cast<bool*>(late) = true, G_SOURCE_REMOVE; }, &late,
        nullptr);
    g_source_attach(timer, uiContext_);
    while (calls_.size() < count && !late) g_main_context_iteration(uiContext_, TRUE);
    g_source_destroy(timer);
    g_source_unref(timer);
    return calls_.size() >= count;
  }

  std::string LogText() const { return ReadTextFile(log_->logPath()); }
  // The log's lines (without their prefix) that contain `text`.
  std::vector<std::string> LogLines(const std::string& text) const {
    std::vector<std::string> found;
    std::istringstream lines(LogText());
    std::string line;
    while (std::getline(lines, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.find(text) != std::string::npos) found.push_back(line);
    }
    return found;
  }
  // The message of each of those lines, after "] ".
  std::vector<std::string> LogMessages(const std::string& text) const {
    std::vector<std::string> messages;
    for (const std::string& line : LogLines(text)) messages.push_back(line.substr(line.find("] ") + 2));
    return messages;
  }
  // Milliseconds since midnight of a line's UTC time stamp.
  static long long LineMilliseconds(const std::string& line) {
    int year, month, day, hour, minute, second, millisecond;
    if (std::sscanf(line.c_str(), "[%4d%2d%2d %d:%d:%d %d", &year, &month, &day, &hour, &minute, &second,
                    &millisecond) != 7) {
      return -1;
    }
    return ((hour * 60LL + minute) * 60 + second) * 1000 + millisecond;
  }

  // Threads of ours (workers and transfers name themselves "stub-...") that
  // are still there. A joined thread can stay listed in /proc for a moment
  // after its join returned, and nothing announces its going, so a count
  // above `expected` is looked at again for up to a second. `prefix` narrows
  // the count ("stub-worker": the script's workers only).
  static int OurThreadCount(int expected = 0, const std::string& prefix = "stub-") {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (;;) {
      int count = 0;
      for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        if (ReadTextFile(entry.path() / "comm").rfind(prefix, 0) == 0) ++count;
      }
      if (count <= expected || std::chrono::steady_clock::now() > deadline) return count;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // Waits (on the file's changes, not by polling) until the log holds at
  // least `count` lines with `text`.
  bool WaitForLogLines(const std::string& text, std::size_t count, std::chrono::seconds limit) const {
    const int watch = inotify_init1(IN_CLOEXEC);
    if (watch >= 0) inotify_add_watch(watch, log_->logPath().c_str(), IN_MODIFY);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool found = false;
    while (!(found = LogLines(text).size() >= count) && watch >= 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd event{watch, POLLIN, 0};
      if (left.count() <= 0 || poll(&event, 1, static_cast<int>(left.count())) <= 0) break;
      char drained[4096];
      (void)read(watch, drained, sizeof drained);
    }
    if (watch >= 0) close(watch);
    return found || LogLines(text).size() >= count;
  }

  static constexpr com::DISPID kDownload = downloadId;
  static constexpr com::DISPID kInstall = installId;

  ScratchFolder scratch_;
  ScopedEnv tmpdir_;
  GMainContext* uiContext_ = nullptr;
  std::unique_ptr<logging::FileLogger> log_;
  std::unique_ptr<app::AppContext> context_;
  // The reporter the object is given; none unless a test sets one first.
  analytics::Analytics* analytics_ = nullptr;
  Object* external_ = nullptr;
  FakeDispatch* callback_ = nullptr;
  std::vector<CallbackCall> calls_;
  // Run on the UI thread by the page's function after each call is recorded.
  std::function<void()> onCall_;
};

using InstallerWorkersTest = ScriptWorkersTest<TestInstaller, 3, 4>;

// Notes writes into the files of a folder from its construction on, so
// that a test can wait (without polling) until body bytes have reached a
// file: sizing or truncating a file changes it too, but allocates nothing.
class FolderWriteWatch {
 public:
  explicit FolderWriteWatch(const std::string& folder) : folder_(folder), watch_(inotify_init1(IN_CLOEXEC)) {
    if (watch_ >= 0) inotify_add_watch(watch_, folder.c_str(), IN_MODIFY);
  }
  ~FolderWriteWatch() {
    if (watch_ >= 0) close(watch_);
  }
  FolderWriteWatch(const FolderWriteWatch&) = delete;
  FolderWriteWatch& operator=(const FolderWriteWatch&) = delete;

  // Until a file of the folder holds at least `bytes` of written data.
  bool WaitForData(std::chrono::milliseconds limit, long long bytes = 1) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (watch_ >= 0) {
      for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
        struct stat info {};
        if (::stat(entry.path().c_str(), &info) == 0 && info.st_blocks > 0 && info.st_blocks * 512LL >= bytes)
          return true;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd event{watch_, POLLIN, 0};
      if (left.count() <= 0 || poll(&event, 1, static_cast<int>(left.count())) <= 0) return false;
      char drained[4096];
      (void)read(watch_, drained, sizeof drained);
    }
    return false;
  }

 private:
  const std::string folder_;
  const int watch_;
};

}  // namespace testing_support
