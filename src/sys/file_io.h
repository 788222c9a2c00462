// Whole-file helpers over plain descriptors.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace sys {

// The file's whole content, or nothing when it cannot be opened or read.
// Meant for small system files (sysfs attributes, identity files).
std::optional<std::string> ReadWholeFile(const std::string& path);

// Writes every byte, resuming after interruptions and short writes. False
// with errno set when a write fails, or to ENOSPC when one writes nothing.
// `written`, when given, receives the bytes written either way.
bool WriteAll(int fd, const void* data, std::size_t size, std::size_t* written = nullptr);

// Copies `from` to the new file `to` (fails when `to` exists), keeping the
// permission bits without set-user-ID, set-group-ID or sticky; a partial copy
// is removed. False with errno set.
bool CopyFileExclusive(const std::string& from, const std::string& to);

}  // namespace sys
