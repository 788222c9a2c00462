/*
 * Launches real processes through LaunchViaDesktopShell and compares the record each one leaves
 * with what was expected. The handler, the opener and the started programs all run the same
 * recording script, so $0 in the record tells which of them was chosen. STUBTEST_OUT has to be set
 * before a launch, because the started process inherits it. Refused or failed launches are checked
 * by their HRESULT, and where a test also checks that nothing ran, it waits briefly for a record
 * that must not come.
 */
#include "desktop/desktop_shell_launch.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "desktop/desktop_session.h"
#include "support/scratch_folder.h"

namespace {

using desktop::LaunchViaDesktopShell;
using install_tests::Record;
using install_tests::Session;
using Argv = std::vector<std::string>;

// The path must be absolute: g_filename_to_uri returns null for a relative one, and a std::string
// can't be built from null. Special characters are escaped, so "read me.txt" ends as
// "read%20me.txt" and the launch has to decode it again.
std::string FileUri(const std::string& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string text = uri;
  g_free(uri);
  return text;
}

struct Launch {
  const char* what;
  std::string file;
  std::string parameters;
  // Starts with the path of the program that must have run: the handler, the opener or the file
  // itself.
  Argv expectedArgv;
  std::string expectedFolder;
};

// Starts each case and checks what the started process saw: which program,
// which arguments, which current folder (never ours, the private folder).
void ExpectLaunches(const std::vector<Launch>& cases, const std::string& out) {
  testing_support::ScopedEnv recordTo("STUBTEST_OUT", out.c_str());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // WaitForRecord returns as soon as the file exists, so a record left by the previous case
    // would pass for this one's.
    std::filesystem::remove(out);
    ASSERT_EQ(com::S_OK, LaunchViaDesktopShell(c.file, c.parameters));
    Record record;
    ASSERT_TRUE(install_tests::WaitForRecord(out, record));
    EXPECT_EQ(c.expectedArgv, record.argv);
    // The script reports its folder with symbolic links resolved, so the expected one is resolved
    // too before comparing.
    EXPECT_EQ(install_tests::RealPath(c.expectedFolder), record.folder);
    EXPECT_NE(getpid(), record.parent);
  }
}

TEST(LaunchViaDesktopShell, UrlsDocumentsAndProgramsReachTheirHandlers) {
  testing_support::ScratchFolder scratch;
  const std::string& home = Session().home;
  const std::string& handler = Session().handler;

  const std::string document = scratch / "read me.txt";
  testing_support::WriteTextFile(document, "plain text\n");
  const std::string programs = scratch / "my programs";
  std::filesystem::create_directories(programs);
  // Space, apostrophe, percent sign and double quotes would each break a launch that put the path
  // into a command line or a desktop entry without quoting it.
  const std::string program = programs + "/it's 100% \"tool\"";
  install_tests::WriteExecutable(program, install_tests::kRecorderScript);

  // The query, "&", "%20" and fragment must arrive unchanged, neither decoded nor expanded.
  const std::string url = "https://example.test/thanks?lang=de&n=%20x#done";
  // Parameters split by the Windows rules: an odd backslash before a quote makes the quote
  // literal, so d\"e gives d"e. Two backslashes before a closing quote give one and end the
  // argument; three, as in x\\\"y, give one backslash and a literal quote. $HOME, backquotes and
  // "*" stay as they are, since no shell may see them. Programs run in their own folder, URLs and
  // documents in the home folder.
  ExpectLaunches(
      {
          {"URL", url, "", {handler, url}, home},
          {"URL with parameters, which a page ignores", url, "--new-window x", {handler, url}, home},
          // GIO hands a local file to "%u" as its path.
          {"document", document, "", {handler, document}, home},
          {"file: URL", FileUri(document), "", {handler, document}, home},
          {"program with Windows-quoted parameters",
           program,
           R"(a "b c" d\"e 50% 'x' $HOME `id` ; | *)",
           {program, "a", "b c", "d\"e", "50%", "'x'", "$HOME", "`id`", ";", "|", "*"},
           programs},
          {"program without parameters", program, "", {program}, programs},
          {"program with quoted backslashes",
           program,
           R"("C:\Program Files\\" x\\\"y)",
           {program, R"(C:\Program Files\)", R"(x\"y)"},
           programs},
      },
      scratch / "record");
}

TEST(LaunchViaDesktopShell, WithoutAHandlerTheDesktopOpenerIsAskedElseTheFailureReturns) {
  testing_support::ScratchFolder scratch;
  const std::string unknownDocument = scratch / "data.stubtest-unknown";
  // The length is given because the text holds a NUL, at which a plain literal would end after two
  // bytes.
  testing_support::WriteTextFile(unknownDocument, std::string("\x01\x02\x00\xff binary", 11));
  const std::string url = "stubtest-nobody:resume?x=1";
  const std::string opener = Session().openerBin + "/xdg-open";
  {
    // The recording opener's folder comes first, so it wins over an installed xdg-open; the system
    // folders stay because the script needs mv.
    const std::string path = Session().openerBin + ":/usr/bin:/bin";
    testing_support::ScopedEnv withOpener("PATH", path.c_str());
    ExpectLaunches(
        {
            {"URL of a scheme nobody handles", url, "", {opener, url}, Session().home},
            {"document of a type nobody handles", unknownDocument, "", {opener, unknownDocument}, Session().home},
        },
        scratch / "record");
  }
  // Neither GIO nor an opener: the shell's "no association", and nothing ran.
  // A PATH without xdg-open, which a machine may well have (xdg-utils comes
  // with the browser the dashboard's tests use).
  const std::string out = scratch / "nothing";
  const std::string noOpener = scratch / "no-opener";
  std::filesystem::create_directories(noOpener);
  testing_support::ScopedEnv withoutOpener("PATH", noOpener.c_str());
  testing_support::ScopedEnv recordTo("STUBTEST_OUT", out.c_str());
  EXPECT_EQ(com::HRESULT_FROM_WIN32(1155), LaunchViaDesktopShell(url, ""));
  EXPECT_EQ(com::HRESULT_FROM_WIN32(1155), LaunchViaDesktopShell(unknownDocument, ""));
  Record record;
  EXPECT_FALSE(install_tests::WaitForRecord(out, record, 1));
}

TEST(LaunchViaDesktopShell, RefusalsAndMissingTargets) {
  testing_support::ScratchFolder scratch;
  const std::string out = scratch / "record";
  testing_support::ScopedEnv recordTo("STUBTEST_OUT", out.c_str());
  struct Case {
    const char* what;
    std::string file;
    // Code 2 when the last name of the path is missing, 3 when something above it is not a folder,
    // as with a name below the recorder, which is a regular file.
    com::HRESULT expected;
  } cases[] = {
      // startInstallProgram before any installation found a program.
      {"no file", "", com::HRESULT_FROM_WIN32(2)},
      {"missing file", scratch / "missing", com::HRESULT_FROM_WIN32(2)},
      {"file: URL of a missing file", FileUri(scratch / "missing"), com::HRESULT_FROM_WIN32(2)},
      {"file below a file", Session().recorder + "/x", com::HRESULT_FROM_WIN32(3)},
  };
  {
    // An opener at hand changes nothing: there is nothing to open.
    const std::string path = Session().openerBin + ":/usr/bin:/bin";
    testing_support::ScopedEnv withOpener("PATH", path.c_str());
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      EXPECT_EQ(c.expected, LaunchViaDesktopShell(c.file, "x"));
    }
  }

  // Root on behalf of another account starts nothing, not even through the
  // fallback; root's own session (the id 0) is root's.
  if (geteuid() == 0) {
    // One variable at a time, to show that either alone is enough for the refusal.
    for (const char* variable : {"SUDO_UID", "PKEXEC_UID"}) {
      SCOPED_TRACE(variable);
      testing_support::ScopedEnv other(variable, "1000");
      EXPECT_EQ(com::E_ACCESSDENIED, LaunchViaDesktopShell(Session().recorder, "a"));
      EXPECT_EQ(com::E_ACCESSDENIED, LaunchViaDesktopShell("https://example.test/", ""));
    }
    Record record;
    // One wait covers all the refused launches above. It has to come before the permitted launch
    // below, which writes its record to the same path.
    EXPECT_FALSE(install_tests::WaitForRecord(out, record, 1));
    testing_support::ScopedEnv rootItself("SUDO_UID", "0");
    ASSERT_EQ(com::S_OK, LaunchViaDesktopShell(Session().recorder, "a"));
    ASSERT_TRUE(install_tests::WaitForRecord(out, record));
    EXPECT_EQ((Argv{Session().recorder, "a"}), record.argv);
  }
}

}  // namespace
