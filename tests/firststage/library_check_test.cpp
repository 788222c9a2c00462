#include "firststage/library_check.h"

#include <gtest/gtest.h>

#include "support/scratch_folder.h"

namespace firststage {
namespace {

// Whether this process has a file whose name holds `part` mapped.
bool Mapped(const std::string& part) {
  return testing_support::ReadTextFile("/proc/self/maps").find(part) != std::string::npos;
}

TEST(FindMissingLibraries, AMissingLibraryComesBackWithTheLoadersWords) {
  const auto missing = FindMissingLibraries({"libc.so.6", "libstub-no-such-library.so.7", "libz.so.1"});
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_EQ(missing[0].soname, "libstub-no-such-library.so.7");
  EXPECT_NE(missing[0].reason.find("libstub-no-such-library.so.7: cannot open shared object file"), std::string::npos)
      << missing[0].reason;
}

// GTK is on the build machine: it loads, in the child, never here.
TEST(FindMissingLibraries, ALibraryThatLoadsIsTriedInAChildOnly) {
  ASSERT_FALSE(Mapped("libgtk-3.so")) << "the test program itself links GTK";
  EXPECT_TRUE(FindMissingLibraries({"libgtk-3.so.0", "libwebkit2gtk-4.1.so.0"}).empty());
  EXPECT_FALSE(Mapped("libgtk-3.so"));
  EXPECT_FALSE(Mapped("libwebkit2gtk"));
}

// A library whose own constructor kills the process that loads it: the
// check says so instead of ending with it.
TEST(FindMissingLibraries, ALibraryThatKillsItsLoaderIsMissingWithTheSignal) {
  const auto missing = FindMissingLibraries({STUB_ABORTING_LIBRARY});
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_EQ(missing[0].reason, "loading it ended the check's process (signal 6)");
}

}  // namespace
}  // namespace firststage
