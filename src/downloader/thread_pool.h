// The engine's stand-in for the system thread pool: a process-wide pool of a
// few threads for long work items (the hash runs). Threads start on first
// use and are joined when the process exits.
#pragma once

namespace downloader {

using WorkItem = void (*)(void* context);

// Runs item(context) on a pool thread. False when the pool cannot take it
// (no thread could be started); item is then never run.
bool QueueWorkItem(WorkItem item, void* context);

}  // namespace downloader
