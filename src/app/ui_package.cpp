#include "app/ui_package.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include "com/utf16.h"
#include "sys/file_io.h"
#include "sys/run_folder.h"
#include "sys/temp_folders.h"
#include "sys/unique_fd.h"
#include "zip/unzip_to_folder.h"

namespace app {
namespace {

// The running program's own image: it stays readable however the file that
// was started is renamed or replaced meanwhile.
constexpr char kOwnExecutable[] = "/proc/self/exe";
constexpr std::string_view kLanguageKey = "\"LANG\"";

}  // namespace

UiPackage::UiPackage(logging::FileLogger& log) : log_(log) {
  const sys::Result<std::string> folder = sys::CreatePrivateFolder();
  if (!folder.ok()) {
    log_.Error("create temporary folder failed!");
    return;
  }
  folder_ = folder.value();
  log_.Debug("Load Resource from pe.");
  char path[PATH_MAX];
  if (readlink(kOwnExecutable, path, sizeof path) <= 0) {
    log_.Error("get current app full path failed!");
    return;
  }
  const sys::UniqueFd executable(open(kOwnExecutable, O_RDONLY | O_CLOEXEC));
  // A few small pages at start-up: threads would cost more than they save.
  if (executable && zip::UnzipToFolder(executable.Get(), folder_, nullptr, /*threads=*/1)) {
    log_.Debug("Load Resource from pe finished.");
    unpacked_ = true;
    log_.Debug("load resource success, temporary folder path : %s", folder_.c_str());
  } else {
    log_.Error("Load Resource from pe failed.");
  }
}

UiPackage::~UiPackage() {
  if (!folder_.empty() && !sys::DeleteFolderTree(folder_).ok()) log_.Error("Delete Temp folder failed!");
}

std::vector<std::string> UiPackage::ReadLanguageList() const {
  const sys::Result<std::string> text = sys::ReadWholeFile(folder_ + "js/installparams.js");
  if (!text.ok()) return {};
  return ParseLanguageList(text.value());
}

std::vector<std::string> ParseLanguageList(std::string_view text) {
  if (!com::IsValidUtf8(text)) return {};
  const std::size_t key = text.find(kLanguageKey);
  if (key == std::string_view::npos) return {};
  // Skips the key and the one character after it, however many bytes it takes.
  std::size_t at = key + kLanguageKey.size();
  if (at < text.size()) at += com::CharacterLength(text, at);
  std::vector<std::string> codes;
  bool inString = false;
  std::size_t start = 0;
  for (; at < text.size() && text[at] != ']'; ++at) {
    if (text[at] != '"') continue;
    inString = !inString;
    if (inString)
      start = at + 1;
    else
      codes.emplace_back(text.substr(start, at - start));
  }
  return codes;
}

}  // namespace app
