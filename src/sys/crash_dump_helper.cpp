#include "sys/crash_dump_helper.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "sys/minidump_writer.h"
#include "sys/temp_folders.h"
#include "sys/unique_fd.h"

namespace sys {
namespace {

CrashDumpUploader& Uploader() {
  static CrashDumpUploader uploader;
  return uploader;
}

struct HelperRequest {
  CrashDescription crash;
  std::string folder;
};

// One field up to the next comma, as a whole number in `base`; the view
// moves past the comma.
template <typename T>
bool TakeNumber(std::string_view& text, int base, T& value) {
  const std::size_t comma = text.find(',');
  if (comma == std::string_view::npos || comma == 0) return false;
  const std::string field(text.substr(0, comma));
  text.remove_prefix(comma + 1);
  // strtoll would also take blanks and a sign in front.
  const char lead = field[0];
  if (!std::isxdigit(static_cast<unsigned char>(lead)) && !(lead == '-' && base == 10)) return false;
  char* end = nullptr;
  errno = 0;
  const long long parsed = base == 10 ? std::strtoll(field.c_str(), &end, 10)
                                      : static_cast<long long>(std::strtoull(field.c_str(), &end, 16));
  if (errno != 0 || *end != 0) return false;
  value = static_cast<T>(parsed);
  return static_cast<long long>(value) == parsed || base != 10;
}

std::optional<HelperRequest> ParseRequest(std::string_view text) {
  HelperRequest request;
  CrashDescription& c = request.crash;
  if (!TakeNumber(text, 10, c.pid) || !TakeNumber(text, 10, c.thread) || !TakeNumber(text, 10, c.signal) ||
      !TakeNumber(text, 10, c.code) || !TakeNumber(text, 16, c.address) || !TakeNumber(text, 16, c.context))
    return std::nullopt;
  if (c.pid <= 0 || c.thread <= 0 || c.signal <= 0) return std::nullopt;
  // The folder the crashed process made for its dump: absolute, as
  // CreateUniqueFolder gives it.
  if (text.size() < 2 || text.front() != '/' || text.back() != '/') return std::nullopt;
  request.folder = std::string(text);
  return request;
}

}  // namespace

void SetCrashDumpUploader(CrashDumpUploader uploader) { Uploader() = std::move(uploader); }

bool MaybeRunCrashDumpHelper(int argc, char** argv) {
  constexpr std::size_t kPrefixLength = sizeof kCrashDumpHelperArgument - 1;
  if (argc < 2 || std::strncmp(argv[1], kCrashDumpHelperArgument, kPrefixLength) != 0) return false;
  const std::optional<HelperRequest> request = ParseRequest(argv[1] + kPrefixLength);
  // The crashed process starts us and waits for us, so it is our parent.
  if (argc != 2 || !request || request->crash.pid != getppid()) return true;

  const std::string dumpPath = request->folder + kCrashDumpFileName;
  bool written = false;
  {
    UniqueFd file(open(dumpPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    written = file && WriteMinidump(request->crash, file.Get()).ok();
  }
  if (written && Uploader()) Uploader()(dumpPath);
  // Nobody is left to tell: the crashed process ends once we do.
  static_cast<void>(DeleteFolderTree(request->folder));
  return true;
}

}  // namespace sys
