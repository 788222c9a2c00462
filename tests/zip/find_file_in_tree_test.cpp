#include "zip/find_file_in_tree.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/scratch_folder.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ScratchFolder;
using testing_support::WriteTextFile;

class FindFileInTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ + "/a/deep/deeper");
    fs::create_directories(root_ + "/b");
    WriteTextFile(root_ + "/a/deep/deeper/setup.exe", "");
    WriteTextFile(root_ + "/b/setup.exe", "");
    WriteTextFile(root_ + "/top.txt", "");
    WriteTextFile(root_ + "/a/deep/only.txt", "");
    fs::create_directories(scratch_ / "elsewhere");
    WriteTextFile(scratch_ / "elsewhere/linked.txt", "");
    fs::create_directory_symlink(scratch_ / "elsewhere", root_ + "/link");
  }

  ScratchFolder scratch_;
  const std::string root_ = scratch_ / "root";
};

TEST_F(FindFileInTreeTest, TheFolderComesBeforeItsSubfoldersAndTheSearchGoesDepthFirst) {
  std::string found;
  EXPECT_TRUE(zip::FindFileInTree(root_, "top.txt", found));
  EXPECT_EQ(found, root_);
  EXPECT_TRUE(zip::FindFileInTree(root_, "only.txt", found));
  EXPECT_EQ(found, root_ + "/a/deep");
  // "b/setup.exe" is shallower, but which subfolder goes first is the
  // listing's order, and each is searched to the bottom before the next.
  EXPECT_TRUE(zip::FindFileInTree(root_, "setup.exe", found));
  EXPECT_TRUE(found == root_ + "/a/deep/deeper" || found == root_ + "/b") << found;
  EXPECT_TRUE(zip::FindFileInTree(root_ + "/", "only.txt", found));
  EXPECT_EQ(found, root_ + "//a/deep");  // the separator is added even after one
}

TEST_F(FindFileInTreeTest, MissingNamesFoldersAndLinkedTreesFindNothing) {
  std::string found = "untouched";
  EXPECT_FALSE(zip::FindFileInTree(root_, "absent.txt", found));
  EXPECT_FALSE(zip::FindFileInTree(root_, "linked.txt", found));
  EXPECT_FALSE(zip::FindFileInTree(scratch_ / "missing", "top.txt", found));
  EXPECT_FALSE(zip::FindFileInTree(root_ + "/top.txt", "top.txt", found));
  EXPECT_EQ(found, "untouched");
}

}  // namespace
