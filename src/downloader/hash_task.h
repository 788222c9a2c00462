// Reads an open file block by block (1 MiB per read) on a pool thread and
// reports each block's SHA-1 digest.
#pragma once

#include "downloader/task_model.h"

namespace downloader {

// Null when the allocation fails. fd is read from its current position and
// is not owned. Start begins the run (a second Start does nothing); Cancel
// is honoured before the next block is read. callback gets OnHash for each
// block in file order, then one OnComplete, all on the pool thread (or on
// the starting thread when the pool refuses the work).
ITask* CreateHashTask(int fd, IHashCallback* callback);

}  // namespace downloader
