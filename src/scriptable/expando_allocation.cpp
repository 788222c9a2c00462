/*
 * Takes the expando array's memory from the C heap, so its owner releases it with free.
 */
#include "scriptable/expando_allocation.h"

#include <cstdlib>

namespace scriptable {

void* ReallocExpandoArray(void* array, std::size_t bytes) { return std::realloc(array, bytes); }

}  // namespace scriptable
