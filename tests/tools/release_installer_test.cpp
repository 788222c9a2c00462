// The release installer as a product maker makes and ships it, and what a
// strip does to a packed one: stubtool pack refuses the programs whose page
// set a strip would drop or that carry bytes it must not drop; a strip after
// packing takes the page set with it, and packing again brings it back; the
// build's release step ships a stripped first stage carrying the stripped,
// packed program, whose debug information a debugger finds by build id in
// the debug folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/run_command.h"
#include "support/scratch_folder.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadTextFile;
using testing_support::RunCommand;
using testing_support::ScratchFolder;
using testing_support::WriteTextFile;

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

std::string Stubtool(const std::string& arguments) { return std::string(STUBTOOL_PATH) + " " + arguments; }

std::string BuildIdOf(const std::string& file) {
  const std::string notes = RunCommand("readelf -n " + Quoted(file)).output;
  const std::size_t at = notes.find("Build ID: ");
  if (at == std::string::npos) return "";
  return notes.substr(at + 10, notes.find('\n', at) - at - 10);
}

// The "archive starts at byte N" of `stubtool list`; empty when it lists nothing.
std::string ArchiveStart(const std::string& file) {
  const testing_support::CommandResult list = RunCommand(Stubtool("list " + Quoted(file)));
  const std::size_t at = list.output.find("archive starts at byte ");
  if (list.exitCode != 0 || at == std::string::npos) return "";
  return list.output.substr(at + 23, list.output.find('\n', at) - at - 23);
}

// The line of frame `number` in gdb's backtrace; empty without one.
std::string Frame(const std::string& backtrace, int number) {
  const std::string mark = "\n#" + std::to_string(number) + " ";
  const std::size_t at = backtrace.find(mark);
  if (at == std::string::npos) return "";
  return backtrace.substr(at + 1, backtrace.find('\n', at + 1) - at - 1);
}

class ReleaseInstallerTest : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(pages_ + "/js");
    WriteTextFile(pages_ + "/Load.html", "<html></html>");
    WriteTextFile(pages_ + "/js/installparams.js", R"(var installParams = {"LANG":["de"]};)");
    ASSERT_EQ(RunCommand("objcopy --strip-all " + Quoted(STUB_PATH) + " " + Quoted(stripped_)).exitCode, 0);
  }

  ScratchFolder scratch_;
  const std::string pages_ = scratch_ / "pages";
  // The program as a maker's release step leaves it: no symbols, and none of
  // the page set the build appended.
  const std::string stripped_ = scratch_ / "stripped";
  const std::string packed_ = scratch_ / "packed";
};

TEST_F(ReleaseInstallerTest, PackRefusesAProgramAStripWouldStillBeRunOnOrWhoseTailIsNotAPageSet) {
  const std::string text = scratch_ / "text", truncated = scratch_ / "truncated", signedProgram = scratch_ / "signed";
  WriteTextFile(text, "#!/bin/sh\necho not an ELF file\n");
  const std::string program = ReadTextFile(stripped_);
  WriteTextFile(truncated, program.substr(0, program.size() / 2));
  WriteTextFile(signedProgram, program + "-----BEGIN SIGNATURE-----\n");
  struct Case {
    const char* name;
    std::string program;
    std::string message;
  };
  const Case cases[] = {
      {"symbols and debug sections", STUB_PATH, " still has .debug_"},
      {"no ELF file", text, ": not a 64-bit ELF program whose headers and sections lie inside the file\n"},
      {"sections beyond the file's end", truncated,
       ": not a 64-bit ELF program whose headers and sections lie inside the file\n"},
      {"another tool's data after the program", signedProgram,
       ": 26 bytes after the program are no page set; refusing to drop them\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const testing_support::CommandResult pack =
        RunCommand(Stubtool("pack " + Quoted(c.program) + " " + Quoted(pages_) + " " + Quoted(packed_)));
    EXPECT_EQ(pack.exitCode, 1) << pack.output;
    EXPECT_NE(pack.output.find(c.message), std::string::npos) << pack.output;
    EXPECT_FALSE(fs::exists(packed_));
  }
  const testing_support::CommandResult refused =
      RunCommand(Stubtool("pack " + Quoted(STUB_PATH) + " " + Quoted(pages_) + " " + Quoted(packed_)));
  EXPECT_NE(refused.output.find(": a strip after packing would drop the page set. Pack a stripped program"),
            std::string::npos)
      << refused.output;
  // A development build that nobody strips says so.
  const testing_support::CommandResult kept =
      RunCommand(Stubtool("pack --keep-symbols " + Quoted(STUB_PATH) + " " + Quoted(pages_) + " " + Quoted(packed_)));
  EXPECT_EQ(kept.exitCode, 0) << kept.output;
  EXPECT_NE(ArchiveStart(packed_), "");
}

// Each strip a maker may run, on an installer packed as it should be: the
// page set is gone (the installer then says it is damaged, as the window
// tests show), and `stubtool list` tells the maker before anyone downloads
// it. Packing the stripped file again gives the installer back.
TEST_F(ReleaseInstallerTest, AStripAfterPackingDropsThePageSetAndPackingAgainBringsItBack) {
  const std::string programBytes = std::to_string(fs::file_size(stripped_));
  const std::string pack = Stubtool("pack " + Quoted(stripped_) + " " + Quoted(pages_) + " " + Quoted(packed_));
  ASSERT_EQ(RunCommand(pack).exitCode, 0);
  EXPECT_EQ(ArchiveStart(packed_), programBytes);
  const auto packedBytes = fs::file_size(packed_);
  // Packing a packed program replaces its page set instead of keeping it in front.
  const std::string repack = Stubtool("pack " + Quoted(packed_) + " " + Quoted(pages_) + " " + Quoted(packed_));
  ASSERT_EQ(RunCommand(repack).exitCode, 0);
  EXPECT_EQ(fs::file_size(packed_), packedBytes);
  EXPECT_EQ(ArchiveStart(packed_), programBytes);

  for (const char* strip : {"strip", "strip --strip-debug", "objcopy --strip-all", "llvm-strip-14"}) {
    SCOPED_TRACE(strip);
    const std::string copy = scratch_ / "copy";
    fs::copy_file(packed_, copy, fs::copy_options::overwrite_existing);
    const testing_support::CommandResult stripped = RunCommand(std::string(strip) + " " + Quoted(copy));
    ASSERT_EQ(stripped.exitCode, 0) << stripped.output;
    const testing_support::CommandResult list = RunCommand(Stubtool("list " + Quoted(copy)));
    EXPECT_EQ(list.exitCode, 1);
    EXPECT_NE(list.output.find(": no readable ZIP archive\n"), std::string::npos) << list.output;
    EXPECT_LT(fs::file_size(copy), packedBytes);

    ASSERT_EQ(RunCommand(Stubtool("pack " + Quoted(copy) + " " + Quoted(pages_) + " " + Quoted(copy))).exitCode, 0);
    EXPECT_NE(ArchiveStart(copy), "");
    EXPECT_NE(RunCommand(Stubtool("list " + Quoted(copy))).output.find("  js/installparams.js\n"), std::string::npos);
  }
}

// The build's release step run on this build's programs, into a folder of
// the test's own: what it ships is the first stage without symbols,
// carrying as its one entry "program" build/stub without symbols and with
// the project's page set; each debug file is named by the build id its
// program carries, and a debugger given the debug folder shows where a
// stopped first stage or program stands, by function, file and line, which
// it cannot without that folder.
TEST_F(ReleaseInstallerTest, TheReleaseStepShipsAStrippedPackedInstallerWhoseSymbolsADebuggerFindsByBuildId) {
  const std::string installer = scratch_ / "installer", debug = scratch_ / "debug";
  const testing_support::CommandResult release = RunCommand(
      std::string(CMAKE_COMMAND_PATH) + " -DSTUB=" + Quoted(STUB_PATH) + " -DFIRST_STAGE=" + Quoted(FIRST_STAGE_PATH) +
      " -DSTUBTOOL=" + Quoted(STUBTOOL_PATH) + " -DPAGES=" + Quoted(STUB_PAGE_SET_DIR) + " -DOUTPUT=" +
      Quoted(installer) + " -DDEBUG_DIR=" + Quoted(debug) + " -DOBJCOPY=objcopy -DREADELF=readelf -P " +
      Quoted(RELEASE_SCRIPT));
  ASSERT_EQ(release.exitCode, 0) << release.output;
  EXPECT_FALSE(fs::exists(installer + ".parts")) << "the step left its parts";

  const std::string list = RunCommand(Stubtool("list " + Quoted(installer))).output;
  EXPECT_NE(list.find("  program\n"), std::string::npos) << list;
  const std::string carried = scratch_ / "carried";
  ASSERT_EQ(RunCommand(Stubtool("unzip " + Quoted(installer) + " " + Quoted(carried))).exitCode, 0);
  const std::string program = carried + "/program";
  // The entry keeps no mode: the first stage makes its copy executable itself.
  fs::permissions(program, fs::perms::owner_all);
  const std::string pages = RunCommand(Stubtool("list " + Quoted(program))).output;
  for (const char* page : {"  Load.html\n", "  js/installparams.js\n", "  js/stubparams.js\n"})
    EXPECT_NE(pages.find(page), std::string::npos) << page << pages;

  const struct {
    const char* name;
    std::string file;
    std::string original;
  } shipped[] = {{"the first stage", installer, FIRST_STAGE_PATH}, {"the carried program", program, STUB_PATH}};
  for (const auto& s : shipped) {
    SCOPED_TRACE(s.name);
    const std::string sections = RunCommand("readelf -S -W " + Quoted(s.file)).output;
    EXPECT_NE(sections.find(".text"), std::string::npos) << sections;
    EXPECT_EQ(sections.find(".symtab"), std::string::npos);
    EXPECT_EQ(sections.find(".debug_"), std::string::npos);
    const std::string id = BuildIdOf(s.file);
    ASSERT_GE(id.size(), 40u) << "no build id";
    EXPECT_EQ(id, BuildIdOf(s.original));
    const std::string debugFile = debug + "/.build-id/" + id.substr(0, 2) + "/" + id.substr(2) + ".debug";
    ASSERT_TRUE(fs::exists(debugFile)) << release.output;
    EXPECT_EQ(BuildIdOf(debugFile), id);
    EXPECT_NE(RunCommand("readelf -S -W " + Quoted(debugFile)).output.find(".debug_info"), std::string::npos);
  }

  auto backtrace = [&](const std::string& file, const std::string& function, const std::string& folder) {
    return RunCommand("gdb -batch -nx -iex 'set debug-file-directory " + folder + "' -ex 'break " + function +
                      "' -ex run -ex bt -ex kill " + Quoted(file))
        .output;
  };
  const struct {
    const char* name;
    std::string file;
    std::string function;
    std::string source;
    std::string mainSource;
    // The program's own functions stay in its dynamic symbol table (GTK's
    // link exports them), the first stage's do not.
    bool namedWithout;
  } stops[] = {
      // main's line there is one of the standard headers inlined into it.
      {"the first stage", installer, "firststage::FindMissingLibraries", "src/firststage/library_check.cpp", "",
       false},
      {"the carried program", program, "app::RelaunchGuard", "src/app/relaunch_guard.cpp", "src/stub/main.cpp", true},
  };
  for (const auto& stop : stops) {
    SCOPED_TRACE(stop.name);
    const std::string found = backtrace(stop.file, stop.function, debug);
    const std::string top = Frame(found, 0), caller = Frame(found, 1);
    EXPECT_NE(top.find(stop.function), std::string::npos) << found;
    // The build folder's path to the source, relative or not as the
    // compiler was given it.
    EXPECT_NE(top.find(stop.source + ":"), std::string::npos) << found;
    EXPECT_NE(caller.find(" in main"), std::string::npos) << found;
    if (!stop.mainSource.empty()) EXPECT_NE(caller.find(stop.mainSource + ":"), std::string::npos) << found;
    const std::string without = backtrace(stop.file, stop.function, scratch_ / "no-debug");
    if (stop.namedWithout) EXPECT_NE(Frame(without, 0).find(stop.function), std::string::npos) << without;
    EXPECT_EQ(without.find(stop.source), std::string::npos) << without;
  }
}

}  // namespace
