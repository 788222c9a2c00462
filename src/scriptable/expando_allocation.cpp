#include "scriptable/expando_allocation.h"

#include <cstdlib>

namespace htmlui {

void* ReallocExpandoArray(void* array, std::size_t bytes) { return std::realloc(array, bytes); }

}  // namespace htmlui
