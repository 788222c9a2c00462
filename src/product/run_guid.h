// The GUID of this run, which names the run's key of the applications to
// start after the installation.
#pragma once

#include <string>

namespace product {

// The GUID the original wrote when it could not make one.
inline constexpr char kFallbackRunGuid[] = "AF31E8CC-78BE-4C7A-A26A-7E33E4CA89CA";

// A fresh random GUID: 36 characters, lower-case hexadecimal, no braces;
// kFallbackRunGuid (upper case, as it always was) when no randomness is
// available. Never fails.
std::string MakeRunGuid();

// The same from the text of a fresh upper-case GUID (env::NewGuidString's).
std::string RunGuidFrom(const std::string& newGuid);

}  // namespace product
