// Where the expando array's memory comes from: realloc semantics (null keeps
// the old block). The definition sits alone in its own file so that a test
// program can link its own in its place and make growth fail.
#pragma once

#include <cstddef>

namespace scriptable {

void* ReallocExpandoArray(void* array, std::size_t bytes);

}  // namespace scriptable
