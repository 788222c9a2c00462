// The dashboard as a product maker sees it: build/report-service on port 80
// of a network namespace of the test process's own, filled by the
// installer's own reporter (the start and final reports of runs that ended
// in each status, error log uploads, and the dump of a release-built
// program crashed through the installer's crash filter), then loaded by
// Debian's headless Chromium with the password, its rendered DOM read and a
// screenshot kept.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "analytics/analytics.h"
#include "app/app_context.h"
#include "dashboard_figures.h"
#include "headless_chromium.h"
#include "report_service_process.h"
#include "support/network_namespace.h"
#include "support/run_command.h"
#include "support/scratch_folder.h"

namespace dashboard {
namespace {

namespace fs = std::filesystem;
using testing_support::ReadTextFile;
using testing_support::ScratchFolder;
using testing_support::WriteTextFile;

// The reporter's GSettings stay in memory, and the test's network is its own.
class DashboardTestEnvironment : public testing_support::OwnNetworkNamespace {
 public:
  void SetUp() override {
    setenv("GSETTINGS_BACKEND", "memory", 1);
    for (const char* proxy : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(proxy);
    OwnNetworkNamespace::SetUp();
  }
};
testing::Environment* const kEnvironment = testing::AddGlobalTestEnvironment(new DashboardTestEnvironment);

constexpr char kPassword[] = "correct horse battery staple";
constexpr char kHost[] = "127.0.0.1";
constexpr char kMarkupOs[] = "<img src=x onerror=alert(1)>";
constexpr char kMarkupBrowser[] = "<script>alert(2)</script>";
constexpr char kMarkupLogName[] = "<img src=x onerror=alert(3)>.log";
constexpr char kTeamPictures[] = "/work/dash-pics";

std::string DashboardUrl(const std::string& password, const std::string& path = "/dashboard") {
  return "http://maker:" + password + "@" + kHost + path;
}

std::string Encoded(std::string text) {
  // The password's blanks, for the URL's user information.
  return std::regex_replace(text, std::regex(" "), "%20");
}

// The text of the element with this id, as serialized.
std::string ElementText(const std::string& dom, const std::string& id) {
  std::smatch match;
  return std::regex_search(dom, match, std::regex("id=\"" + id + "\">([^<]*)<")) ? match[1].str() : "<missing>";
}

// Today's row of the runs table: status -> count.
std::map<std::string, std::string> TodaysRow(const std::string& dom) {
  std::map<std::string, std::string> row;
  std::smatch match;
  const std::string today = DayOf(std::time(nullptr));
  if (!std::regex_search(dom, match, std::regex("<tr data-day=\"" + today + "\">(.*?)</tr>"))) return row;
  const std::string cells = match[1].str();
  const std::regex cell("data-status=\"([a-z ]+)\">([0-9]+)<");
  for (auto it = std::sregex_iterator(cells.begin(), cells.end(), cell); it != std::sregex_iterator(); ++it)
    row[(*it)[1].str()] = (*it)[2].str();
  return row;
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
  return n;
}

// What the runs send, as the installer's reporter sends it.
struct ReportedRun {
  pagecodes::FinalStatus status;
  std::int32_t wrapperError, msiError;
  std::string os;
  std::int32_t language;  // an index of the language table: 1 English, 3 German
  std::string country;
  std::vector<std::string> logNames;  // files of the error upload; none: no upload
  std::string defaultBrowser = "Firefox";
};

class DashboardBrowserTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    shared_ = new Shared;
    Shared& s = *shared_;
    fs::create_directories(s.scratch / "logs");
    WriteTextFile(s.scratch / "password", std::string(kPassword) + "\n");
    chmod((s.scratch / "password").c_str(), 0600);
    s.service = std::make_unique<ReportServiceProcess>(
        std::vector<std::string>{"--db", s.scratch / "reports.db", "--listen", std::string(kHost) + ":80",
                                 "--dashboard-password-file", s.scratch / "password", "--debug-folder",
                                 ReleaseDebugFolder()});
    ASSERT_TRUE(s.service->Ready()) << s.service->StartOutput();

    const std::vector<ReportedRun> runs = {
        {pagecodes::FinalStatus::kCompleted, 0, 0, "Debian GNU/Linux 12", 1, "244", {}},
        {pagecodes::FinalStatus::kCompleted, 0, 0, "Debian GNU/Linux 12", 1, "244", {}},
        {pagecodes::FinalStatus::kCompleted, 0, 0, "Debian GNU/Linux 12", 3, "94", {}},
        {pagecodes::FinalStatus::kError, 1, 5, "Debian GNU/Linux 12", 3, "94", {"installer_log_20261220.txt"}},
        {pagecodes::FinalStatus::kNotStarted, 0, 0, "Fedora Linux 41", 1, "244", {}},
        {pagecodes::FinalStatus::kEnvironmentNotMet, 0, 0, "Ubuntu 24.04 LTS", 1, "77", {}},
        {pagecodes::FinalStatus::kError, 1, 5, kMarkupOs, 1, "244", {kMarkupLogName, "setup.log"}, kMarkupBrowser},
    };
    for (std::size_t k = 0; k < runs.size(); ++k) Send(runs[k], k);

    // The crash: a release-built program's fault, its dump sent by the
    // installer's crash path to the service.
    const std::string run = s.scratch / "crash";
    fs::create_directories(run + "/tmp");
    fs::copy_file(DASHBOARD_CRASHING_RELEASE, run + "/installer");
    const auto crashed = testing_support::RunCommand("cd '" + run + "' && TMPDIR='" + run +
                                                     "/tmp' DASHBOARD_TEST_REPORT_HOST=127.0.0.1 ./installer");
    ASSERT_EQ(crashed.exitCode, 70) << crashed.output;
    fs::remove_all(run);

    // The reporter does not wait for the service's answer: the figures are
    // in once the page shows them, and the dump once lldb has read it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    for (;;) {
      const auto answer = Fetch("/dashboard");
      const std::string page = answer ? answer->body : std::string();
      if (ElementText(page, "runs-started") == std::to_string(runs.size()) &&
          page.find("class=\"crash-group\"") != std::string::npos)
        break;
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the service never showed it all:\n" << page;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }

  static void TearDownTestSuite() {
    delete shared_;
    shared_ = nullptr;
  }

  // The release build's debug folder, which keeps the shipped program beside
  // its debug file (.build-id/xx/yyyy), so that the backtrace goes on past
  // the crashing frame. Read in place: the service only reads it.
  static std::string ReleaseDebugFolder() { return DASHBOARD_CRASH_DEBUG_DIR; }

  static void Send(const ReportedRun& run, std::size_t index) {
    app::AppContext context("OXR", "1.0.55.1");
    char token[64];
    std::snprintf(token, sizeof token, "0f8fad5b-d9cb-469f-a165-%012zu", index);
    context.requestToken = token;
    context.machineId = "P-AB12CD34-EF56-AB78-CD90-EF12AB34CD" + std::to_string(10 + index);
    context.country = run.country;
    context.OS = run.os;
    context.language = run.language;
    context.installLanguage = run.language;
    context.architecture = "x64";
    context.defaultBrowser = run.defaultBrowser;
    context.channelId = "direct";
    analytics::Analytics reporter(&context, nullptr, kHost);
    ASSERT_TRUE(reporter.SendStartReport());
    context.status = run.status;
    context.wrapperError = run.wrapperError;
    context.msiError = run.msiError;
    ASSERT_TRUE(reporter.SendFinalReport());
    for (const std::string& name : run.logNames) {
      const std::string path = shared_->scratch / ("logs/" + name);
      WriteTextFile(path, "[2026-12-20 10:00:00 ERROR] what went wrong in " + name + "\r\n");
      reporter.AddLogFile(path);
    }
    if (!run.logNames.empty()) reporter.UploadErrorReport();
  }

  static httplib::Result Fetch(const std::string& path, const std::string& password = kPassword) {
    httplib::Client client(kHost, 80);
    client.set_basic_auth("maker", password.c_str());
    return client.Get(path.c_str());
  }

  struct Shared {
    ScratchFolder scratch;
    std::unique_ptr<ReportServiceProcess> service;
  };
  static Shared* shared_;
};
DashboardBrowserTest::Shared* DashboardBrowserTest::shared_ = nullptr;

TEST_F(DashboardBrowserTest, ShowsWhatTheInstallersSent) {
  const BrowserRun browser = RunHeadlessChromium("--dump-dom", DashboardUrl(Encoded(kPassword)));
  ASSERT_EQ(browser.exitCode, 0) << browser.log;
  const std::string& dom = browser.output;
  ASSERT_NE(dom.find("<h1>Installer reports</h1>"), std::string::npos) << dom << browser.log;

  EXPECT_EQ(ElementText(dom, "runs-started"), "7");
  EXPECT_EQ(ElementText(dom, "runs-completed"), "3");
  EXPECT_EQ(ElementText(dom, "completion-rate"), "42.9%");
  EXPECT_EQ(TodaysRow(dom), (std::map<std::string, std::string>{{"started", "7"},
                                                                 {"completed", "3"},
                                                                 {"error occurred", "2"},
                                                                 {"canceled", "1"},
                                                                 {"environment not supported", "1"}}));
  // The chart: today's bars carry the same counts.
  const std::string today = DayOf(std::time(nullptr));
  EXPECT_NE(dom.find("data-day=\"" + today + "\" data-status=\"started\" data-count=\"7\""), std::string::npos);
  EXPECT_NE(dom.find("data-day=\"" + today + "\" data-status=\"canceled\" data-count=\"1\""), std::string::npos);
  // Only the runs that ended in error have a pair.
  EXPECT_NE(dom.find("<table id=\"error-pairs\"><thead><tr><th>wrapperError</th><th>msiError</th><th>Runs</th></tr>"
                     "</thead><tbody><tr><td class=\"count\">1</td><td class=\"count\">5</td><td class=\"count\">2</td>"
                     "</tr></tbody></table>"),
            std::string::npos);
  // The machines of the runs as they started, most frequent first.
  EXPECT_NE(dom.find("<tr><td class=\"name\">Debian GNU/Linux 12</td><td class=\"count\">4</td></tr>"),
            std::string::npos);
  EXPECT_NE(dom.find("<tr><td class=\"name\">Fedora Linux 41</td><td class=\"count\">1</td></tr>"), std::string::npos);
  EXPECT_NE(dom.find("<tr><td class=\"name\">English</td><td class=\"count\">5</td></tr>"), std::string::npos);
  EXPECT_NE(dom.find("<tr><td class=\"name\">German</td><td class=\"count\">2</td></tr>"), std::string::npos);
  EXPECT_NE(dom.find("<tr><td class=\"name\">244</td><td class=\"count\">4</td></tr>"), std::string::npos);

  // The screenshot a maker would see, kept for whoever reads the test's output.
  fs::create_directories(DASHBOARD_TEST_OUTPUT);
  const std::string picture = std::string(DASHBOARD_TEST_OUTPUT) + "/dashboard.png";
  fs::remove(picture);
  const BrowserRun shot = RunHeadlessChromium("--screenshot=" + picture, DashboardUrl(Encoded(kPassword)),
                                              {"--hide-scrollbars", "--window-size=1280,2600"});
  ASSERT_EQ(shot.exitCode, 0) << shot.log;
  const auto size = testing_support::RunCommand("identify -format '%w %h %k' '" + picture + "'");
  ASSERT_EQ(size.exitCode, 0) << size.output;
  int width = 0, height = 0, colours = 0;
  std::sscanf(size.output.c_str(), "%d %d %d", &width, &height, &colours);
  EXPECT_EQ(width, 1280);
  EXPECT_EQ(height, 2600);
  EXPECT_GT(colours, 50) << "a page drawn with its chart and colours has many";
  // And a copy where the team's pictures are gathered, on a machine that has
  // that folder; a CI machine is left as it is.
  std::error_code ignored;
  if (fs::is_directory(kTeamPictures, ignored))
    fs::copy_file(picture, std::string(kTeamPictures) + "/dashboard.png", fs::copy_options::overwrite_existing, ignored);
}

// A report's fields and an upload's entry names holding markup show it as
// text: the page has no element of theirs.
TEST_F(DashboardBrowserTest, MarkupInAReportShowsAsTextAndAddsNoElement) {
  const BrowserRun browser = RunHeadlessChromium("--dump-dom", DashboardUrl(Encoded(kPassword)));
  ASSERT_EQ(browser.exitCode, 0) << browser.log;
  const std::string& dom = browser.output;
  ASSERT_NE(dom.find("<h1>Installer reports</h1>"), std::string::npos) << browser.log;
  // As the browser serializes text: the markup, escaped, in a cell and an entry.
  EXPECT_NE(dom.find("<td class=\"name\">&lt;img src=x onerror=alert(1)&gt;</td>"), std::string::npos) << dom;
  EXPECT_NE(dom.find("<li class=\"entry\">&lt;img src=x onerror=alert(3)&gt;.log</li>"), std::string::npos) << dom;
  // No element of theirs: no image, no script, no handler anywhere.
  EXPECT_EQ(Count(dom, "<img"), 0u);
  EXPECT_EQ(Count(dom, "<script"), 0u);
  EXPECT_EQ(Count(dom, "onerror=\""), 0u);
  // The report's default browser is stored (the document keeps it) but not
  // a figure; the service kept it as text.
  const auto policy = Fetch("/dashboard");
  ASSERT_TRUE(policy);
  EXPECT_EQ(policy->get_header_value("Content-Security-Policy").find("script-src 'self'") != std::string::npos, true);
  EXPECT_EQ(policy->get_header_value("Content-Security-Policy").find("unsafe-inline"), std::string::npos);
}

TEST_F(DashboardBrowserTest, TheNewestErrorLogsOpenAsTheArchivesSent) {
  const BrowserRun browser = RunHeadlessChromium("--dump-dom", DashboardUrl(Encoded(kPassword)));
  ASSERT_EQ(browser.exitCode, 0) << browser.log;
  const std::string& dom = browser.output;
  const std::regex log("<li class=\"error-log\" data-upload=\"([0-9]+)\"><a href=\"([^\"]+)\" download=\"\">log\\.zip</a>"
                       "(.*?)</ul>");
  std::vector<std::string> links, entries;
  for (auto it = std::sregex_iterator(dom.begin(), dom.end(), log); it != std::sregex_iterator(); ++it) {
    links.push_back((*it)[2].str());
    entries.push_back((*it)[3].str());
  }
  ASSERT_EQ(links.size(), 2u) << dom;
  // Newest first: the markup run's archive, then the other error's.
  EXPECT_NE(entries[0].find("&lt;img src=x onerror=alert(3)&gt;.log</li><li class=\"entry\">setup.log</li>"),
            std::string::npos)
      << entries[0];
  EXPECT_NE(entries[0].find("0f8fad5b-d9cb-469f-a165-000000000006"), std::string::npos) << entries[0];
  EXPECT_NE(entries[1].find("<li class=\"entry\">installer_log_20261220.txt</li>"), std::string::npos) << entries[1];

  // The link gives the archive itself, as a download, to the password alone.
  const auto archive = Fetch(links[1]);
  ASSERT_TRUE(archive);
  EXPECT_EQ(archive->status, 200);
  EXPECT_EQ(archive->get_header_value("Content-Type"), "application/zip");
  EXPECT_NE(archive->get_header_value("Content-Disposition").find("attachment"), std::string::npos);
  const ScratchFolder unpacked;
  WriteTextFile(unpacked / "log.zip", archive->body);
  const auto listing = testing_support::RunCommand("unzip -p '" + unpacked / "log.zip" + "' installer_log_20261220.txt");
  EXPECT_EQ(listing.output, "[2026-12-20 10:00:00 ERROR] what went wrong in installer_log_20261220.txt\r\n");
  EXPECT_EQ(Fetch(links[1], "wrong")->status, 401);
  EXPECT_EQ(Fetch("/dashboard/logs/999999/log.zip")->status, 404);
}

TEST_F(DashboardBrowserTest, CrashDumpsAreGroupedByTheirCrashingFrame) {
  const BrowserRun browser = RunHeadlessChromium("--dump-dom", DashboardUrl(Encoded(kPassword)));
  ASSERT_EQ(browser.exitCode, 0) << browser.log;
  const std::string& dom = browser.output;
  std::smatch group;
  ASSERT_TRUE(std::regex_search(dom, group,
                                std::regex("<li class=\"crash-group\"><details open=\"\"><summary><code class=\"frame\">([^<]*)"
                                           "</code> <span class=\"count\">([0-9]+)</span>.*?<pre class=\"backtrace\">"
                                           "([^<]*)</pre>")))
      << dom;
  EXPECT_NE(group[1].str().find("installer`(anonymous namespace)::DashboardTestWritesThroughNull()"), std::string::npos)
      << group[1];
  EXPECT_EQ(group[2].str(), "1");
  const std::string backtrace = group[3].str();
  EXPECT_NE(backtrace.find("stop reason = signal SIGSEGV"), std::string::npos) << backtrace;
  EXPECT_LT(backtrace.find("DashboardTestWritesThroughNull"), backtrace.find("DashboardTestCrashingWorker"))
      << backtrace;
  EXPECT_NE(backtrace.find("crashing_program.cpp:"), std::string::npos) << backtrace;
  EXPECT_EQ(ElementText(dom, "dumps-waiting"), "0");
}

// Whoever lacks the password sees no figure: not in the browser, not by hand.
TEST_F(DashboardBrowserTest, AWrongPasswordSeesNoData) {
  const BrowserRun browser = RunHeadlessChromium("--dump-dom", DashboardUrl("wrong"));
  EXPECT_EQ(browser.output.find("runs-started"), std::string::npos) << browser.output;
  EXPECT_EQ(browser.output.find("Debian GNU"), std::string::npos) << browser.output;
  // Chromium says so in its log, which it writes to standard output here.
  EXPECT_NE((browser.output + browser.log).find("ERR_INVALID_AUTH_CREDENTIALS"), std::string::npos)
      << browser.output << browser.log;

  for (const std::string path : {"/dashboard", "/dashboard/style.css", "/dashboard/logs/1/log.zip"}) {
    httplib::Client client(kHost, 80);
    const auto unasked = client.Get(path.c_str());
    ASSERT_TRUE(unasked) << path;
    EXPECT_EQ(unasked->status, 401) << path;
    EXPECT_EQ(unasked->get_header_value("WWW-Authenticate").rfind("Basic realm=", 0), 0u) << path;
    EXPECT_EQ(unasked->body.find("Debian"), std::string::npos) << path;
    EXPECT_EQ(unasked->body.find("PK"), std::string::npos) << path;
  }
}

// An address that keeps guessing is held off, the right password included.
TEST(DashboardPassword, GuessingIsRefusedAfterAFewTries) {
  ScratchFolder scratch;
  WriteTextFile(scratch / "password", std::string(kPassword) + "\n");
  chmod((scratch / "password").c_str(), 0600);
  ReportServiceProcess service({"--db", scratch / "reports.db", "--listen", "127.0.0.1:8080",
                                "--dashboard-password-file", scratch / "password"});
  ASSERT_TRUE(service.Ready()) << service.StartOutput();
  httplib::Client client(kHost, 8080);
  std::vector<int> statuses;
  for (int k = 0; k < 6; ++k) {
    client.set_basic_auth("maker", ("guess " + std::to_string(k)).c_str());
    statuses.push_back(client.Get("/dashboard")->status);
  }
  client.set_basic_auth("maker", kPassword);
  const auto after = client.Get("/dashboard");
  statuses.push_back(after->status);
  EXPECT_EQ(statuses, (std::vector<int>{401, 401, 401, 401, 401, 429, 429}));
  EXPECT_EQ(after->get_header_value("Retry-After"), "60");
  EXPECT_EQ(after->body.find("runs-started"), std::string::npos);
}

// The password's file is the owner's alone, or the service does not start.
TEST(DashboardPassword, AFileOthersCanReadIsRefused) {
  ScratchFolder scratch;
  WriteTextFile(scratch / "password", std::string(kPassword) + "\n");
  chmod((scratch / "password").c_str(), 0644);
  const auto started = testing_support::RunCommand(std::string(REPORT_SERVICE_PATH) + " --db '" + scratch / "r.db" +
                                                   "' --listen 127.0.0.1:8081 --dashboard-password-file '" +
                                                   scratch / "password" + "'");
  EXPECT_EQ(started.exitCode, 2);
  EXPECT_NE(started.output.find("may be read or changed by others: chmod 600 it"), std::string::npos)
      << started.output;
  EXPECT_EQ(started.output.find(kPassword), std::string::npos);
}

}  // namespace
}  // namespace dashboard
