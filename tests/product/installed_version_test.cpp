/*
 * Runs the installed version lookup against a key store kept as files in a scratch folder. One
 * store serves the whole first test and its steps build on each other: nothing recorded, then a
 * version, then lengths around the limit, then strings that are no product codes. The last test
 * holds the codes of both editions to the same form and checks that they differ.
 */
#include "product/installed_version.h"

#include <gtest/gtest.h>

#include "support/scratch_folder.h"

namespace product {
namespace {

constexpr char kCode[] = "{0146233C-7BB8-4549-937C-B8A0D5AD1D28}";

TEST(QueryInstalledVersion, ReadsWhatTheSetupRecordedUnderTheProductCode) {
  testing_support::ScratchFolder scratch;
  const sys::KeyStore store(scratch / "keys");
  EXPECT_EQ(QueryInstalledVersion(store, kCode), "");

  ASSERT_EQ(sys::KeyStoreWin32Error(store.SetValue(std::string("Software\\Installed\\") + kCode, "VersionString", "3.2.1045")),
            com::ERROR_SUCCESS);
  EXPECT_EQ(testing_support::ReadTextFile(scratch / "keys/Software/Installed/" + kCode + "/VersionString"), "3.2.1045");
  EXPECT_EQ(QueryInstalledVersion(store, kCode), "3.2.1045");

  struct Case {
    const char* what;
    std::string version;
    std::string expected;
  };
  // The limit counts UTF-16 units: 128 + 1 + 127 makes 256, though the two-byte character brings
  // the string to 257 bytes. A version over the limit reads as empty, not cut short.
  for (const Case& c :
       {Case{"255 characters fit the buffer", std::string(255, '9'), std::string(255, '9')},
        Case{"256 do not", std::string(256, '9'), ""},
        Case{"nor 256 in UTF-16 from more bytes", std::string(128, 'v') + "\xC3\xA9" + std::string(127, 'v'), ""},
        Case{"empty", "", ""}}) {
    ASSERT_EQ(sys::KeyStoreWin32Error(store.SetValue(std::string("Software\\Installed\\") + kCode, "VersionString", c.version)),
              com::ERROR_SUCCESS);
    EXPECT_EQ(QueryInstalledVersion(store, kCode), c.expected) << c.what;
  }

  // Not product codes: none may reach another key.
  ASSERT_EQ(sys::KeyStoreWin32Error(store.SetValue("Software\\Installed\\Other", "VersionString", "9")), com::ERROR_SUCCESS);
  // Other now holds 9, so a lookup that pasted "Other" into the key path unchecked would answer 9.
  for (const char* code :
       {"", "Other", "{0146233c-7bb8-4549-937c-b8a0d5ad1d28}", "0146233C-7BB8-4549-937C-B8A0D5AD1D28",
        "{0146233C-7BB8-4549-937C-B8A0D5AD1D28}\\..", "\\Other"}) {
    EXPECT_EQ(QueryInstalledVersion(store, code), "") << code;
  }
}

TEST(EditionProductCode, BothEditionsHaveDistinctCodesOfTheProductCodeForm) {
  EXPECT_TRUE(IsProductCode(EditionProductCode(true))) << EditionProductCode(true);
  EXPECT_TRUE(IsProductCode(EditionProductCode(false))) << EditionProductCode(false);
  EXPECT_NE(EditionProductCode(true), EditionProductCode(false));
}

}  // namespace
}  // namespace product
