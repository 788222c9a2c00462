// The page set of a running program. This test program carries the real
// page set, appended by the build as it is to build/stub, so UiPackage reads
// it from /proc/self/exe here too; a program without one is the e2e tests'.
#include "app/ui_package.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/scratch_folder.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using testing_support::ReadTextFile;
using testing_support::ScopedEnv;
using testing_support::ScratchFolder;
using testing_support::WriteTextFile;
using Codes = std::vector<std::string>;

TEST(ParseLanguageList, ScansTheQuotedStringsAfterTheKeyUpToTheFirstBracket) {
  const std::pair<std::string, Codes> cases[] = {
      {R"(var installParams = {"LANG":["en","jp","de"],"CHNL":"web"};)", {"en", "jp", "de"}},
      {R"({"LANG" : [ "de" ]})", {"de"}},
      {R"({"LANG":[]})", {}},
      {R"({"LANG":"en","CHNL":"web","X":["y"]})", {"en", "CHNL", "web", "X", "y"}},
      {R"({"LANG":"en","CHNL":"web")", {"en", "CHNL", "web"}},   // to the end of the text
      {"\xEF\xBB\xBF{\"LANG\":[\"en\",\"de\"]}", {"en", "de"}},  // a byte-order mark stays harmless
      {R"({"CHNL":"web"})", {}},
      {R"({"lang":["en"]})", {}},                   // the key's case matters
      {R"({"LANG":["e\"n","de"]})", {"e\\", ","}},  // no escapes: the backslash is text
      {R"({"LANG":["a]b","c"]})", {}},              // "]" ends the scan even inside a string
      {R"({"LANG":["x"]} {"LANG":["y"]})", {"x"}},  // the first key counts
      {"{\"LANG\"\xC3\xA9[\"en\"]}", {"en"}},       // the character after the key may be wide
      {"{\"LANG\"", {}},
      {"{\"LANG\":[\"en\"] \xFF", {}},  // not UTF-8 anywhere: nothing
  };
  for (const auto& [text, codes] : cases) EXPECT_EQ(ParseLanguageList(text), codes) << text;
}

class UiPackageTest : public ::testing::Test {
 protected:
  ScratchFolder scratch_;
  ScopedEnv tmpdir_{"TMPDIR", scratch_.path().c_str()};
  const std::string keptLog_ = scratch_ / "kept.log";
};

TEST_F(UiPackageTest, UnpacksTheProgramsPageSetIntoAPrivateFolderAndRemovesItAtTheEnd) {
  std::string folder;
  {
    ScopedEnv keep("STUB_KEEP_LOG", keptLog_.c_str());
    logging::FileLogger log;
    {
      UiPackage package(log);
      ASSERT_TRUE(package.unpacked());
      folder = package.folder();
      EXPECT_EQ(folder.back(), '/');
      EXPECT_EQ(fs::path(folder).parent_path().parent_path(), fs::path(scratch_.path()));
      EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
      for (const char* page :
           {"Load.html", "Download.html", "js/installparams.js", "css/Style.css", "images/progress_value.png"}) {
        EXPECT_TRUE(fs::is_regular_file(folder + page)) << page;
      }
      EXPECT_EQ(package.ReadLanguageList(), (Codes{"en", "jp", "de"}));
      WriteTextFile(folder + "js/installparams.js", R"(var installParams = {"LANG" : [ "de" ]};)");
      EXPECT_EQ(package.ReadLanguageList(), (Codes{"de"}));
      fs::remove(folder + "js/installparams.js");
      EXPECT_EQ(package.ReadLanguageList(), Codes{});
    }
    EXPECT_FALSE(fs::exists(folder));
  }
  const std::string log = ReadTextFile(keptLog_);
  EXPECT_NE(log.find("DEBUG] Load Resource from pe.\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("DEBUG] Load Resource from pe finished.\r\n"), std::string::npos);
  EXPECT_NE(log.find("DEBUG] load resource success, temporary folder path : " + folder + "\r\n"), std::string::npos);
  EXPECT_EQ(log.find("ERROR]"), std::string::npos);
}

TEST_F(UiPackageTest, WithoutATemporaryFolderThereIsNothingToUnpackOrDelete) {
  {
    ScopedEnv keep("STUB_KEEP_LOG", keptLog_.c_str());
    logging::FileLogger log;
    ScopedEnv missing("TMPDIR", (scratch_ / "missing").c_str());
    UiPackage package(log);
    EXPECT_FALSE(package.unpacked());
    EXPECT_EQ(package.folder(), "");
    EXPECT_EQ(package.ReadLanguageList(), Codes{});
  }
  const std::string log = ReadTextFile(keptLog_);
  EXPECT_NE(log.find("ERROR] create temporary folder failed!\r\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("Load Resource"), std::string::npos);
}

TEST_F(UiPackageTest, AFolderThatCannotBeDeletedIsLogged) {
  chmod(scratch_.path().c_str(), 0777);
  // As an unprivileged account, for which a read-only folder keeps its files.
  const int failures = testing_support::RunUnprivileged([&] {
    int failed = 0;
    {
      ScopedEnv keep("STUB_KEEP_LOG", keptLog_.c_str());
      logging::FileLogger log;
      UiPackage package(log);
      failed += !package.unpacked();
      failed += chmod((package.folder() + "js").c_str(), 0500) != 0;
    }
    failed += ReadTextFile(keptLog_).find("ERROR] Delete Temp folder failed!\r\n") == std::string::npos;
    return failed;
  });
  EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace app
