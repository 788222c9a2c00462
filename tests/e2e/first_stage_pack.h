// The release installer's shape made from the tests' programs: a program
// with its page set, carried as the one entry "program" by the tests' first
// stage (reporting to 127.0.0.1, as the reporting program does), packed as
// the release target packs build/first-stage. Both are packed unstripped
// (--keep-symbols): nobody strips the tests' copies.
#pragma once

#include <filesystem>
#include <string>

#include "e2e/installer_process.h"

namespace testing_support {

// False when stubtool failed; `work` is a folder of the caller's for the
// parts.
inline bool PackThroughFirstStage(const std::string& program, const std::string& pages, const std::string& output,
                                  const std::filesystem::path& work) {
  const std::filesystem::path carried = work / "carried";
  std::filesystem::remove_all(carried);
  std::filesystem::create_directories(carried);
  return ExitedWithZero(sys::SpawnAndWait(
             STUBTOOL_PATH, {"stubtool", "pack", "--keep-symbols", program, pages, carried / "program"})) &&
         ExitedWithZero(sys::SpawnAndWait(STUBTOOL_PATH, {"stubtool", "pack", "--keep-symbols",
                                                          FIRST_STAGE_REPORTING_PATH, carried.string(), output}));
}

}  // namespace testing_support
