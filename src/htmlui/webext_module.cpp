/*
 * The module is embedded as read-only data between two assembler labels, and is written out under
 * a temporary name that a rename then turns into the final one.
 */
#include "htmlui/webext_module.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "sys/file_io.h"

// The module's bytes, placed by the assembler from the built file.
__asm__(
    ".section .rodata.stub_webext_module,\"a\",@progbits\n"
    ".balign 16\n"
    ".hidden stub_webext_module_begin\n"
    "stub_webext_module_begin:\n"
    ".incbin \"" STUB_WEBEXT_MODULE_PATH
    "\"\n"
    ".hidden stub_webext_module_end\n"
    "stub_webext_module_end:\n"
    ".previous\n");
// Declared as arrays, so that the names stand for the labels' addresses; as pointers they would
// read the module's first bytes as an address.
extern "C" const char stub_webext_module_begin[];
extern "C" const char stub_webext_module_end[];

namespace htmlui {

std::string_view WebExtensionModuleBytes() {
  return {stub_webext_module_begin, static_cast<std::size_t>(stub_webext_module_end - stub_webext_module_begin)};
}

std::string WriteWebExtensionModule(const std::string& pageFolder) {
  const std::string folder = pageFolder + (pageFolder.ends_with('/') ? "" : "/") + ".stub-webext";
  // An existing name is accepted for now; the lstat below decides. It does not follow links, so a
  // link fails S_ISDIR.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return {};
  // Written beside and renamed, so that a web process of an earlier window
  // never maps a half-written file.
  const std::string target = folder + "/libstub_webext.so";
  const std::string partial = target + ".part";
  const std::string_view bytes = WebExtensionModuleBytes();
  ::unlink(partial.c_str());
  // Mode 0500 denies writing to later opens, though not to this descriptor. A leftover partial
  // file would have that mode too, hence the unlink before this.
  const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0500);
  if (fd < 0) return {};
  const bool complete = sys::WriteAll(fd, bytes.data(), bytes.size()).ok();
  const bool closed = ::close(fd) == 0;
  if (!complete || !closed || ::rename(partial.c_str(), target.c_str()) != 0) {
    ::unlink(partial.c_str());
    return {};
  }
  return folder;
}

}  // namespace htmlui
