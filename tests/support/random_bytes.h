// Bytes that do not compress and differ per seed, the same on every run.
#pragma once

#include <cstddef>
#include <random>
#include <string>

namespace testing_support {

inline std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator());
  return bytes;
}

}  // namespace testing_support
