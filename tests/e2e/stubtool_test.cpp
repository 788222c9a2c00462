// stubtool's archive commands as a developer runs them: pack a program and a
// page folder, list the result, unpack it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>

#include "support/scratch_folder.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadTextFile;
using testing_support::ScratchFolder;
using testing_support::WriteTextFile;

struct Result {
  int exitCode = -1;
  std::string output;  // standard output and error together
};

Result RunCommand(const std::string& command) {
  Result result;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  char chunk[4096];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) result.output.append(chunk, n);
  const int status = pclose(pipe);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

class StubtoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(pages_ + "/js");
    WriteTextFile(pages_ + "/Load.html", "<html></html>");
    WriteTextFile(pages_ + "/js/installparams.js", R"(var installParams = {"LANG":["de"]};)");
  }
  std::string Stubtool(const std::string& arguments) const { return std::string(STUBTOOL_PATH) + " " + arguments; }

  ScratchFolder scratch_;
  const std::string pages_ = scratch_ / "pages";
  const std::string packed_ = scratch_ / "packed";
};

TEST_F(StubtoolTest, APackedProgramStillRunsAndCarriesThePagesBehindItsCode) {
  const Result pack = RunCommand(Stubtool("pack /bin/sh '" + pages_ + "' '" + packed_ + "'"));
  ASSERT_EQ(pack.exitCode, 0) << pack.output;
  EXPECT_EQ(RunCommand("'" + packed_ + "' -c 'exit 7'").exitCode, 7);
  EXPECT_GT(fs::file_size(packed_), fs::file_size("/bin/sh"));

  const Result list = RunCommand(Stubtool("list '" + packed_ + "'"));
  EXPECT_EQ(list.exitCode, 0);
  EXPECT_NE(list.output.find("  Load.html\n"), std::string::npos) << list.output;
  EXPECT_NE(list.output.find("  js/installparams.js\n"), std::string::npos);
  EXPECT_NE(list.output.find("2 entries, archive starts at byte " + std::to_string(fs::file_size("/bin/sh")) + "\n"),
            std::string::npos);

  const Result unzip = RunCommand(Stubtool("unzip '" + packed_ + "' '" + scratch_ / "out" + "'"));
  EXPECT_EQ(unzip.exitCode, 0) << unzip.output;
  EXPECT_NE(unzip.output.find("entry 2 of 2\n"), std::string::npos);
  EXPECT_EQ(ReadTextFile(scratch_ / "out/js/installparams.js"), ReadTextFile(pages_ + "/js/installparams.js"));
  // The usual tool reads it too, with a warning (exit code 1) about the
  // program in front of it.
  const Result peer = RunCommand("unzip -t '" + packed_ + "'");
  EXPECT_LE(peer.exitCode, 1);
  EXPECT_NE(peer.output.find("No errors detected"), std::string::npos) << peer.output;
}

TEST_F(StubtoolTest, FailuresExitNonZeroAndSayWhy) {
  const Result plain = RunCommand(Stubtool("unzip /bin/sh '" + scratch_ / "out" + "'"));
  EXPECT_EQ(plain.exitCode, 1);
  EXPECT_NE(plain.output.find("extraction failed, last error 0"), std::string::npos) << plain.output;
  EXPECT_FALSE(fs::exists(scratch_ / "out"));

  // An entry's file that cannot be created: its name is taken by a folder.
  ASSERT_EQ(RunCommand(Stubtool("pack /bin/sh '" + pages_ + "' '" + packed_ + "'")).exitCode, 0);
  fs::create_directories(scratch_ / "out2/Load.html");
  EXPECT_EQ(RunCommand(Stubtool("unzip '" + packed_ + "' '" + scratch_ / "out2" + "'")).exitCode, 1);

  EXPECT_EQ(RunCommand(Stubtool("list /bin/sh")).exitCode, 1);
  EXPECT_EQ(RunCommand(Stubtool("pack /bin/sh '" + scratch_ / "missing" + "' '" + packed_ + "2'")).exitCode, 1);
  EXPECT_FALSE(fs::exists(packed_ + "2"));
  EXPECT_EQ(RunCommand(Stubtool("unzip onlyone")).exitCode, 2);
  // Nothing half-written is left beside the output.
  for (const auto& entry : fs::directory_iterator(scratch_.path()))
    EXPECT_EQ(entry.path().filename().string().find("packed."), std::string::npos) << entry.path();
}

}  // namespace
