// Bytes from the database as an anonymous file in memory, for the readers
// that want a descriptor (the ZIP reader, lldb): an upload never touches the
// disk, and nothing is left behind when the descriptor closes.
#pragma once

#include <string_view>

#include "sys/unique_fd.h"

namespace dashboard {

// Any thread. An invalid descriptor when the file could not be made or
// written (out of memory).
sys::UniqueFd MemoryFileWith(const char* name, std::string_view bytes);

}  // namespace dashboard
