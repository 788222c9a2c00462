// The program's own page set (pages/) in a real host window under a window
// manager, with the installer's script object: the environment check, the
// download against stubserver with its progress on screen, the text of each
// failure, the final status of each install result and the window handles.
//
// The pages also call three methods that only the product's object has
// (setWindowTransparent, extract, startRegApps); the object here adds them
// as the tests' own, and extract calls the page back from a worker as the
// product's does. The parameter files are read the way the pages read them:
// by a page of the tests' own in the same window.
// STUB_TEST_SCREENSHOTS=<folder> keeps the pictures of the window that the
// tests measure.
// clang-format off
#include "installer_window_fixture.h"
// clang-format on
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <optional>
#include <regex>
#include <set>

#include "app/command_line.h"
#include "app/ui_package.h"
#include "env/language_table.h"
#include "htmlui/host_window_first_paint.h"
#include "pagecodes/final_status.h"
#include "support/page_code_printer.h"
#include "support/random_bytes.h"
#include "support/small_disk.h"
#include "support/stub_server_process.h"

namespace installer_window_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using pagecodes::FinalStatus;
using testing_support::ReadTextFile;
using testing_support::ScopedEnv;
using testing_support::StubServerOptions;
using testing_support::StubServerProcess;
using testing_support::WriteTextFile;

const fs::path kPageSet = STUB_PAGE_SET_DIR;

// The installer's operations where a case needs an answer the installer's
// own cannot give: they answer what the PageSetObject that holds them says.
class PageSetOperations : public installer::InstallerOperations {
 public:
  pagecodes::DownloadResult Download(const std::string& url) override;
  pagecodes::InstallResult Install(const std::string& package, const std::string& commandLine) override;
};

// The installer object with the product's three further methods, and those
// operations. Install answers installCode (2, "cancelled", as the
// installer's own) after recording its command line.
class PageSetObject : public InstallerObject {
 public:
  PageSetObject(app::AppContext* context, logging::FileLogger* log, std::vector<Method> methods)
      : InstallerObject(context, log, WithProductMethods(std::move(methods), this),
                        std::make_unique<PageSetOperations>()) {}

  void OnDocumentComplete(htmlui::DocumentSite* site) override {
    InstallerObject::OnDocumentComplete(site);
    if (onPage) onPage(documentsCompleted);
  }

  std::string Property(const std::string& name) { return GetProperty(name); }

  // Set before the run.
  std::optional<std::int32_t> downloadCode;
  std::int32_t extractCode = 0;
  std::int32_t installCode = 2;
  // The extraction reports this much done and waits for its release; the
  // install waits for its own when held.
  std::optional<int> extractShows;
  bool holdInstall = false;
  std::function<void(int page)> onPage;

  // What the run did: the product methods called (UI thread), the install's
  // command line (its worker, read after the run).
  std::vector<std::string> productCalls;
  std::string installCommandLine;
  // Each worker, once it reports, waits until the test releases it.
  std::atomic<bool> extracting{false}, installing{false}, extractReleased{false}, installReleased{false};

 private:
  static std::vector<Method> WithProductMethods(std::vector<Method> methods, PageSetObject* self) {
    methods.push_back(Recording(self, u"setWindowTransparent", "setWindowTransparent"));
    methods.push_back(Recording(self, u"startRegApps", "startRegApps"));
    methods.push_back(
        {u"extract", [self](WORD flags, DISPPARAMS* p, VARIANT*) -> HRESULT {
           if (HRESULT hr = scriptable::CheckHandlerCall(flags, p, DISPATCH_METHOD, {VT_DISPATCH}); FAILED(hr))
             return hr;
           self->productCalls.push_back("extract");
           IStream* stream = nullptr;
           if (HRESULT hr = CoMarshalInterThreadInterfaceInStream(IID_IDispatch, p->rgvarg[0].pdispVal, &stream);
               FAILED(hr))
             return hr;
           if (self->StartWorker([self, stream] { self->RunExtract(stream); })) return S_OK;
           stream->Release();
           return E_FAIL;
         }});
    return methods;
  }
  static Method Recording(PageSetObject* self, std::u16string name, std::string recorded) {
    return {std::move(name), [self, recorded](WORD flags, DISPPARAMS* p, VARIANT*) -> HRESULT {
              if (HRESULT hr = scriptable::CheckHandlerCall(flags, p, DISPATCH_METHOD, {}); FAILED(hr)) return hr;
              self->productCalls.push_back(recorded);
              return S_OK;
            }};
  }

  // Extract worker.
  void RunExtract(IStream* stream) {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ComPtr<IDispatch> callback;
    if (SUCCEEDED(
            CoGetInterfaceAndReleaseStream(stream, IID_IDispatch, reinterpret_cast<void**>(callback.GetAddressOf())))) {
      if (extractShows) SetProperty("extractProgress", std::to_string(*extractShows));
      extracting = true;
      while (extractShows && !extractReleased && SleepUnlessStopped(20ms)) {
      }
      callJscallback(callback.Get(), extractCode);
    }
    CoUninitialize();
  }
};

pagecodes::DownloadResult PageSetOperations::Download(const std::string& url) {
  auto& owner = static_cast<PageSetObject&>(object());
  if (!owner.downloadCode) return InstallerOperations::Download(url);
  return pagecodes::FromPageCode<pagecodes::DownloadResult>(*owner.downloadCode);
}

pagecodes::InstallResult PageSetOperations::Install(const std::string&, const std::string& commandLine) {
  auto& owner = static_cast<PageSetObject&>(object());
  owner.installCommandLine = commandLine;
  owner.installing = true;
  while (owner.holdInstall && !owner.installReleased && owner.SleepUnlessStopped(20ms)) {
  }
  return pagecodes::FromPageCode<pagecodes::InstallResult>(owner.installCode);
}

// A picture of the window as the X server shows it; kept in
// STUB_TEST_SCREENSHOTS when that names a folder.
struct Picture {
  GdkPixbuf* pixels = nullptr;
  explicit Picture(GtkWindow* window, const std::string& name) {
    GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(window));
    pixels = gdk_pixbuf_get_from_window(w, 0, 0, gdk_window_get_width(w), gdk_window_get_height(w));
    if (const char* folder = g_getenv("STUB_TEST_SCREENSHOTS"); folder && pixels)
      gdk_pixbuf_save(pixels, (fs::path(folder) / (name + ".png")).c_str(), "png", nullptr, nullptr);
  }
  ~Picture() {
    if (pixels) g_object_unref(pixels);
  }
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;

  // Red, green and blue at x, y; {-1, -1, -1} outside the picture.
  std::array<int, 3> At(int x, int y) const {
    if (!pixels || x < 0 || y < 0 || x >= gdk_pixbuf_get_width(pixels) || y >= gdk_pixbuf_get_height(pixels))
      return {-1, -1, -1};
    const guchar* p =
        gdk_pixbuf_get_pixels(pixels) + y * gdk_pixbuf_get_rowstride(pixels) + x * gdk_pixbuf_get_n_channels(pixels);
    return {p[0], p[1], p[2]};
  }
};

// The progress bar as the style sheet lays it out: a 440-pixel track at
// 98, 262, 10 pixels high. Its value is blue-green, the track grey: the
// value's length is the run of pixels along the bar's middle row whose blue
// is well above their red.
constexpr int kBarLeft = 98, kBarRow = 267, kBarWidth = 440;
int BarLength(const Picture& picture) {
  int length = 0;
  for (int x = kBarLeft; x < kBarLeft + kBarWidth; ++x) {
    const auto [r, g, b] = picture.At(x, kBarRow);
    if (b - r > 80) ++length;
  }
  return length;
}
// What the page draws for a percentage: nothing at 0, then never shorter
// than its two rounded ends.
int ExpectedBarLength(int percent) {
  return percent <= 0 ? 0 : std::max(10, static_cast<int>(std::lround(kBarWidth * percent / 100.0)));
}

class PageSetTest : public InstallerWindowTest {
 protected:
  void SetUp() override {
    InstallerWindowTest::SetUp();
    fs::copy(kPageSet, pages_.path(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    fs::create_directories(stubFolder_);
    const std::string shortcut = "shortcut=" + (stubFolder_ / "installer").string();
    const char* arguments[] = {"installer", "run=1", shortcut.c_str()};
    app::SetProcessArguments(3, arguments);
    for (const char* lang : {"de", "en"}) fs::create_directories(served_ / lang);
    WriteTextFile(served_ / "de/product-64.bin", package_);
    WriteTextFile(served_ / "en/product-64.bin", package_);
    ReadParameterFiles();
  }

  // installParams and stubParams as a page sees them: "LANG" as JSON,
  // "param.KEY" and "text.LANG.KEY".
  void ReadParameterFiles() {
    WritePage("parameters.html", R"(<script src='js/installparams.js'></script>
<script src='js/stubparams.js'></script>
<script>
t('LANG', function(){ return JSON.stringify(installParams.LANG); });
Object.keys(installParams).forEach(function(key){ t('param.' + key, function(){ return installParams[key]; }); });
Object.keys(stubParams.mui).forEach(function(lang){
  Object.keys(stubParams.mui[lang]).forEach(function(key){
    t('text.' + lang + '.' + key, function(){ return stubParams.mui[lang][key]; });
  });
});
report();
</script>)");
    logging::FileLogger log;
    auto* object = new InstallerObject(context_.get(), &log, BaseMethods());
    EXPECT_TRUE(Run("parameters.html", object));
    object->Release();
    parameters_ = report_;
    fs::remove(pages_ / "parameters.html");
  }
  std::string Text(const std::string& lang, const std::string& key) { return parameters_["text." + lang + "." + key]; }
  std::string Parameter(const std::string& key) { return parameters_["param." + key]; }

  // A product maker's edit of installparams.js: the key's text value replaced.
  void SetParameter(const std::string& key, const std::string& value) {
    const fs::path file = pages_ / "js/installparams.js";
    const std::string text = ReadTextFile(file);
    const std::regex entry("\"" + key + "\": \"[^\"]*\"");
    ASSERT_TRUE(std::regex_search(text, entry)) << key;
    WriteTextFile(file, std::regex_replace(text, entry, "\"" + key + "\": \"" + value + "\""));
  }

  // A context as the entry point leaves it for the pages.
  void NewContext(const std::string& lang, const std::string& osVersion, const std::string& osbits = "64") {
    context_ = std::make_unique<app::AppContext>("window-test", "1.0.0.1");
    for (std::int32_t index : app::kSupportedLanguages)
      if (env::LanguageCode(index) == lang) context_->SetInstallLanguage(index);
    ASSERT_EQ(context_->GetProperty("lang"), lang);
    context_->SetProperty("osVersion", osVersion);
    context_->SetProperty("osbits", osbits);
  }

  // Runs Load.html until the page closes the window, then lets the workers
  // end as the program's tear-down does.
  void RunPages(PageSetObject* object, int limitSeconds = 120) {
    EXPECT_TRUE(Run("Load.html", object, limitSeconds));
    CoUninitialize();
    object->WaitForWorkers();
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  }

  // The log's script-call lines ("QK..."), which name each call the page
  // made into the installer object, in order. The close protection that the
  // page lifts on unload may or may not be logged before the view goes.
  static std::vector<std::string> ScriptCalls(const logging::FileLogger& log) {
    std::vector<std::string> calls;
    const std::string text = ReadTextFile(log.logPath());
    for (std::size_t at = text.find(" DEBUG] QK"); at != std::string::npos; at = text.find(" DEBUG] QK", at + 1))
      calls.push_back(text.substr(at + 8, text.find("\r\n", at) - at - 8));
    if (!calls.empty() && calls.back() == "QKDisableWindowClose: 0") calls.pop_back();
    return calls;
  }

  // The calls of Load.html when the check passes, then Download.html's up
  // to the download.
  std::vector<std::string> CallsUpToTheDownload(const std::string& lang, const std::string& url) {
    return {"QKSetInstallStatus: 0",    "QKManageShortcut: " + Text(lang, "shortcut") + ",  1",
            "QKWindowSize: 651",        "QKSetChannel: " + Parameter("CHNL"),
            "QKDisableWindowClose: -1", "QKSetInstallStatus: 2",
            "QKDownload: " + url};
  }

  fs::path Launcher(const std::string& lang) {
    return fs::path(g_get_user_special_dir(G_USER_DIRECTORY_DESKTOP)) / (Text(lang, "shortcut") + ".desktop");
  }

  // A German package of `size` random bytes, served at `rate` bytes a second
  // by slowServer_.
  std::string ServeSlowly(std::size_t size, int rate) {
    const std::string package = testing_support::RandomBytes(size, static_cast<unsigned>(rate));
    WriteTextFile(served_ / "de/product-64.bin", package);
    StubServerOptions options;
    options.root = served_;
    options.faults = {"/de/product-64.bin,rate=" + std::to_string(rate)};
    slowServer_.emplace(options);
    return package;
  }

  std::map<std::string, std::string> parameters_;
  testing_support::ScratchFolder scratch_;
  const fs::path stubFolder_ = scratch_ / "stub folder";
  const fs::path served_ = scratch_ / "served";
  const std::string package_ = testing_support::RandomBytes(96 * 1024, 15);
  std::optional<StubServerProcess> slowServer_;
};

const char* const kTextKeys[] = {"shortcut",       "errorMessageText", "diskfullMessageText", "errorText",
                                 "noNetwork",      "networkProblem",   "informationText",     "not64bitOs",
                                 "osRequirements", "downloadingText",  "extractingText"};

// Every language the program can pick for this page set has every text, and
// the program reads the same language list as the pages.
TEST_F(PageSetTest, EveryLanguageThatCanBeChosenHasEveryText) {
  const std::vector<std::string> listed = app::ParseLanguageList(ReadTextFile(kPageSet / "js/installparams.js"));
  std::string json;
  for (const std::string& code : listed) json += (json.empty() ? "[\"" : ",\"") + code + "\"";
  EXPECT_EQ(parameters_["LANG"], json + "]");
  std::set<std::string> chosen;
  for (std::int32_t ui = 0; ui < env::kLanguageCount; ++ui)
    chosen.insert(env::LanguageCode(app::ChooseLanguage(listed, app::kSupportedLanguages, ui)));
  EXPECT_EQ(chosen, (std::set<std::string>{"en", "jp", "de"}));
  for (const std::string& lang : chosen) {
    for (const char* key : kTextKeys) {
      SCOPED_TRACE(lang + " " + key);
      const std::string text = Text(lang, key);
      EXPECT_FALSE(text.empty());
      const bool hasPercent = text.find("${percent}") != std::string::npos;
      EXPECT_EQ(hasPercent, std::string(key) == "downloadingText" || std::string(key) == "extractingText");
    }
  }
}

// The check compares the kernel's major and minor numbers as numbers with
// the page set's minimum; a failed check says why in the user's language
// under the information caption, reports status 4 and closes the window.
TEST_F(PageSetTest, TheEnvironmentCheckComparesKernelVersionsNumberByNumber) {
  StubServerOptions options;
  options.root = served_;
  StubServerProcess server(options);
  struct Case {
    const char* name;
    std::string minimum, osVersion, osbits, lang;
    const char* refusal;  // the text key of the refusal; null: the check passes
  };
  const Case cases[] = {
      {"minor 4 is below minor 10", "5.10", "5.4", "64", "en", "osRequirements"},
      {"the minimum itself", "5.10", "5.10", "64", "en", nullptr},
      {"minor 10 is above minor 9", "6.9", "6.10", "64", "de", nullptr},
      {"minor 9 is below minor 10", "6.10", "6.9", "64", "jp", "osRequirements"},
      {"a higher major with a lower minor", "5.10", "6.1", "64", "en", nullptr},
      {"two-digit major", "9.1", "10.0", "64", "en", nullptr},
      {"no version known", "5.10", "", "64", "de", "osRequirements"},
      {"a 32-bit system", "5.10", "6.1", "32", "de", "not64bitOs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetParameter("MIN_OS_VERSION", c.minimum);
    // The check's outcome shows in the download that follows: a missing package.
    SetParameter("DOWNLOAD_URL", server.Url("/missing.bin"));
    NewContext(c.lang, c.osVersion, c.osbits);
    dialogs_.clear();
    logging::FileLogger log;
    auto* object = new PageSetObject(context_.get(), &log, BaseMethods());
    RunPages(object);
    if (c.refusal) {
      std::string text = Text(c.lang, c.refusal);
      if (const std::size_t at = text.find("${minimum}"); at != std::string::npos) text.replace(at, 10, c.minimum);
      const std::string caption = Text(c.lang, "informationText");
      EXPECT_EQ(dialogs_, (std::vector<SeenDialog>{{caption, text, true, true, {"_OK"}, "_OK"}}));
      EXPECT_EQ(ScriptCalls(log), (std::vector<std::string>{"QKMessageBox: " + text + " " + caption,
                                                            "QKSetInstallStatus: 4", "QKClose"}));
      EXPECT_EQ(context_->status, FinalStatus::kEnvironmentNotMet);
      EXPECT_TRUE(object->productCalls.empty());
    } else {
      const std::vector<std::string> calls = ScriptCalls(log);
      const auto expected = CallsUpToTheDownload(c.lang, server.Url("/missing.bin"));
      ASSERT_GE(calls.size(), expected.size());
      EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + expected.size()), expected);
      EXPECT_EQ(object->productCalls, (std::vector<std::string>{"setWindowTransparent"}));
      EXPECT_EQ(context_->channelId, Parameter("CHNL"));
    }
    object->Release();
  }
}

// A whole run with the installer's own download from stubserver, slowed
// down so that the bar can be watched: the URL's ${lang} and ${osbits} come
// from the properties, the bar follows downloadCurrent / downloadTotal, then
// extractProgress, then stays full while setup runs; the installer's own
// install answers "cancelled", so the run ends with status 3.
TEST_F(PageSetTest, TheDownloadPageShowsEachStepsProgressOnTheBar) {
  const std::string package = ServeSlowly(640 * 1024, 160000);
  StubServerProcess& server = *slowServer_;
  SetParameter("DOWNLOAD_URL", server.BaseUrl() + "/${lang}/product-${osbits}.bin");
  NewContext("de", "6.1");
  auto* object = new PageSetObject(context_.get(), &log_, BaseMethods());
  object->extractShows = 40;
  object->holdInstall = true;

  // The download's progress as the object had it, every 20 ms.
  struct Sample {
    std::chrono::steady_clock::time_point when;
    double percent;
  };
  std::vector<Sample> samples;
  // Pictures taken while downloading: the bar's length and the percentages
  // the page may have read for it (from 1.5 s before the picture to then).
  struct Seen {
    int length;
    double lowest, highest;
  };
  std::vector<Seen> downloading;
  int extractLength = -1, installLength = -1;
  std::optional<std::chrono::steady_clock::time_point> holding;
  auto percentNow = [&] {
    const double total = std::stod("0" + object->Property("downloadTotal"));
    return total > 1 ? std::stod("0" + object->Property("downloadCurrent")) * 100 / total : 0.0;
  };
  auto watch = [&] {
    GtkWindow* window = object->window();
    if (!window || object->documentsCompleted < 2) return;
    const auto now = std::chrono::steady_clock::now();
    samples.push_back({now, percentNow()});
    if (!object->extracting && downloading.size() < 2 && samples.back().percent >= 30.0 * (downloading.size() + 1)) {
      Picture picture(window, "download-" + std::to_string(downloading.size() + 1));
      const double highest = percentNow();
      double lowest = highest;
      for (const Sample& s : samples)
        if (now - s.when <= 1500ms) lowest = std::min(lowest, s.percent);
      downloading.push_back({BarLength(picture), lowest, highest});
    }
    // The workers wait until the bar shows what they report, or 30 s. Each
    // look is one turn of the watcher: the page draws between turns.
    auto untilShown = [&](std::atomic<bool>& release, int& length, int expected, const char* name) {
      if (!holding) holding = now;
      length = BarLength(Picture(window, name));
      if (length == expected || now - *holding > 30s) holding.reset(), release = true;
    };
    if (object->extracting && !object->extractReleased)
      untilShown(object->extractReleased, extractLength, ExpectedBarLength(40), "extract");
    else if (object->installing && !object->installReleased)
      untilShown(object->installReleased, installLength, kBarWidth, "install");
  };
  const guint watcher = testing_support::AddLookTimer(
      20, [](gpointer f) -> gboolean { return (*static_cast<decltype(watch)*>(f))(), G_SOURCE_CONTINUE; }, &watch);
  RunPages(object);
  g_source_remove(watcher);

  const auto served = server.ServedRequests();
  ASSERT_EQ(served.size(), 1u);
  EXPECT_EQ(served[0].target, "/de/product-64.bin");
  EXPECT_EQ(served[0].end, "complete");
  ASSERT_EQ(downloading.size(), 2u);
  for (const Seen& seen : downloading) {
    EXPECT_GT(seen.length, 10);
    EXPECT_LT(seen.length, kBarWidth);
    EXPECT_GE(seen.length, ExpectedBarLength(static_cast<int>(seen.lowest)) - 1) << seen.lowest;
    EXPECT_LE(seen.length, ExpectedBarLength(static_cast<int>(seen.highest)) + 1) << seen.highest;
  }
  EXPECT_EQ(extractLength, ExpectedBarLength(40));
  EXPECT_EQ(installLength, kBarWidth);
  std::vector<std::string> calls = CallsUpToTheDownload("de", server.Url("/de/product-64.bin"));
  calls.insert(calls.end(), {"QKInstall: " + Parameter("EXE_PARAMETERS"), "QKSetInstallStatus: 3", "QKClose"});
  EXPECT_EQ(ScriptCalls(log_), calls);
  EXPECT_EQ(object->productCalls, (std::vector<std::string>{"setWindowTransparent", "extract"}));
  // No pass-through text: a blank, then the page's parameters.
  EXPECT_EQ(object->installCommandLine, " " + Parameter("EXE_PARAMETERS"));
  EXPECT_TRUE(dialogs_.empty());
  EXPECT_EQ(context_->status, FinalStatus::kCancelled);
  EXPECT_EQ(context_->GetProperty("downloadCurrent"), std::to_string(package.size()));
  // A cancelled setup keeps the way back into the installation.
  EXPECT_TRUE(fs::exists(Launcher("de")));
  object->Release();
}

// Each failure of the download or the extraction shows its text under the
// error caption and closes the window; the status stays "error" (2).
TEST_F(PageSetTest, AFailedStepShowsItsTextAndClosesTheWindow) {
  StubServerOptions options;
  options.root = served_;
  options.faults = {"/en/product-64.bin,status=403,times=1"};
  StubServerProcess server(options);
  struct Case {
    const char* name;
    std::string path, lang;
    bool smallDisk = false;
    std::optional<std::int32_t> downloadCode;  // one only the product's download gives
    std::int32_t extractCode = 0;
    const char* text = "";
  };
  const Case cases[] = {
      {"package not found (2)", "/missing.bin", "en", false, {}, 0, "networkProblem"},
      {"access refused (1)", "/en/product-64.bin", "jp", false, {}, 0, "networkProblem"},
      {"disk full (3)", "/de/product-64.bin", "de", true, {}, 0, "diskfullMessageText"},
      {"no network (5)", "/de/product-64.bin", "en", false, 5, 0, "noNetwork"},
      {"unpacking failed (1)", "/de/product-64.bin", "de", false, {}, 1, "errorMessageText"},
      {"disk full while unpacking (2)", "/de/product-64.bin", "jp", false, {}, 2, "diskfullMessageText"},
      {"no setup program (3)", "/de/product-64.bin", "en", false, {}, 3, "errorMessageText"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetParameter("DOWNLOAD_URL", server.Url(c.path));
    NewContext(c.lang, "6.1");
    dialogs_.clear();
    logging::FileLogger log;
    std::optional<testing_support::SmallDisk> disk;
    std::optional<ScopedEnv> tmpdir;
    if (c.smallDisk) {
      disk.emplace(scratch_ / "disk", 32 * 1024);
      ASSERT_TRUE(disk->usable());
      tmpdir.emplace("TMPDIR", disk->folder().c_str());
    }
    auto* object = new PageSetObject(context_.get(), &log, BaseMethods());
    object->downloadCode = c.downloadCode;
    object->extractCode = c.extractCode;
    RunPages(object);
    const std::string text = Text(c.lang, c.text), caption = Text(c.lang, "errorText");
    EXPECT_EQ(dialogs_, (std::vector<SeenDialog>{{caption, text, true, true, {"_OK"}, "_OK"}}));
    const std::vector<std::string> calls = ScriptCalls(log);
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(calls.end() - 2, calls.end()),
              (std::vector<std::string>{"QKMessageBox: " + text + " " + caption, "QKClose"}));
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "QKInstall: " + Parameter("EXE_PARAMETERS")), 0);
    const bool downloaded = !c.downloadCode && !c.smallDisk && c.path == "/de/product-64.bin";
    EXPECT_EQ(object->productCalls, downloaded ? (std::vector<std::string>{"setWindowTransparent", "extract"})
                                               : (std::vector<std::string>{"setWindowTransparent"}));
    EXPECT_EQ(context_->status, FinalStatus::kError);
    object->Release();
  }
}

// Setup's result decides the final status; only a completed installation
// removes the launcher, opens the thank-you page (its ${lang} filled in)
// and starts the registered applications. The window closes in every case
// without a message.
TEST_F(PageSetTest, TheInstallResultDecidesTheFinalStatus) {
  StubServerOptions options;
  options.root = served_;
  StubServerProcess server(options);
  SetParameter("DOWNLOAD_URL", server.Url("/${lang}/product-${osbits}.bin"));
  SetParameter("TYP_URL", "https://example.org/thanks?lang=${lang}&bits=${osbits}");
  struct Case {
    std::int32_t installCode;
    FinalStatus status;
  };
  for (const Case c : {Case{0, FinalStatus::kCompleted}, Case{2, FinalStatus::kCancelled},
                       Case{4, FinalStatus::kCancelled}, Case{3, FinalStatus::kError}, Case{1, FinalStatus::kError}}) {
    SCOPED_TRACE(c.installCode);
    NewContext("en", "6.1");
    fs::remove(Launcher("en"));
    logging::FileLogger log;
    auto* object = new PageSetObject(context_.get(), &log, BaseMethods());
    object->installCode = c.installCode;
    RunPages(object);
    EXPECT_TRUE(dialogs_.empty());
    EXPECT_EQ(context_->status, c.status);
    std::vector<std::string> ending = {"QKInstall: " + Parameter("EXE_PARAMETERS")};
    if (c.status != FinalStatus::kError) ending.push_back("QKSetInstallStatus: " + std::to_string(PageCode(c.status)));
    if (c.installCode == 0) {
      ending.insert(ending.end(), {"QKManageShortcut: " + Text("en", "shortcut") + ",  0",
                                   "QKOpenPage: https://example.org/thanks?lang=en&bits=64"});
    }
    ending.push_back("QKClose");
    const std::vector<std::string> calls = ScriptCalls(log);
    ASSERT_GE(calls.size(), ending.size());
    EXPECT_EQ(std::vector<std::string>(calls.end() - ending.size(), calls.end()), ending);
    EXPECT_EQ(object->productCalls, c.installCode == 0
                                        ? (std::vector<std::string>{"setWindowTransparent", "extract", "startRegApps"})
                                        : (std::vector<std::string>{"setWindowTransparent", "extract"}));
    EXPECT_EQ(fs::exists(Launcher("en")), c.installCode != 0);
    object->Release();
  }
}

// The window has no frame: the close picture minimises it, and a press of
// the first button on the background, the branding or the product's name
// over them starts a move; other buttons do not. The pointer is driven
// through the X server while the download runs.
TEST_F(PageSetTest, TheClosePictureMinimisesAndAPressOnThePanelMovesTheWindow) {
  // Slow enough that the download outlasts the pointer's work (at most 20 s).
  const std::string package = ServeSlowly(800 * 1024, 40000);
  StubServerProcess& server = *slowServer_;
  SetParameter("DOWNLOAD_URL", server.Url("/de/product-64.bin"));
  NewContext("de", "6.1");
  auto* object = new PageSetObject(context_.get(), &log_, BaseMethods());
  auto pointer = [](const std::string& command) {
    EXPECT_TRUE(g_spawn_command_line_sync(("xdotool " + command).c_str(), nullptr, nullptr, nullptr, nullptr))
        << command;
  };
  auto countOf = [&](const std::string& call) {
    const auto calls = ScriptCalls(log_);
    return static_cast<int>(std::count(calls.begin(), calls.end(), call));
  };
  std::vector<std::string> steps;
  auto act = [&] {
    GtkWindow* window = object->window();
    // Centred on the 1280 by 1024 screen.
    EXPECT_TRUE(WaitUntil([&] { return ActualGeometry(window) == Geometry{314, 305, 651, 414}; }));
    // Drawn: the branding's tile is blue-green.
    EXPECT_TRUE(WaitUntil([&] {
      const auto [r, g, b] = Picture(window, "download-page").At(60, 60);
      return r < 100 && g > 150;
    }));
    // And on screen: until its first paint the window takes no clicks.
    EXPECT_TRUE(WaitUntil([&] { return !htmlui::IsConcealedUntilFirstPaint(window); }));
    // A point of the page, where the window is now.
    const auto at = [&](int x, int y) {
      const Geometry g = ActualGeometry(window);
      return std::to_string(g.x + x) + " " + std::to_string(g.y + y);
    };
    pointer("mousemove --sync " + at(610, 26) + " click 1");
    steps.push_back(std::string("close picture: ") +
                    (WaitUntil([&] { return IsIconified(window); }) ? "minimised" : "shown"));
    object->Call(kRestoreWindow, DISPATCH_METHOD, {}, nullptr);
    EXPECT_TRUE(WaitUntil([&] { return IsActive(window); }));
    const std::pair<const char*, std::pair<int, int>> presses[] = {
        {"branding", {78, 84}}, {"name", {200, 76}}, {"background", {320, 330}}};
    for (const auto& [name, point] : presses) {
      const int calls = countOf("QKDragWindow");
      const Geometry before = ActualGeometry(window);
      pointer("mousemove --sync " + at(point.first, point.second) + " mousedown 1");
      WaitUntil([&] { return countOf("QKDragWindow") == calls + 1; });
      // The window manager takes the pointer over when it gets to the
      // request: nudge the pointer until the window follows.
      for (int step = 1; step <= 40 && ActualGeometry(window) == before; ++step) {
        pointer("mousemove_relative --sync 1 1");
        WaitUntil([&] { return !(ActualGeometry(window) == before); }, 100);
      }
      pointer("mouseup 1");
      EXPECT_TRUE(SyncWithWindowManager(window));
      const bool moved = countOf("QKDragWindow") == calls + 1 && !(ActualGeometry(window) == before);
      steps.push_back(std::string(name) + ": " + (moved ? "moved" : "stayed"));
    }
    const int calls = countOf("QKDragWindow");
    // Elsewhere than the pointer is: a --sync move to where it already is
    // waits for a movement that never comes.
    pointer("mousemove --sync " + at(360, 340) + " click 3");
    EXPECT_TRUE(SyncWithWindowManager(window));
    WaitUntil([] { return false; }, 300);
    steps.push_back(std::string("second button: ") + (countOf("QKDragWindow") > calls ? "move" : "none"));
    // The download still runs: this is the page the user was looking at.
    EXPECT_LT(std::stoll("0" + object->Property("downloadCurrent")), static_cast<long long>(package.size()));
    RequestClose(window);
  };
  object->onPage = [&](int page) {
    if (page == 2)
      g_idle_add([](gpointer f) -> gboolean { return (*static_cast<decltype(act)*>(f))(), G_SOURCE_REMOVE; }, &act);
  };
  RunPages(object);
  EXPECT_EQ(steps, (std::vector<std::string>{"close picture: minimised", "branding: moved", "name: moved",
                                             "background: moved", "second button: none"}));
  EXPECT_EQ(countOf("QKHideWindow"), 1);
  // Closed by the test while downloading: the error status reported before
  // the download stays.
  EXPECT_EQ(context_->status, FinalStatus::kError);
  object->Release();
}

}  // namespace
}  // namespace installer_window_test
