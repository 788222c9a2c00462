// stubtool's commands as a developer and a setup script run them: pack a
// program and a page folder, list the result, unpack it; keep values in the
// key store; make a publisher key, sign a package's statement and fetch it
// with a build that carries the key.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <variant>
#include <vector>

#include "downloader/statement_verification.h"
#include "downloader/utc_time_text.h"
#include "support/random_bytes.h"
#include "support/run_command.h"
#include "support/scratch_folder.h"
#include "support/stub_server_process.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadTextFile;
using testing_support::ScratchFolder;
using testing_support::WriteTextFile;

using Result = testing_support::CommandResult;
using testing_support::RunCommand;

// Gives each test a scratch folder with a small page folder to pack. No file exists at packed_
// until a test runs pack, so tests that list or unpack it have to pack first.
class StubtoolTest : public ::testing::Test {
 protected:
  // Exactly two files go in, and the tests count on it: list must report "2 entries" and unzip
  // must end at "entry 2 of 2". A file added here changes both messages.
  void SetUp() override {
    fs::create_directories(pages_ + "/js");
    WriteTextFile(pages_ + "/Load.html", "<html></html>");
    WriteTextFile(pages_ + "/js/installparams.js", R"(var installParams = {"LANG":["de"]};)");
  }
  // Builds a shell command line, not an argument list. Whatever is passed in is read by the shell,
  // so callers put single quotes around paths and around values with blanks or backslashes.
  std::string Stubtool(const std::string& arguments) const { return std::string(STUBTOOL_PATH) + " " + arguments; }

  // Has to stay declared before the two paths below: members are initialised in declaration order,
  // and both paths are built from this one.
  ScratchFolder scratch_;
  const std::string pages_ = scratch_ / "pages";
  const std::string packed_ = scratch_ / "packed";
};

// Uses the system shell as the program to pack, since it is at hand and its exit code can be
// chosen from the command line.
TEST_F(StubtoolTest, APackedProgramStillRunsAndCarriesThePagesBehindItsCode) {
  const Result pack = RunCommand(Stubtool("pack /bin/sh '" + pages_ + "' '" + packed_ + "'"));
  ASSERT_EQ(pack.exitCode, 0) << pack.output;
  // An exit code of 7 can only come from the packed shell running the command; a program that
  // failed to load would give another code.
  EXPECT_EQ(RunCommand("'" + packed_ + "' -c 'exit 7'").exitCode, 7);
  EXPECT_GT(fs::file_size(packed_), fs::file_size("/bin/sh"));

  const Result list = RunCommand(Stubtool("list '" + packed_ + "'"));
  EXPECT_EQ(list.exitCode, 0);
  EXPECT_NE(list.output.find("  Load.html\n"), std::string::npos) << list.output;
  EXPECT_NE(list.output.find("  js/installparams.js\n"), std::string::npos);
  // The archive must start at the very byte where the original program ends, so pack adds behind
  // the program and moves nothing in it. The js folder is not counted as an entry, only the file
  // in it.
  EXPECT_NE(list.output.find("2 entries, archive starts at byte " + std::to_string(fs::file_size("/bin/sh")) + "\n"),
            std::string::npos);

  // The / of the scratch folder binds tighter than +, so the full path is made first and the
  // closing quote is added after it. The out folder does not exist yet; unzip has to make it, with
  // js inside.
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
  // The plain shell carries no archive. The command must fail before it makes the output folder,
  // which the check on "out" below shows.
  const Result plain = RunCommand(Stubtool("unzip /bin/sh '" + scratch_ / "out" + "'"));
  EXPECT_EQ(plain.exitCode, 1);
  EXPECT_NE(plain.output.find("extraction failed, last error 0"), std::string::npos) << plain.output;
  EXPECT_FALSE(fs::exists(scratch_ / "out"));

  // An entry's file that cannot be created: its name is taken by a folder.
  ASSERT_EQ(RunCommand(Stubtool("pack /bin/sh '" + pages_ + "' '" + packed_ + "'")).exitCode, 0);
  fs::create_directories(scratch_ / "out2/Load.html");
  EXPECT_EQ(RunCommand(Stubtool("unzip '" + packed_ + "' '" + scratch_ / "out2" + "'")).exitCode, 1);

  EXPECT_EQ(RunCommand(Stubtool("list /bin/sh")).exitCode, 1);
  // The output is packed2, not packed: the pack above succeeded and left a file at packed_, so
  // only a fresh name can show that a failed pack writes no output.
  EXPECT_EQ(RunCommand(Stubtool("pack /bin/sh '" + scratch_ / "missing" + "' '" + packed_ + "2'")).exitCode, 1);
  EXPECT_FALSE(fs::exists(packed_ + "2"));
  // Exit code 2 means the command line was wrong, here a missing output folder; 1 means that the
  // command was understood but its work failed.
  EXPECT_EQ(RunCommand(Stubtool("unzip onlyone")).exitCode, 2);
  // Nothing half-written is left beside the output.
  for (const auto& entry : fs::directory_iterator(scratch_.path()))
    EXPECT_EQ(entry.path().filename().string().find("packed."), std::string::npos) << entry.path();
}

TEST_F(StubtoolTest, RegKeepsValuesInTheKeyStoreAsASetupScriptUsesIt) {
  // The test does not create this folder; the first set has to do that.
  const std::string root = scratch_ / "keys";
  // Ends with a blank so that each command below can be added to it directly.
  const std::string reg = Stubtool("reg --root '" + root + "' ");
  // The single quotes are the shell's: they keep the backslashes and braces as they are. Each
  // backslash parts two key names, so this key becomes five nested folders under the root.
  const std::string key = "'Software\\Maker\\Installer\\{G}\\LaunchOnExit'";
  // regApp2 is set before regApp1 on purpose or not, the list below must still give regApp1 first,
  // so its order is not the order of setting. The value keeps its inner double quotes, as the
  // shell strips only the single ones.
  ASSERT_EQ(RunCommand(reg + "set " + key + " regApp2 '\"/opt/maker/bin/app two\" -x'").exitCode, 0);
  ASSERT_EQ(RunCommand(reg + "set " + key + " regApp1 /opt/maker/bin/app").exitCode, 0);
  // The layout a product maker may rely on: one folder per key, one file per value.
  EXPECT_EQ(ReadTextFile(root + "/Software/Maker/Installer/{G}/LaunchOnExit/regApp2"), "\"/opt/maker/bin/app two\" -x");

  Result get = RunCommand(reg + "get " + key + " regApp2");
  EXPECT_EQ(get.exitCode, 0);
  // get adds a line end for the terminal; the stored file compared above has none.
  EXPECT_EQ(get.output, "\"/opt/maker/bin/app two\" -x\n");
  Result list = RunCommand(reg + "list " + key);
  EXPECT_EQ(list.exitCode, 0);
  EXPECT_EQ(list.output, "regApp1\t/opt/maker/bin/app\nregApp2\t\"/opt/maker/bin/app two\" -x\n");

  // Without --root, the environment names the store.
  get = RunCommand("STUB_KEY_STORE_DIR='" + root + "' " + Stubtool("reg get " + key + " regApp1"));
  EXPECT_EQ(get.output, "/opt/maker/bin/app\n");

  // Deletes the parent of the key that holds the values, so the keys below it must go too, while
  // Installer, one level up, must stay.
  EXPECT_EQ(RunCommand(reg + "delete 'Software\\Maker\\Installer\\{G}'").exitCode, 0);
  EXPECT_FALSE(fs::exists(root + "/Software/Maker/Installer/{G}"));
  EXPECT_TRUE(fs::is_directory(root + "/Software/Maker/Installer"));

  struct Failure {
    std::string arguments;
    int exitCode;
    std::string message;
  };
  // The first three cases rely on the delete above having removed the key. The empty name reaches
  // the program as an argument of its own, so it is refused as a name (1) and not as a missing
  // argument (2).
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
  // readelf -d shows the libraries that the program itself names, not those that its libraries
  // load in turn.
  const Result needed = RunCommand("readelf -d " + std::string(STUBTOOL_PATH));
  ASSERT_EQ(needed.exitCode, 0) << needed.output;
  // Without a single NEEDED entry the loop below would pass without having checked anything.
  ASSERT_NE(needed.output.find("(NEEDED)"), std::string::npos);
  // Names without a version, so that "libgtk" also finds an entry such as libgtk-3.so.0.
  for (const char* library : {"libgtk", "libgdk", "libwebkit", "libjavascriptcore", "libX11"}) {
    EXPECT_EQ(needed.output.find(library), std::string::npos) << library;
  }
}

// The publisher's tools as openssl, a signer and verifier of its own, and
// the engine's verifier read them: the printed public key is the key
// pair's, the statement's signature verifies over exactly its first seven
// lines, and the statement names this build's product, the package's file
// name, the version and expiry given and the SHA-256 of the meta file and
// of the package.
TEST_F(StubtoolTest, KeygenAndSignMakeAStatementThatOpensslAndTheEngineVerify) {
  const std::string key = scratch_ / "publisher.pem";
  const Result keygen = RunCommand(Stubtool("keygen '" + key + "'"));
  ASSERT_EQ(keygen.exitCode, 0) << keygen.output;
  struct stat keyStat {};
  ASSERT_EQ(stat(key.c_str(), &keyStat), 0);
  // Read and write for the owner only. The mask drops the file type bits, which st_mode holds as
  // well.
  EXPECT_EQ(keyStat.st_mode & 0777, 0600u);

  const std::string publicPem = scratch_ / "public.pem", publicDer = scratch_ / "public.der";
  ASSERT_EQ(RunCommand("openssl pkey -in '" + key + "' -pubout -out '" + publicPem + "'").exitCode, 0);
  ASSERT_EQ(RunCommand("openssl pkey -in '" + key + "' -pubout -outform DER -out '" + publicDer + "'").exitCode, 0);
  const std::string der = ReadTextFile(publicDer);
  // In DER, an Ed25519 public key ends with its 32 raw bytes after a short header, so the tail is
  // the key itself.
  ASSERT_GE(der.size(), 32u);
  std::string hex;
  // The bytes must be unsigned: a plain char of 0x80 or more could be widened as a negative
  // number, and its first two digits would then print as "ff".
  for (const unsigned char byte : der.substr(der.size() - 32)) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02x", byte);
    hex += digits;
  }
  // The key and a line end are the whole output, so a script can take it as it stands.
  EXPECT_EQ(keygen.output, hex + "\n");

  // The names build on each other: pkg.bin, pkg.bin.meta, pkg.bin.meta.sig. sign is given only the
  // meta file's name and finds the package and the statement's place from it.
  const std::string package = scratch_ / "pkg.bin", meta = package + ".meta", statement = meta + ".sig";
  WriteTextFile(package, testing_support::RandomBytes(1024 * 1024 + 5, 3));
  ASSERT_EQ(RunCommand(Stubtool("meta '" + package + "'")).exitCode, 0);
  const Result sign = RunCommand(Stubtool("sign '" + key + "' '" + meta + "' --version 3.2.1045 --expires 2099-06-30"));
  ASSERT_EQ(sign.exitCode, 0) << sign.output;
  EXPECT_EQ(sign.output, statement + "\n");
  const std::string text = ReadTextFile(statement);
  const std::size_t signatureLine = text.find("signature: ");
  ASSERT_NE(signatureLine, std::string::npos) << text;
  const std::string lines = scratch_ / "lines", signature = scratch_ / "signature";
  // The signed text runs up to the signature line and includes the line end before it. Leaving
  // that byte out would make the check below fail.
  WriteTextFile(lines, text.substr(0, signatureLine));
  // "signature: " is 11 characters long, and the 128 hex digits after it are the 64 bytes of an
  // Ed25519 signature, which xxd turns back into binary for openssl.
  ASSERT_EQ(
      RunCommand("printf %s '" + text.substr(signatureLine + 11, 128) + "' | xxd -r -p > '" + signature + "'").exitCode,
      0);
  // -rawin hands openssl the text itself, as Ed25519 signs the message and not a digest made
  // beforehand.
  const std::string verify = "openssl pkeyutl -verify -pubin -inkey '" + publicPem + "' -rawin -in '" + lines +
                             "' -sigfile '" + signature + "'";
  EXPECT_EQ(RunCommand(verify).exitCode, 0);
  // One byte more must break the signature; this also shows that the command above is able to
  // fail.
  WriteTextFile(lines, ReadTextFile(lines) + "x");
  EXPECT_NE(RunCommand(verify).exitCode, 0);

  const auto publicKey = downloader::ParsePublisherKey(hex);
  ASSERT_TRUE(publicKey);
  // The version asked for is 3.2 while the statement says 3.2.1045, and the verifier must accept
  // that. The file name is given without its folder.
  const auto verdict = downloader::VerifyPackageStatement(*publicKey, text, {STUB_PRO_PRODUCT_CODE, "pkg.bin", "3.2"},
                                                          std::time(nullptr));
  ASSERT_TRUE(std::holds_alternative<downloader::PackageStatement>(verdict)) << text;
  const auto& fields = std::get<downloader::PackageStatement>(verdict);
  EXPECT_EQ(fields.version, "3.2.1045");
  // An expiry given as a date alone means the start of that day in UTC, not its end.
  EXPECT_EQ(downloader::FormatUtcTime(fields.expires), "2099-06-30T00:00:00Z");
  // With -r, openssl prints the digest first and the file name after it, so the first 64
  // characters are the SHA-256 in hex.
  auto opensslSha256 = [](const std::string& path) {
    return RunCommand("openssl dgst -sha256 -r '" + path + "'").output.substr(0, 64);
  };
  EXPECT_EQ(downloader::FormatHex(fields.metaSha256), opensslSha256(meta));
  EXPECT_EQ(downloader::FormatHex(fields.packageSha256), opensslSha256(package));

  // A second keygen never replaces the key that signed what is published.
  const std::string before = ReadTextFile(key);
  const Result again = RunCommand(Stubtool("keygen '" + key + "'"));
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_NE(again.output.find("File exists"), std::string::npos) << again.output;
  EXPECT_EQ(ReadTextFile(key), before);
}

// What sign refuses to sign, each leaving the published statement as it was.
TEST_F(StubtoolTest, SignRefusesWhatNoInstallerWouldTake) {
  const std::string key = scratch_ / "publisher.pem";
  ASSERT_EQ(RunCommand(Stubtool("keygen '" + key + "'")).exitCode, 0);
  const std::string package = scratch_ / "pkg.bin", meta = package + ".meta";
  WriteTextFile(package, testing_support::RandomBytes(3 * 1024 * 1024, 4));
  ASSERT_EQ(RunCommand(Stubtool("meta '" + package + "'")).exitCode, 0);
  // Serves as the valid half of several commands below. It is signed once here, so a later refusal
  // with the same arguments comes from what changed in between: the key or the package.
  const std::string good = "'" + meta + "' --version 3.2 --expires 2099-01-01T12:00:00Z";
  ASSERT_EQ(RunCommand(Stubtool("sign '" + key + "' " + good)).exitCode, 0);
  // Read before the first refusal and compared after the last one, so a single check covers them
  // all.
  const std::string published = ReadTextFile(meta + ".sig");
  struct Failure {
    std::string arguments;
    int exitCode;
    std::string message;
  };
  const std::string publicPem = scratch_ / "public.pem";
  ASSERT_EQ(RunCommand("openssl pkey -in '" + key + "' -pubout -out '" + publicPem + "'").exitCode, 0);
  // The first two cases are wrong command lines (2): options left out, and one given twice. The
  // others are well formed but refused for their content (1); 2099-02-30 has the right shape but
  // names no real day.
  const Failure failures[] = {
      {"'" + key + "' '" + meta + "'", 2, "usage: stubtool sign"},
      {"'" + key + "' '" + meta + "' --version 3.2 --version 3.3", 2, "usage: stubtool sign"},
      {"'" + key + "' '" + meta + "' --version 3.2b --expires 2099-01-01", 1, "is not dotted numbers"},
      {"'" + key + "' '" + meta + "' --version 3.2 --expires 2099-02-30", 1, "is not YYYY-MM-DD"},
      {"'" + key + "' '" + meta + "' --version 3.2 --expires 2020-01-01", 1, "that expiry has passed"},
      {"'" + publicPem + "' " + good, 1, "holds no Ed25519 private key"},
      {"'" + key + "' '" + package + "' --version 3.2 --expires 2099-01-01", 1, "is not named PACKAGE.meta"},
  };
  for (const Failure& f : failures) {
    const Result result = RunCommand(Stubtool("sign " + f.arguments));
    EXPECT_EQ(result.exitCode, f.exitCode) << f.arguments << ": " << result.output;
    EXPECT_NE(result.output.find(f.message), std::string::npos) << f.arguments << ": " << result.output;
  }
  // A package changed after its meta file was made: a block, or its length.
  std::string changed = ReadTextFile(package);
  // Flips one bit without changing the length. Counted from zero in blocks of 1 MiB, byte 2 MiB +
  // 9 lies in block 2, the number the message must give.
  changed[2 * 1024 * 1024 + 9] ^= 1;
  WriteTextFile(package, changed);
  Result stale = RunCommand(Stubtool("sign '" + key + "' " + good));
  EXPECT_EQ(stale.exitCode, 1);
  EXPECT_NE(stale.output.find("does not match its meta file from block 2 on"), std::string::npos) << stale.output;
  // The same flip again restores the byte, so the next case differs from the signed package in its
  // length alone.
  changed[2 * 1024 * 1024 + 9] ^= 1;
  // The package is now 3 MiB and one byte long: blocks 0 to 2 still match, and the added byte
  // starts block 3.
  WriteTextFile(package, changed + "x");
  stale = RunCommand(Stubtool("sign '" + key + "' " + good));
  EXPECT_EQ(stale.exitCode, 1);
  EXPECT_NE(stale.output.find("does not match its meta file from block 3 on"), std::string::npos) << stale.output;
  EXPECT_EQ(ReadTextFile(meta + ".sig"), published);
}

// README's guide, with a build that carries a publisher key: make the meta
// file, sign it, serve the three files and check them with fetch. The
// statement served for another file name is refused before that package is
// asked for.
TEST_F(StubtoolTest, TheGuidesStepsMakeAPackageThatAKeyedFetchTakesAndNoOtherFile) {
  const std::string served = scratch_ / "srv", folder = served + "/en";
  fs::create_directories(folder);
  const std::string package = folder + "/OstrelPro-64.zip";
  WriteTextFile(package, testing_support::RandomBytes(2 * 1024 * 1024 + 77, 5));
  ASSERT_EQ(RunCommand(Stubtool("meta '" + package + "'")).exitCode, 0);
  // Signs with the test key pair and not a fresh one, because the keyed build can only verify
  // statements from the key it carries.
  const Result sign = RunCommand(Stubtool("sign '" + std::string(STUB_TEST_PUBLISHER_PEM) + "' '" + package +
                                          ".meta' --version 3.2.1045 --expires 2099-06-30"));
  ASSERT_EQ(sign.exitCode, 0) << sign.output;
  // All three files are copied unchanged under the second name, so hashes and signature still hold
  // and the file name in the statement is the only thing that can be wrong.
  for (const char* suffix : {"", ".meta", ".meta.sig"})
    fs::copy_file(package + suffix, folder + "/OstrelPro-32.zip" + suffix);
  testing_support::StubServerOptions options;
  options.root = served;
  testing_support::StubServerProcess server(options);

  // A separate build of the tool, so the fixture's Stubtool() cannot be used here.
  const std::string keyedFetch = std::string(STUBTOOL_KEYED_PATH) + " fetch ";
  const Result fetch = RunCommand(keyedFetch + server.Url("/en/OstrelPro-64.zip") + " '" + scratch_ / "check.zip'");
  EXPECT_EQ(fetch.exitCode, 0) << fetch.output;
  EXPECT_NE(fetch.output.find("The package statement verifies: OstrelPro-64.zip version 3.2.1045 of " +
                              std::string(STUB_PRO_PRODUCT_CODE) + "."),
            std::string::npos)
      << fetch.output;
  // Compared inside EXPECT_TRUE, so a mismatch does not print two packages of over 2 MiB each.
  EXPECT_TRUE(ReadTextFile(scratch_ / "check.zip") == ReadTextFile(package));

  const Result other = RunCommand(keyedFetch + server.Url("/en/OstrelPro-32.zip") + " '" + scratch_ / "other.zip'");
  EXPECT_EQ(other.exitCode, 1);
  EXPECT_NE(other.output.find("The package statement is for another file than OstrelPro-32.zip: the package is "
                              "refused."),
            std::string::npos)
      << other.output;
  EXPECT_NE(other.output.find("0x800B010F"), std::string::npos);
  EXPECT_FALSE(fs::exists(scratch_ / "other.zip"));
  std::vector<std::string> asked;
  for (const auto& request : server.ServedRequests()) asked.push_back(request.target);
  const std::vector<std::string> expected = {"/en/OstrelPro-64.zip.meta", "/en/OstrelPro-64.zip.meta.sig",
                                             "/en/OstrelPro-64.zip", "/en/OstrelPro-32.zip.meta",
                                             "/en/OstrelPro-32.zip.meta.sig"};
  // Comparing the whole list checks the order as well: meta file, statement, then package. For the
  // second name it ends at the statement, and a repeated or extra request would fail too.
  EXPECT_EQ(asked, expected);
}

}  // namespace
