/*
 * Exercises a registry-like KeyStore that keeps each key as a folder and each value as a file
 * below a scratch root. Calls mostly go through RegistryCalls, which turns the store's results
 * into Win32 codes, and the tests then look at the folder itself to see which files, modes and
 * names came of them. They cover replacing a value while it is read, listing, deleting, the
 * encoding of awkward names, clashes between values and subkeys, and access by a second account.
 * The last test checks how the environment chooses the machine's root folder.
 */
#include "sys/key_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "support/scratch_folder.h"
#include "sys/key_names.h"

namespace sys {
namespace {

namespace fs = std::filesystem;
using com::DWORD;
using testing_support::ReadTextFile;
using testing_support::ScratchFolder;
using testing_support::WriteTextFile;
using Names = std::vector<std::string>;

// Holds two separators in a row after `Software`, so each test that uses it also checks that the
// empty component between them is dropped.
constexpr char kLaunchKey[] = "Software\\\\Maker\\Installer\\{5B1C0E7A-0D7F-4C8E-9A61-3E2F1B7C9D40}\\LaunchOnExit";

// Uses lstat, so a link would show its own mode and not its target's. The mask drops the file type
// but keeps the set-ID and sticky bits. If lstat fails, the zeroed struct makes the result 0.
mode_t ModeOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

// Every path below `root`, relative to it, so that a test sees everything
// the store made.
Names Tree(const std::string& root) {
  Names paths;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    paths.push_back(fs::relative(entry.path(), root).string());
  }
  // Directory iteration has no set order. Sorting by bytes puts a folder before what it holds, and
  // `kept` before `{OTHER}`, which is the order the expected lists are written in.
  std::sort(paths.begin(), paths.end());
  return paths;
}

// The store as a caller of the registry sees it: each call's Win32 code, and
// a read's text in the caller's variable only when the read succeeds. Every
// check below states the code that such a caller gets.
class RegistryCalls {
 public:
  explicit RegistryCalls(const KeyStore& store) : store_(store) {}

  DWORD SetValue(std::string_view keyPath, std::string_view name, std::string_view text) const {
    return KeyStoreWin32Error(store_.SetValue(keyPath, name, text));
  }
  DWORD GetValue(std::string_view keyPath, std::string_view name, std::string& text,
                 std::size_t maxBytes = KeyStore::kNoLimit) const {
    Result<std::string> value = store_.GetValue(keyPath, name, maxBytes);
    // Only the text is moved out; `value` is still asked for its code below, so the move must
    // leave its success state as it was. On failure the caller's `text` stays untouched.
    if (value.ok()) text = std::move(value).value();
    return KeyStoreWin32Error(value);
  }
  DWORD ListValues(std::string_view keyPath, Names& names) const {
    Result<Names> listed = store_.ListValues(keyPath);
    if (listed.ok()) names = std::move(listed).value();
    return KeyStoreWin32Error(listed);
  }
  DWORD DeleteKey(std::string_view keyPath) const { return KeyStoreWin32Error(store_.DeleteKey(keyPath)); }

 private:
  // Only a reference, so the store must outlive this object.
  const KeyStore& store_;
};

class KeyStoreTest : public ::testing::Test {
 protected:
  ScratchFolder scratch_;
  // Members are built in the order they are declared, and each of these takes the one above it, so
  // the order must stay.
  const std::string root_ = scratch_ / "keys";
  const KeyStore keys_{root_};
  const RegistryCalls store_{keys_};
};

TEST_F(KeyStoreTest, KeysAreFoldersAndValuesFilesReadableByEveryAccount) {
  // A umask that would hide the machine's store from other accounts.
  const mode_t oldMask = umask(077);
  ASSERT_EQ(store_.SetValue(kLaunchKey, "regApp1", "/opt/maker/bin/app --first"), com::ERROR_SUCCESS);
  // The umask belongs to the whole process, so it is put back before anything else makes files.
  umask(oldMask);

  const std::string folder = root_ + "/Software/Maker/Installer/{5B1C0E7A-0D7F-4C8E-9A61-3E2F1B7C9D40}/LaunchOnExit";
  EXPECT_EQ(ReadTextFile(folder + "/regApp1"), "/opt/maker/bin/app --first");
  EXPECT_EQ(ModeOf(folder + "/regApp1"), 0644u);
  // Walks up from LaunchOnExit to the store's root and checks that as well; the root's parent has
  // a shorter path, which ends the loop.
  for (std::string path = folder; path.size() >= root_.size(); path = fs::path(path).parent_path().string()) {
    EXPECT_EQ(ModeOf(path), 0755u) << path;
  }

  // Doubled, leading and trailing separators name the same key.
  for (const char* spelling :
       {"Software\\Maker\\Installer\\{5B1C0E7A-0D7F-4C8E-9A61-3E2F1B7C9D40}\\LaunchOnExit",
        "\\Software\\\\Maker\\Installer\\{5B1C0E7A-0D7F-4C8E-9A61-3E2F1B7C9D40}\\LaunchOnExit\\"}) {
    std::string text;
    EXPECT_EQ(store_.GetValue(spelling, "regApp1", text), com::ERROR_SUCCESS) << spelling;
    EXPECT_EQ(text, "/opt/maker/bin/app --first");
  }
  // Names are exact: the registry would ignore case here.
  std::string text;
  EXPECT_EQ(store_.GetValue("software\\maker\\installer", "regApp1", text), com::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(store_.GetValue(kLaunchKey, "regapp1", text), com::ERROR_FILE_NOT_FOUND);
}

TEST_F(KeyStoreTest, AReplacedValueIsNeverSeenHalfWritten) {
  // The two texts differ in both length and letter, so a cut-off text or a mix of them equals
  // neither.
  const std::string a(200000, 'a'), b(300000, 'b');
  ASSERT_EQ(store_.SetValue("Software\\Maker", "Big", a), com::ERROR_SUCCESS);
  std::atomic<bool> done{false};
  std::atomic<int> torn{0}, reads{0};
  std::thread reader([&] {
    while (!done) {
      std::string text;
      // A read that fails counts as torn too: the value exists throughout, so a moment without it
      // would be as wrong as half a text.
      if (store_.GetValue("Software\\Maker", "Big", text) != com::ERROR_SUCCESS || (text != a && text != b)) ++torn;
      ++reads;
    }
  });
  // Starts with `b` at i = 0 and ends with `a` at i = 99, so `a` is the old text that the held
  // descriptor reads further down.
  for (int i = 0; i < 100; ++i) ASSERT_EQ(store_.SetValue("Software\\Maker", "Big", i % 2 ? a : b), com::ERROR_SUCCESS);
  done = true;
  reader.join();
  EXPECT_EQ(torn, 0) << "of " << reads << " reads";
  // No temporary file is left beside the value.
  EXPECT_EQ(Tree(root_), (Names{"Software", "Software/Maker", "Software/Maker/Big"}));

  const std::string value = root_ + "/Software/Maker/Big";
  const int held = open(value.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(store_.SetValue("Software\\Maker", "Big", "short"), com::ERROR_SUCCESS);
  // A reader that opened the old text keeps all of it.
  char first[4] = {};
  // `a` has 200000 bytes, so offset 199997 leaves exactly its last three. Had the store rewritten
  // the file in place, it would now be 5 bytes long and this would read nothing.
  EXPECT_EQ(pread(held, first, 3, 199997), 3);
  EXPECT_STREQ(first, "aaa");
  close(held);
  std::string text;
  EXPECT_EQ(store_.GetValue("Software\\Maker", "Big", text), com::ERROR_SUCCESS);
  EXPECT_EQ(text, "short");
  // `short` has 5 bytes, one more than the limit allows: the read fails as a whole and does not
  // hand over a shortened text.
  EXPECT_EQ(store_.GetValue("Software\\Maker", "Big", text, 4), com::ERROR_MORE_DATA);
  EXPECT_EQ(text, "short");
}

// Name order is byte order: capitals, `_`, small letters, then the UTF-8 name whose first byte is
// 0xC3. So `regApp10` comes before `regApp2`, as `1` sorts before `2`.
TEST_F(KeyStoreTest, ValuesAreListedInNameOrderWithoutSubkeysOrStrayFiles) {
  for (const char* name : {"regApp2", "b", "regApp10", "A", "\xC3\xA9", "regApp1", "_", "Z"}) {
    ASSERT_EQ(store_.SetValue("Software\\Maker", name, name), com::ERROR_SUCCESS) << name;
  }
  ASSERT_EQ(store_.SetValue("Software\\Maker\\Sub", "inner", "x"), com::ERROR_SUCCESS);
  // What no writer of the store makes: a temporary file, a name with an
  // escape the store never writes, a link.
  WriteTextFile(root_ + "/Software/Maker/.~value-1-2-3", "partial");
  WriteTextFile(root_ + "/Software/Maker/bad%zz", "x");
  // Would decode to `A`, which the store writes plainly as `A`; if this file were listed, the name
  // would appear twice.
  WriteTextFile(root_ + "/Software/Maker/%41", "x");
  // Following the link would let a read leave the store's folder, so it is neither listed nor
  // readable as a value.
  fs::create_symlink("/etc/passwd", root_ + "/Software/Maker/link");

  Names names;
  ASSERT_EQ(store_.ListValues("Software\\Maker", names), com::ERROR_SUCCESS);
  EXPECT_EQ(names, (Names{"A", "Z", "_", "b", "regApp1", "regApp10", "regApp2", "\xC3\xA9"}));
  std::string text;
  EXPECT_EQ(store_.GetValue("Software\\Maker", "link", text), com::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(store_.GetValue("Software\\Maker", "Sub", text), com::ERROR_FILE_NOT_FOUND);

  Names untouched{"kept"};
  EXPECT_EQ(store_.ListValues("Software\\Nobody", untouched), com::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(untouched, Names{"kept"});
  // The last component names a value's file and not a folder, so there is no such key.
  EXPECT_EQ(store_.ListValues("Software\\Maker\\regApp1", untouched), com::ERROR_FILE_NOT_FOUND);
}

TEST_F(KeyStoreTest, DeletingAKeyTakesItsSubkeysAndNothingElse) {
  ASSERT_EQ(store_.SetValue(kLaunchKey, "regApp1", "a"), com::ERROR_SUCCESS);
  ASSERT_EQ(store_.SetValue(std::string(kLaunchKey) + "\\Deeper\\Still", "v", "b"), com::ERROR_SUCCESS);
  ASSERT_EQ(store_.SetValue("Software\\Maker\\Installer", "kept", "c"), com::ERROR_SUCCESS);
  ASSERT_EQ(store_.SetValue("Software\\Maker\\Installer\\{OTHER}", "kept", "d"), com::ERROR_SUCCESS);

  EXPECT_EQ(store_.DeleteKey("Software\\Maker\\Installer\\{5B1C0E7A-0D7F-4C8E-9A61-3E2F1B7C9D40}"), com::ERROR_SUCCESS);
  EXPECT_EQ(Tree(root_),
            (Names{"Software", "Software/Maker", "Software/Maker/Installer", "Software/Maker/Installer/kept",
                   "Software/Maker/Installer/{OTHER}", "Software/Maker/Installer/{OTHER}/kept"}));
  std::string text;
  EXPECT_EQ(store_.GetValue(kLaunchKey, "regApp1", text), com::ERROR_FILE_NOT_FOUND);

  // The codes are 2 for ERROR_FILE_NOT_FOUND and 87 for ERROR_INVALID_PARAMETER. The first case
  // repeats the deletion made above, which now finds nothing. A path of separators alone has no
  // components, so it means the root, just like the empty path.
  struct Case {
    const char* key;
    DWORD expected;
  };
  for (const Case& c : {Case{"Software\\Maker\\Installer\\{5B1C0E7A-0D7F-4C8E-9A61-3E2F1B7C9D40}", 2},
                        Case{"Software\\Missing\\Key", 2},
                        // A value is not a key: its file stays.
                        Case{"Software\\Maker\\Installer\\kept", 2},
                        // The root is no key.
                        Case{"", 87}, Case{"\\\\", 87}}) {
    EXPECT_EQ(store_.DeleteKey(c.key), c.expected) << c.key;
  }
  EXPECT_EQ(store_.GetValue("Software\\Maker\\Installer", "kept", text), com::ERROR_SUCCESS);
  // ListValues takes a non-const reference, which a plain temporary cannot bind to; the
  // dereferenced pointer gives an lvalue that lives until the statement ends.
  EXPECT_EQ(store_.ListValues("", *std::make_unique<Names>()), com::ERROR_INVALID_PARAMETER);
}

// In a file name a leading dot, `/`, `%`, control bytes and 0x7F become `%` and two hex digits;
// other dots stay. Escaping `%` itself keeps names apart: `.` becomes `%2E`, while a value really
// named `%2E` becomes `%252E`. The name with a NUL is built with its length of 10, since it would
// otherwise end at the NUL.
TEST_F(KeyStoreTest, NoNameClimbsOutOfTheRoot) {
  struct Case {
    std::string name;
    std::string fileName;
  };
  const std::vector<Case> cases = {
      {"..", "%2E."},
      {".", "%2E"},
      {".hidden", "%2Ehidden"},
      {"a.b..", "a.b.."},
      {"../../escape", "%2E.%2F..%2Fescape"},
      {"a/b", "a%2Fb"},
      {"/", "%2F"},
      {std::string("nul\0inside", 10), "nul%00inside"},
      {"line\nbreak\ttab\x7F", "line%0Abreak%09tab%7F"},
      {"100%", "100%25"},
      {"%2E", "%252E"},
      {"back\\slash", "back\\slash"},
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
      {std::string(85, '/'),
       [] {
         // Each `/` takes three bytes, so 85 of them fill the 255 bytes that a Linux file name may
         // have.
         std::string s;
         for (int i = 0; i < 85; ++i) s += "%2F";
         return s;
       }()},
  };
  // Where `../../escape` would land if it were used unescaped below `Key` or `Keys`: two steps up
  // from there is the scratch folder.
  const std::string outside = scratch_ / "escape";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fileName);
    EXPECT_EQ(EncodeKeyName(c.name).value_or("<refused>"), c.fileName);
    // As a value name, and as a key component (which never holds a "\\").
    ASSERT_EQ(store_.SetValue("Key", c.name, "value"), com::ERROR_SUCCESS);
    EXPECT_EQ(ReadTextFile(root_ + "/Key/" + c.fileName), "value");
    if (c.name.find('\\') == std::string::npos) {
      // Uses `Keys` and not `Key`, because the name already exists as a value's file under `Key`
      // and a subkey's folder could not stand beside it.
      ASSERT_EQ(store_.SetValue("Keys\\" + c.name + "\\Below", "v", "x"), com::ERROR_SUCCESS);
      EXPECT_TRUE(fs::is_regular_file(root_ + "/Keys/" + c.fileName + "/Below/v"));
    }
  }
  EXPECT_FALSE(fs::exists(outside));
  Names names;
  ASSERT_EQ(store_.ListValues("Key", names), com::ERROR_SUCCESS);
  // The right count, together with each name being found, shows that listing undoes the encoding
  // and that no two names share a file.
  ASSERT_EQ(names.size(), cases.size());
  for (const Case& c : cases) EXPECT_NE(std::find(names.begin(), names.end(), c.name), names.end()) << c.fileName;

  // Refused: nothing to name a file by, or a file name that is too long.
  for (const std::string& name : {std::string(), std::string(86, '/'), std::string(256, 'x')}) {
    // 86 slashes would need 258 bytes and the long name has 256, both over the limit of 255.
    EXPECT_EQ(EncodeKeyName(name).error(), name.empty() ? EINVAL : ENAMETOOLONG);
    EXPECT_EQ(store_.SetValue("Key", name, "v"), com::ERROR_INVALID_PARAMETER);
    // Within a key path an empty name only doubles the separator, so this sets a value in
    // `Key\Sub` and succeeds. As a value name it is refused.
    EXPECT_EQ(store_.SetValue("Key\\" + name + "\\Sub", "v", "v"),
              name.empty() ? com::ERROR_SUCCESS : com::ERROR_INVALID_PARAMETER);
  }
  EXPECT_EQ(store_.SetValue("", "v", "v"), com::ERROR_INVALID_PARAMETER);
}

// Both would need the same path, once as a file and once as a folder. Whichever came first stays,
// and the tree at the end shows that the refused calls left nothing behind.
TEST_F(KeyStoreTest, AValueAndASubkeyCannotShareAName) {
  ASSERT_EQ(store_.SetValue("Software\\Maker", "Both", "value"), com::ERROR_SUCCESS);
  EXPECT_EQ(store_.SetValue("Software\\Maker\\Both", "v", "x"), com::ERROR_ALREADY_EXISTS);
  ASSERT_EQ(store_.SetValue("Software\\Maker\\Sub", "v", "x"), com::ERROR_SUCCESS);
  EXPECT_EQ(store_.SetValue("Software\\Maker", "Sub", "value"), com::ERROR_ALREADY_EXISTS);
  std::string text;
  EXPECT_EQ(store_.GetValue("Software\\Maker", "Both", text), com::ERROR_SUCCESS);
  EXPECT_EQ(text, "value");
  EXPECT_EQ(Tree(root_),
            (Names{"Software", "Software/Maker", "Software/Maker/Both", "Software/Maker/Sub", "Software/Maker/Sub/v"}));
}

TEST_F(KeyStoreTest, OtherAccountsReadTheMachineStoreButNeverChangeIt) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as a second account";
  // The second account must be able to pass through the scratch folder; otherwise its reads would
  // fail there, before reaching the store's own modes.
  chmod(scratch_.path().c_str(), 0755);
  ASSERT_EQ(store_.SetValue("Software\\Installed\\{P}", "VersionString", "3.1.4"), com::ERROR_SUCCESS);

  // Each comparison that goes wrong adds one, so the callback hands back a single number and 0
  // means that all of them held.
  const int failures = testing_support::RunUnprivileged([&] {
    int failed = 0;
    std::string text;
    failed += store_.GetValue("Software\\Installed\\{P}", "VersionString", text) != com::ERROR_SUCCESS;
    failed += text != "3.1.4";
    Names names;
    failed += store_.ListValues("Software\\Installed\\{P}", names) != com::ERROR_SUCCESS;
    failed += names != Names{"VersionString"};
    failed += store_.SetValue("Software\\Installed\\{P}", "VersionString", "6.6.6") != com::ERROR_ACCESS_DENIED;
    failed += store_.SetValue("Software\\Installed\\{P}", "Other", "x") != com::ERROR_ACCESS_DENIED;
    failed += store_.SetValue("Software\\New", "v", "x") != com::ERROR_ACCESS_DENIED;
    failed += store_.DeleteKey("Software\\Installed\\{P}") != com::ERROR_ACCESS_DENIED;
    // Goes past the store to the file itself: the file's mode must refuse the write, not just the
    // store's code.
    failed += open((root_ + "/Software/Installed/{P}/VersionString").c_str(), O_WRONLY | O_CLOEXEC) >= 0;
    return failed;
  });
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(Tree(root_), (Names{"Software", "Software/Installed", "Software/Installed/{P}",
                                "Software/Installed/{P}/VersionString"}));
  EXPECT_EQ(ReadTextFile(root_ + "/Software/Installed/{P}/VersionString"), "3.1.4");
}

// In quotes, STUB_KEY_STORE_DIR is the environment variable; bare, it is a macro fixed when the
// test is built, and the default root. An unset variable or a relative path such as `keys` leaves
// that default in force. The inner blocks end each setting before the next one is made.
TEST(MachineKeyStoreRoot, AnAbsoluteFolderInTheEnvironmentRedirectsIt) {
  {
    testing_support::ScopedEnv unset("STUB_KEY_STORE_DIR", nullptr);
    EXPECT_EQ(MachineKeyStoreRoot(), STUB_KEY_STORE_DIR);
  }
  {
    testing_support::ScopedEnv relative("STUB_KEY_STORE_DIR", "keys");
    EXPECT_EQ(MachineKeyStoreRoot(), STUB_KEY_STORE_DIR);
  }
  testing_support::ScopedEnv redirected("STUB_KEY_STORE_DIR", "/srv/test-keys");
  EXPECT_EQ(MachineKeyStoreRoot(), "/srv/test-keys");
}

}  // namespace
}  // namespace sys
