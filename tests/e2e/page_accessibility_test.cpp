// The download page as a screen reader meets it: the program's own page set
// in the real program, read through the desktop's accessibility tree
// (AT-SPI, the client library a screen reader uses) while a slow download
// from stubserver keeps the page up. The session bus, the accessibility
// bus and its registry are the test's own; WebKit's web process puts the
// page's tree on that bus beside the window's GTK tree. Each language the
// page set carries is checked: Cancel and the close button found by role
// and name, the focus moving through them with Tab, the progress bar with
// its value, the status line a live region, and the question box that
// Cancel opens, its text and buttons, no focused, Escape closing it.
#include <atspi/atspi.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "e2e/installer_process.h"
#include "e2e/installer_service_fixture.h"
#include "e2e/x11_probe.h"
#include "support/random_bytes.h"
#include "support/scratch_folder.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using testing_support::InstallerProcess;
using testing_support::ReadTextFile;
using testing_support::ScratchFolder;
using testing_support::WriteTextFile;

// The page set's languages.
constexpr const char* kLanguages[] = {"en", "jp", "de"};

// The text of `key` in language `code` of the page set's stubparams.js.
std::string PageText(const std::string& stubParams, const std::string& code, const std::string& key) {
  const std::size_t block = stubParams.find("\"" + code + "\": {");
  if (block == std::string::npos) return "<no " + code + ">";
  std::smatch match;
  const std::string rest = stubParams.substr(block);
  return std::regex_search(rest, match, std::regex("\"" + key + "\": \"([^\"]*)\"")) ? match[1].str()
                                                                                     : "<no " + key + ">";
}

// An accessible the test holds a reference to.
struct AccessibleUnref {
  void operator()(AtspiAccessible* accessible) const { g_object_unref(accessible); }
};
using AccessiblePtr = std::unique_ptr<AtspiAccessible, AccessibleUnref>;

std::string NameOf(AtspiAccessible* accessible) {
  gchar* name = atspi_accessible_get_name(accessible, nullptr);
  std::string text = name ? name : "";
  g_free(name);
  return text;
}

AtspiRole RoleOf(AtspiAccessible* accessible) { return atspi_accessible_get_role(accessible, nullptr); }

bool HasState(AtspiAccessible* accessible, AtspiStateType state) {
  AtspiStateSet* states = atspi_accessible_get_state_set(accessible);
  const bool has = states && atspi_state_set_contains(states, state);
  if (states) g_object_unref(states);
  return has;
}

std::string AttributeOf(AtspiAccessible* accessible, const char* name) {
  GHashTable* attributes = atspi_accessible_get_attributes(accessible, nullptr);
  if (!attributes) return {};
  const auto* value = static_cast<const char*>(g_hash_table_lookup(attributes, name));
  std::string text = value ? value : "";
  g_hash_table_unref(attributes);
  return text;
}

// The first accessible below `root` (depth first, at most `depth` levels)
// that `wanted` accepts.
AccessiblePtr Find(AtspiAccessible* root, const std::function<bool(AtspiAccessible*)>& wanted, int depth = 40) {
  if (wanted(root)) return AccessiblePtr(static_cast<AtspiAccessible*>(g_object_ref(root)));
  if (depth == 0) return nullptr;
  const gint count = atspi_accessible_get_child_count(root, nullptr);
  for (gint k = 0; k < count; ++k) {
    AccessiblePtr child(atspi_accessible_get_child_at_index(root, k, nullptr));
    if (!child) continue;
    if (AccessiblePtr found = Find(child.get(), wanted, depth - 1)) return found;
  }
  return nullptr;
}

// Every text below `root`, in tree order: what a reader of the box hears.
void CollectTexts(AtspiAccessible* root, std::string& texts, int depth = 20) {
  if (AtspiText* text = atspi_accessible_get_text_iface(root)) {
    gchar* content = atspi_text_get_text(text, 0, -1, nullptr);
    if (content) texts += std::string(content) + "\n";
    g_free(content);
    g_object_unref(text);
  }
  if (depth == 0) return;
  const gint count = atspi_accessible_get_child_count(root, nullptr);
  for (gint k = 0; k < count; ++k) {
    AccessiblePtr child(atspi_accessible_get_child_at_index(root, k, nullptr));
    if (child) CollectTexts(child.get(), texts, depth - 1);
  }
}

// The tree below `root` as lines of role, name and live attribute: what a
// failure shows.
void DumpTree(AtspiAccessible* root, std::string& out, int depth = 0) {
  out += std::string(depth * 2, ' ') + std::to_string(RoleOf(root)) + " '" + NameOf(root) +
         "' live=" + AttributeOf(root, "live") +
         " pid=" + std::to_string(atspi_accessible_get_process_id(root, nullptr)) + "\n";
  if (depth == 30) return;
  const gint count = atspi_accessible_get_child_count(root, nullptr);
  for (gint k = 0; k < count; ++k) {
    AccessiblePtr child(atspi_accessible_get_child_at_index(root, k, nullptr));
    if (child) DumpTree(child.get(), out, depth + 1);
  }
}

bool IsControl(AtspiAccessible* accessible, AtspiRole role, const std::string& name) {
  return RoleOf(accessible) == role && NameOf(accessible) == name;
}

// A session bus of the test's own with the accessibility bus's launcher on
// it, as a desktop session starts them; the launcher starts the
// accessibility bus, where the registry is started on demand. Everything
// the test starts later runs on it.
class AccessibilityBus {
 public:
  explicit AccessibilityBus(const fs::path& folder) : runtime_(folder / "runtime") {
    fs::create_directories(runtime_);
    chmod(runtime_.c_str(), 0700);
    const fs::path socket = runtime_ / "bus";
    address_ = "unix:path=" + socket.string();
    session_ =
        std::make_unique<InstallerProcess>(std::vector<std::string>{"/usr/bin/dbus-daemon", "--session", "--nofork",
                                                                    "--nopidfile", "--address=" + address_},
                                           std::vector<std::string>{});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(socket) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!fs::exists(socket)) return;
    for (const auto& [name, value] : Environment()) setenv(name.c_str(), value.c_str(), 1);
    launcher_ = std::make_unique<InstallerProcess>(
        std::vector<std::string>{"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"},
        std::vector<std::string>{});
    ready_ = true;
  }

  bool ready() const { return ready_; }

  // What a program of the session needs to find the buses, with the
  // accessibility bridges of GTK and WebKit switched on.
  std::vector<std::pair<std::string, std::string>> Environment() const {
    return {{"DBUS_SESSION_BUS_ADDRESS", address_},
            {"XDG_RUNTIME_DIR", runtime_.string()},
            {"NO_AT_BRIDGE", "0"},
            {"GTK_A11Y", "atspi"}};
  }

 private:
  fs::path runtime_;
  std::string address_;
  std::unique_ptr<InstallerProcess> session_;
  std::unique_ptr<InstallerProcess> launcher_;
  bool ready_ = false;
};

class PageAccessibilityTest : public InstallerServiceTest {
 protected:
  static void SetUpTestSuite() {
    InstallerServiceTest::SetUpTestSuite();
    busFolder_ = new ScratchFolder;
    bus_ = new AccessibilityBus(busFolder_->path());
    if (bus_->ready()) atspi_init();
  }
  static void TearDownTestSuite() {
    delete bus_;
    bus_ = nullptr;
    delete busFolder_;
    busFolder_ = nullptr;
    InstallerServiceTest::TearDownTestSuite();
  }

  void SetUp() override {
    const std::string problem = desktop_->Problem();
    ASSERT_TRUE(problem.empty()) << problem;
    ASSERT_TRUE(bus_->ready()) << "the session bus did not start (dbus-daemon, scripts/deps)";
    ASSERT_TRUE(x11_.connected());
    // One package in each language's folder, slow enough that the page
    // stays on the download the whole test.
    std::vector<std::string> faults;
    for (const char* code : kLanguages) {
      const std::string path = "/" + std::string(code) + "/OstrelPro-64.zip";
      const fs::path package = root_ / path.substr(1);
      fs::create_directories(package.parent_path());
      WriteTextFile(package, testing_support::RandomBytes(4 << 20, 3));
      ASSERT_TRUE(
          testing_support::ExitedWithZero(sys::SpawnAndWait(STUBTOOL_PATH, {"stubtool", "meta", package.string()})));
      faults.push_back(path + ",rate=50000");
    }
    RestartService(faults);
  }

  // The program with the project's page set, the package's URL pointed at
  // the service.
  std::string Program() {
    const fs::path pages = scratch_ / "pages";
    fs::remove_all(pages);
    fs::copy(STUB_PAGE_SET_DIR, pages, fs::copy_options::recursive);
    const fs::path params = pages / "js/installparams.js";
    WriteTextFile(params, std::regex_replace(ReadTextFile(params), std::regex("\"DOWNLOAD_URL\": \"[^\"]*\""),
                                             "\"DOWNLOAD_URL\": \"http://127.0.0.1/${lang}/OstrelPro-${osbits}.zip\""));
    stubParams_ = ReadTextFile(pages / "js/stubparams.js");
    const std::string program = scratch_ / "OstrelProSetup";
    fs::remove(program);
    EXPECT_TRUE(testing_support::ExitedWithZero(
        sys::SpawnAndWait(STUBTOOL_PATH, {"stubtool", "pack", "--keep-symbols", STUB_REPORTING_PATH, pages, program})));
    return program;
  }

  std::unique_ptr<InstallerProcess> Start(const std::string& locale) {
    const fs::path home = scratch_ / ("home-" + locale);
    fs::create_directories(home / "Desktop");
    fs::create_directories(home / "tmp");
    WriteTextFile(home / ".config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n");
    std::vector<std::string> environment = {"HOME=" + home.string(),
                                            "TMPDIR=" + (home / "tmp").string(),
                                            "XDG_CACHE_HOME=" + (home / ".cache").string(),
                                            "XDG_CONFIG_HOME=" + (home / ".config").string(),
                                            "LANG=" + locale,
                                            "LC_ALL=",
                                            "LANGUAGE=",
                                            "WAYLAND_DISPLAY="};
    for (const auto& [name, value] : bus_->Environment()) environment.push_back(name + "=" + value);
    auto process = std::make_unique<InstallerProcess>(std::vector<std::string>{Program()}, environment);
    launcher_ = process->pid();
    return process;
  }

  // The accessible below the running installer's application (the
  // relaunched copy's, or the web process's that shows its page) that
  // `wanted` accepts, once there is one. An earlier case's program may still
  // be listed for a moment, and a call to it would wait for its time-out.
  AccessiblePtr AwaitInTree(const std::function<bool(AtspiAccessible*)>& wanted) {
    AccessiblePtr found;
    x11_.WaitUntil([&] {
      AccessiblePtr desktop(atspi_get_desktop(0));
      const gint count = desktop ? atspi_accessible_get_child_count(desktop.get(), nullptr) : 0;
      for (gint k = 0; k < count && !found; ++k) {
        AccessiblePtr application(atspi_accessible_get_child_at_index(desktop.get(), k, nullptr));
        if (application && OfTheRunningInstaller(application.get())) found = Find(application.get(), wanted);
      }
      return found != nullptr;
    });
    return found;
  }

  // Whether the application's process is the running installer's copy or
  // one of that copy's descendants.
  bool OfTheRunningInstaller(AtspiAccessible* application) const {
    const pid_t copy = testing_support::CopyOf(launcher_);
    for (pid_t pid = atspi_accessible_get_process_id(application, nullptr); pid > 1;) {
      if (pid == copy) return true;
      const std::string stat = ReadTextFile("/proc/" + std::to_string(pid) + "/stat");
      const std::size_t end = stat.rfind(')');
      if (end == std::string::npos) return false;
      pid = std::atoi(stat.c_str() + end + 4);  // ") S PPID"
    }
    return false;
  }

  bool AwaitFocus(AtspiAccessible* accessible) {
    return x11_.WaitUntil([&] { return HasState(accessible, ATSPI_STATE_FOCUSED); });
  }

  std::string Text(const std::string& code, const std::string& key) const { return PageText(stubParams_, code, key); }

  static AccessibilityBus* bus_;
  static ScratchFolder* busFolder_;
  ScratchFolder scratch_;
  std::string stubParams_;
  pid_t launcher_ = -1;
  testing_support::X11Probe x11_;
};

AccessibilityBus* PageAccessibilityTest::bus_ = nullptr;
ScratchFolder* PageAccessibilityTest::busFolder_ = nullptr;

TEST_F(PageAccessibilityTest, EveryControlHasItsNameAndTheKeyboardInEveryLanguage) {
  struct Case {
    const char* code;    // the page set's language
    const char* locale;  // the message locale that chooses it
  };
  for (const Case& c : {Case{"en", "en_US.UTF-8"}, Case{"jp", "ja_JP.UTF-8"}, Case{"de", "de_DE.UTF-8"}}) {
    SCOPED_TRACE(c.code);
    auto installer = Start(c.locale);
    const std::string cancelName = Text(c.code, "cancelText");
    const std::string closeName = Text(c.code, "minimizeText");
    const AccessiblePtr cancel =
        AwaitInTree([&](AtspiAccessible* a) { return IsControl(a, ATSPI_ROLE_PUSH_BUTTON, cancelName); });
    ASSERT_TRUE(cancel) << "no button named " << cancelName;
    const AccessiblePtr close =
        AwaitInTree([&](AtspiAccessible* a) { return IsControl(a, ATSPI_ROLE_PUSH_BUTTON, closeName); });
    ASSERT_TRUE(close) << "no button named " << closeName;
    EXPECT_TRUE(HasState(cancel.get(), ATSPI_STATE_FOCUSABLE));
    EXPECT_TRUE(HasState(close.get(), ATSPI_STATE_FOCUSABLE));

    // The bar tells its value, the status line is a live region.
    const AccessiblePtr bar = AwaitInTree([](AtspiAccessible* a) { return RoleOf(a) == ATSPI_ROLE_PROGRESS_BAR; });
    ASSERT_TRUE(bar);
    AtspiValue* value = atspi_accessible_get_value_iface(bar.get());
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(atspi_value_get_maximum_value(value, nullptr), 100.0);
    EXPECT_TRUE(x11_.WaitUntil([&] { return atspi_value_get_current_value(value, nullptr) > 0; }))
        << "the bar's value never moved";
    g_object_unref(value);
    const std::string downloading = Text(c.code, "downloadingText").substr(0, 6);
    EXPECT_NE(NameOf(bar.get()).find(downloading), std::string::npos)
        << "name '" << NameOf(bar.get()) << "', description '" << atspi_accessible_get_description(bar.get(), nullptr)
        << "'";
    const AccessiblePtr status = AwaitInTree([](AtspiAccessible* a) { return AttributeOf(a, "live") == "polite"; });
    if (!status) {
      std::string tree;
      AccessiblePtr desktop(atspi_get_desktop(0));
      DumpTree(desktop.get(), tree);
      ADD_FAILURE() << "copy " << testing_support::CopyOf(launcher_) << "\n" << tree;
    }
    ASSERT_TRUE(status) << "no live region";

    // Tab goes to the close button, then to Cancel.
    Window window = None;
    ASSERT_TRUE(x11_.WaitUntil([&] {
      window = x11_.FindManagedWindow(STUB_WINDOW_CLASS);
      return window != None && x11_.IsShown(window);
    }));
    x11_.Activate(window);
    ASSERT_TRUE(x11_.WaitUntil([&] { return x11_.ActiveWindow() == window; }));
    x11_.PressKey(XK_Tab);
    EXPECT_TRUE(AwaitFocus(close.get())) << "the first Tab did not reach " << closeName;
    x11_.PressKey(XK_Tab);
    EXPECT_TRUE(AwaitFocus(cancel.get())) << "the second Tab did not reach " << cancelName;
    EXPECT_FALSE(HasState(close.get(), ATSPI_STATE_FOCUSED));

    // Space on Cancel: the question box, an alert with its caption, its
    // question and both buttons, the one that changes nothing focused.
    x11_.PressKey(XK_space);
    const std::string caption = Text(c.code, "cancelCaption");
    const AccessiblePtr box = AwaitInTree([&](AtspiAccessible* a) {
      return (RoleOf(a) == ATSPI_ROLE_ALERT || RoleOf(a) == ATSPI_ROLE_DIALOG) && NameOf(a) == caption;
    });
    if (!box) {
      std::string seen;
      AccessiblePtr desktop(atspi_get_desktop(0));
      for (gint k = 0; k < atspi_accessible_get_child_count(desktop.get(), nullptr); ++k) {
        AccessiblePtr app(atspi_accessible_get_child_at_index(desktop.get(), k, nullptr));
        seen += "app " + NameOf(app.get()) + ":";
        for (gint j = 0; j < atspi_accessible_get_child_count(app.get(), nullptr); ++j) {
          AccessiblePtr top(atspi_accessible_get_child_at_index(app.get(), j, nullptr));
          seen += " [" + std::to_string(RoleOf(top.get())) + " '" + NameOf(top.get()) + "']";
        }
        seen += "\n";
      }
      ADD_FAILURE() << "dialog on X: " << (x11_.FindDialog(STUB_WINDOW_CLASS) != None) << "\n" << seen;
    }
    ASSERT_TRUE(box) << "no question box named " << caption;
    std::string texts;
    CollectTexts(box.get(), texts);
    const std::string question =
        std::regex_replace(Text(c.code, "cancelQuestion"), std::regex(R"(\$\{shortcut\})"), Text(c.code, "shortcut"));
    // Its first words: the rest holds the settings file's \u escapes.
    EXPECT_NE(texts.find(question.substr(0, 12)), std::string::npos) << texts;
    const AccessiblePtr no = Find(
        box.get(), [&](AtspiAccessible* a) { return IsControl(a, ATSPI_ROLE_PUSH_BUTTON, Text(c.code, "cancelNo")); });
    const AccessiblePtr yes = Find(
        box.get(), [&](AtspiAccessible* a) { return IsControl(a, ATSPI_ROLE_PUSH_BUTTON, Text(c.code, "cancelYes")); });
    ASSERT_TRUE(no) << "no button " << Text(c.code, "cancelNo");
    ASSERT_TRUE(yes) << "no button " << Text(c.code, "cancelYes");
    EXPECT_TRUE(AwaitFocus(no.get())) << "the box's safe answer does not have the keyboard";
    EXPECT_FALSE(HasState(yes.get(), ATSPI_STATE_FOCUSED));

    // Escape is no: the box goes, Cancel has the keyboard again; Space,
    // Tab and Space choose yes, which ends the run.
    x11_.PressKey(XK_Escape);
    EXPECT_TRUE(x11_.WaitUntil([&] { return x11_.FindDialog(STUB_WINDOW_CLASS) == None; })) << "Escape left the box up";
    EXPECT_TRUE(AwaitFocus(cancel.get())) << "the keyboard did not come back to " << cancelName;
    x11_.PressKey(XK_space);
    ASSERT_TRUE(x11_.WaitUntil([&] { return x11_.FindDialog(STUB_WINDOW_CLASS) != None; }));
    const AccessiblePtr again = AwaitInTree([&](AtspiAccessible* a) {
      return IsControl(a, ATSPI_ROLE_PUSH_BUTTON, Text(c.code, "cancelNo")) && HasState(a, ATSPI_STATE_FOCUSED);
    });
    ASSERT_TRUE(again);
    x11_.PressKey(XK_Tab);
    x11_.PressKey(XK_space);
    EXPECT_EQ(installer->WaitForExit(), 0);
  }
}

}  // namespace
}  // namespace e2e
