// The second half of the crash filter (crash_handler.h): the crashed process
// starts its own executable again with one hidden argument, and that fresh
// process, free to allocate, read files and use the network, writes the dump
// and hands it on.
#pragma once

#include <functional>
#include <string>

namespace sys {

// The argument that makes a process the helper:
// "--stub-write-dump=PID,TID,SIGNAL,CODE,ADDRESS,CONTEXT,FOLDER", the first
// four in decimal, the two addresses in hexadecimal, the folder last.
inline constexpr char kCrashDumpHelperArgument[] = "--stub-write-dump=";

// The dump's file name in its folder.
inline constexpr char kCrashDumpFileName[] = "dlm.dmp";

// Called in the helper with the path of a dump that was written, before its
// folder is removed. The program sets it before MaybeRunCrashDumpHelper.
using CrashDumpUploader = std::function<void(const std::string& dumpPath)>;
void SetCrashDumpUploader(CrashDumpUploader uploader);

// False, at once, unless the process was started as the helper. Otherwise it
// writes the dump of the crashed process (which must be our parent: a
// request from anyone else is refused, since it names a process to read and a
// folder to delete), hands it to the uploader, removes the folder and
// returns true: the program then ends at once.
bool MaybeRunCrashDumpHelper(int argc, char** argv);

}  // namespace sys
