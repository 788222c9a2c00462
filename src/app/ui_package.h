// The page set carried by the program: the ZIP archive appended to its own
// executable file, unpacked at start into a private folder that the window
// shows its pages from, and deleted again at exit.
//
// Only the main thread uses it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "log/file_logger.h"

namespace app {

class UiPackage {
 public:
  // Makes the private folder and unpacks the archive of the running program
  // into it. Never fails outward: unpacked() tells the result, and the log
  // says what went wrong.
  explicit UiPackage(logging::FileLogger& log);
  // Deletes the folder with everything in it.
  ~UiPackage();
  UiPackage(const UiPackage&) = delete;
  UiPackage& operator=(const UiPackage&) = delete;

  // The "LANG" codes of js/installparams.js in file order; empty when the
  // file or the key is missing or the file is not UTF-8.
  std::vector<std::string> ReadLanguageList() const;

  // True once the whole archive was extracted.
  bool unpacked() const { return unpacked_; }
  // With a trailing "/"; empty when no folder was made.
  const std::string& folder() const { return folder_; }

 private:
  bool unpacked_ = false;
  std::string folder_;
  logging::FileLogger& log_;
};

// The "LANG" scan of a parameter file's text: from the 7th character after
// the first "\"LANG\"", every double-quoted string until the first "]" (which
// ends the scan even inside a string); no escapes. Empty for text that is
// not UTF-8.
std::vector<std::string> ParseLanguageList(std::string_view text);

}  // namespace app
