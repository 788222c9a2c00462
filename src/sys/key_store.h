// The machine-wide store of keys and string values that stands in for the
// registry's HKEY_LOCAL_MACHINE: the product's setup records what it
// installed there, and what the installer should start once it is done.
//
// Layout under the root folder: one folder per key, one file per value whose
// content is the value's text (UTF-8, no terminator); names are mapped as
// sys/key_names.h says. Folders are made 0755 and files 0644 whatever the
// umask, so every account reads the store and only the owner (root, for the
// machine's store) changes it. A value is written whole beside its file,
// synced and renamed over it, so a reader sees the old text or the new,
// never a part. Deleting a key first renames it out of sight, so no reader
// sees half of a deleted key.
//
// A key may not hold a value and a subkey of the same name (they would be a
// file and a folder of one name); the store refuses the second. The root
// folder is made when the first value is set; its parent must exist.
//
// Errors are errnos, each standing for one of the Win32 codes that the
// registry functions return, which KeyStoreWin32Error gives: ENOENT (2) for a
// missing key or value, EACCES (5) without the rights, EINVAL (87) for a name
// the store cannot take (and for the root, which is no key), EEXIST (183) for
// a value and a subkey that would share a name, EOVERFLOW (234,
// ERROR_MORE_DATA) for a value longer than the reader takes; any other is the
// errno of the failed call.
//
// Any thread; the store keeps no state but its root.
#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "com/win32_error.h"
#include "sys/result.h"

namespace sys {

// The machine's store: $STUB_KEY_STORE_DIR when it is an absolute path and
// the process runs with its own rights, else the build's folder. Tests and
// demos redirect whole programs with it; it cannot lend anyone rights, since
// a redirected store is read, and changed, with the caller's own.
std::string MachineKeyStoreRoot();

class KeyStore {
 public:
  static constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();

  explicit KeyStore(std::string root);

  const std::string& root() const { return root_; }

  // Creates the key and its parents as needed.
  Result<void> SetValue(std::string_view keyPath, std::string_view name, std::string_view text) const;
  // The value's text; EOVERFLOW when it holds more than `maxBytes` bytes.
  Result<std::string> GetValue(std::string_view keyPath, std::string_view name,
                               std::size_t maxBytes = kNoLimit) const;
  // The key's value names in ordinal order of their UTF-16 forms (the order
  // of the program's other name lists); subkeys are not listed.
  Result<std::vector<std::string>> ListValues(std::string_view keyPath) const;
  // The key with its values and all its subkeys.
  Result<void> DeleteKey(std::string_view keyPath) const;

 private:
  std::string root_;
};

// The registry's Win32 code for an errno the store returns (0 for none).
com::DWORD KeyStoreWin32Error(int error);
template <typename T>
com::DWORD KeyStoreWin32Error(const Result<T>& result) {
  return KeyStoreWin32Error(result.error());
}

// A short English description of an errno the store returns, for messages.
std::string KeyStoreErrorText(int error);

}  // namespace sys
