#include "zip/find_file_in_tree.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/scratch_folder.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ScratchFolder;
using testing_support::WriteTextFile;

class FindFileInTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ + "/a/deep");
    fs::create_directories(root_ + "/b");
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
  EXPECT_TRUE(zip::FindFileInTree(root_ + "/", "only.txt", found));
  EXPECT_EQ(found, root_ + "//a/deep");  // the separator is added even after one

  // One name at three depths of one branch: the shallowest folder holds it
  // before any of its subfolders is looked at.
  const std::string layers = scratch_ / "layers";
  fs::create_directories(layers + "/d/e");
  for (const char* folder : {"", "/d", "/d/e"}) WriteTextFile(layers + folder + "/layered.txt", "");
  EXPECT_TRUE(zip::FindFileInTree(layers, "layered.txt", found));
  EXPECT_EQ(found, layers);
  EXPECT_TRUE(zip::FindFileInTree(layers + "/d", "layered.txt", found));
  EXPECT_EQ(found, layers + "/d");

  // Depth first in the listing's order: the subfolder listed first is
  // searched to the bottom, where the name lies deep, before the one listed
  // second, which holds it right away. The order is the file system's, so
  // the fixture learns it and puts the deep copy under the first.
  const std::string fork = scratch_ / "fork";
  fs::create_directories(fork + "/x");
  fs::create_directories(fork + "/y");
  std::vector<std::string> listed;
  for (const auto& entry : fs::directory_iterator(fork)) listed.push_back(entry.path().filename());
  ASSERT_EQ(listed.size(), 2u);
  const std::string first = fork + "/" + listed[0], second = fork + "/" + listed[1];
  fs::create_directories(first + "/deep/deeper");
  WriteTextFile(first + "/deep/deeper/setup.exe", "");
  WriteTextFile(second + "/setup.exe", "");
  EXPECT_TRUE(zip::FindFileInTree(fork, "setup.exe", found));
  EXPECT_EQ(found, first + "/deep/deeper");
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
