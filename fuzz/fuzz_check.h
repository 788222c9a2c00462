// A property a fuzz target asserts: a false one ends the run with a crash,
// which libFuzzer reports with its input.
#pragma once

#include <cstdlib>

namespace fuzz {

inline void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace fuzz
