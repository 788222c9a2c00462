// The engine's stand-in for the system thread pool: a process-wide pool of
// threads for long work items (the hash lanes). Threads start on first use
// and are joined when the process exits.
#pragma once

#include <cstddef>

namespace downloader {

using WorkItem = void (*)(void* context);

// Runs item(context) on a pool thread. False when the pool cannot take it
// (no thread could be started); item is then never run.
bool QueueWorkItem(WorkItem item, void* context);

// How many work items one job (a hash pass, the hashing of a download's
// blocks) runs at once: the CPUs this process may run on, at most 8. The
// pool has room for two jobs of that many side by side.
std::size_t ParallelLanes();

}  // namespace downloader
