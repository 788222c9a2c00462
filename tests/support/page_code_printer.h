// gtest shows a result of the page's families as the page's integer: a
// failed comparison then reads "3" where it would read the enum's bytes.
#pragma once

#include <ostream>

#include "pagecodes/page_code.h"

namespace pagecodes {

template <PageResult Result>
std::ostream& operator<<(std::ostream& os, Result result) {
  return os << PageCode(result);
}

}  // namespace pagecodes
