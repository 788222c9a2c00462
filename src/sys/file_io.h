// Whole-file helpers over plain descriptors.
#pragma once

#include <cstddef>
#include <string>

#include "sys/result.h"

namespace sys {

// The file's whole content, or the errno of the open or read that failed.
// Meant for small system files (sysfs attributes, identity files).
Result<std::string> ReadWholeFile(const std::string& path);

// Writes every byte, resuming after interruptions and short writes. The
// errno of the write that failed, or ENOSPC when one writes nothing.
// `written`, when given, receives the bytes written either way: a count that
// both outcomes have, so it is not the result's value.
Result<void> WriteAll(int fd, const void* data, std::size_t size, std::size_t* written = nullptr);

// Copies `from` to the new file `to` (EEXIST when `to` exists), keeping the
// permission bits without set-user-ID, set-group-ID or sticky; a partial copy
// is removed.
Result<void> CopyFileExclusive(const std::string& from, const std::string& to);

// Makes the folder at `path` (0700) with its missing parents (0700 too); an
// existing one is taken as it is. False when one of them cannot be made.
bool MakeFolders(const std::string& path);

}  // namespace sys
