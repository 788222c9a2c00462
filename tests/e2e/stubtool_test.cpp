// stubtool's commands as a developer and a setup script run them: pack a
// program and a page folder, list the result, unpack it; keep values in the
// key store.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>

#include "support/run_command.h"
#include "support/scratch_folder.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadTextFile;
using testing_support::ScratchFolder;
using testing_support::WriteTextFile;

using Result = testing_support::CommandResult;
using testing_support::RunCommand;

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

TEST_F(StubtoolTest, RegKeepsValuesInTheKeyStoreAsASetupScriptUsesIt) {
  const std::string root = scratch_ / "keys";
  const std::string reg = Stubtool("reg --root '" + root + "' ");
  const std::string key = "'Software\\Maker\\Installer\\{G}\\LaunchOnExit'";
  ASSERT_EQ(RunCommand(reg + "set " + key + " regApp2 '\"/opt/maker/bin/app two\" -x'").exitCode, 0);
  ASSERT_EQ(RunCommand(reg + "set " + key + " regApp1 /opt/maker/bin/app").exitCode, 0);
  // The layout a product maker may rely on: one folder per key, one file per value.
  EXPECT_EQ(ReadTextFile(root + "/Software/Maker/Installer/{G}/LaunchOnExit/regApp2"), "\"/opt/maker/bin/app two\" -x");

  Result get = RunCommand(reg + "get " + key + " regApp2");
  EXPECT_EQ(get.exitCode, 0);
  EXPECT_EQ(get.output, "\"/opt/maker/bin/app two\" -x\n");
  Result list = RunCommand(reg + "list " + key);
  EXPECT_EQ(list.exitCode, 0);
  EXPECT_EQ(list.output, "regApp1\t/opt/maker/bin/app\nregApp2\t\"/opt/maker/bin/app two\" -x\n");

  // Without --root, the environment names the store.
  get = RunCommand("STUB_KEY_STORE_DIR='" + root + "' " + Stubtool("reg get " + key + " regApp1"));
  EXPECT_EQ(get.output, "/opt/maker/bin/app\n");

  EXPECT_EQ(RunCommand(reg + "delete 'Software\\Maker\\Installer\\{G}'").exitCode, 0);
  EXPECT_FALSE(fs::exists(root + "/Software/Maker/Installer/{G}"));
  EXPECT_TRUE(fs::is_directory(root + "/Software/Maker/Installer"));

  struct Failure {
    std::string arguments;
    int exitCode;
    std::string message;
  };
  for (const Failure& f : {
           Failure{"get " + key + " regApp1", 1, ": no such key or value\n"},
           Failure{"list " + key, 1, ": no such key or value\n"},
           Failure{"delete " + key, 1, ": no such key or value\n"},
           Failure{"set Key '' value", 1, ": not a name the store can take (empty, or too long)\n"},
           Failure{"set Key name", 2, "usage: stubtool reg"},
           Failure{"remove Key", 2, "usage: stubtool reg"},
       }) {
    const Result result = RunCommand(reg + f.arguments);
    EXPECT_EQ(result.exitCode, f.exitCode) << f.arguments;
    EXPECT_NE(result.output.find(f.message), std::string::npos) << f.arguments << ": " << result.output;
  }
}

TEST_F(StubtoolTest, LinksNoWindowOrWebLibrary) {
  const Result needed = RunCommand("readelf -d " + std::string(STUBTOOL_PATH));
  ASSERT_EQ(needed.exitCode, 0) << needed.output;
  ASSERT_NE(needed.output.find("(NEEDED)"), std::string::npos);
  for (const char* library : {"libgtk", "libgdk", "libwebkit", "libjavascriptcore", "libX11"}) {
    EXPECT_EQ(needed.output.find(library), std::string::npos) << library;
  }
}

// The publisher's tools as openssl, a signer and verifier of its own, reads
// them: the printed public key is the key pair's, the signature verifies
// over exactly the meta file's bytes.
TEST_F(StubtoolTest, KeygenAndSignMakeWhatOpensslVerifies) {
  const std::string key = scratch_ / "publisher.pem";
  const Result keygen = RunCommand(Stubtool("keygen '" + key + "'"));
  ASSERT_EQ(keygen.exitCode, 0) << keygen.output;
  struct stat keyStat {};
  ASSERT_EQ(stat(key.c_str(), &keyStat), 0);
  EXPECT_EQ(keyStat.st_mode & 0777, 0600u);

  const std::string publicPem = scratch_ / "public.pem", publicDer = scratch_ / "public.der";
  ASSERT_EQ(RunCommand("openssl pkey -in '" + key + "' -pubout -out '" + publicPem + "'").exitCode, 0);
  ASSERT_EQ(RunCommand("openssl pkey -in '" + key + "' -pubout -outform DER -out '" + publicDer + "'").exitCode, 0);
  const std::string der = ReadTextFile(publicDer);
  ASSERT_GE(der.size(), 32u);
  std::string hex;
  for (const unsigned char byte : der.substr(der.size() - 32)) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02x", byte);
    hex += digits;
  }
  EXPECT_EQ(keygen.output, hex + "\n");

  const std::string meta = scratch_ / "pkg.bin.meta";
  WriteTextFile(meta, std::string("\x05\0\0\0\0\0\0\0", 8) + std::string(20, 'd'));
  const Result sign = RunCommand(Stubtool("sign '" + key + "' '" + meta + "'"));
  ASSERT_EQ(sign.exitCode, 0) << sign.output;
  EXPECT_EQ(fs::file_size(meta + ".sig"), 64u);
  const std::string verify =
      "openssl pkeyutl -verify -pubin -inkey '" + publicPem + "' -rawin -in '" + meta + "' -sigfile '" + meta + ".sig'";
  EXPECT_EQ(RunCommand(verify).exitCode, 0);
  WriteTextFile(meta, ReadTextFile(meta) + "x");
  EXPECT_NE(RunCommand(verify).exitCode, 0);

  // A second keygen never replaces the key that signed what is published.
  const std::string before = ReadTextFile(key);
  const Result again = RunCommand(Stubtool("keygen '" + key + "'"));
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_NE(again.output.find("File exists"), std::string::npos) << again.output;
  EXPECT_EQ(ReadTextFile(key), before);
  // Anything but an Ed25519 private key signs nothing.
  fs::remove(meta + ".sig");
  const Result notAKey = RunCommand(Stubtool("sign '" + publicPem + "' '" + meta + "'"));
  EXPECT_EQ(notAKey.exitCode, 1);
  EXPECT_NE(notAKey.output.find("holds no Ed25519 private key"), std::string::npos) << notAKey.output;
  EXPECT_FALSE(fs::exists(meta + ".sig"));
}

}  // namespace
