// Reads an open file block by block (1 MiB each) on several pool threads at
// once and reports each block's SHA-1 digest, in file order.
#pragma once

#include "downloader/arrival_hasher.h"
#include "downloader/task_model.h"

namespace downloader {

// Null when the allocation fails. fd is read from its current position (a
// multiple of the block size) to its end as it is at Start, with pread, and
// is not owned; its position does not move. Start begins the run (a second
// Start does nothing); Cancel is honoured before the next block is read, by
// every lane. callback gets OnHash for each block in file order, one call at
// a time, then one OnComplete after every lane has ended; all on pool
// threads, or on the starting thread when the file cannot be read or the
// pool refuses the work. No OnHash follows the Cancel of one before it.
//
// With arrivals, a block whose digest it knows is not read again.
ITask* CreateHashTask(int fd, IHashCallback* callback, ArrivalHasher* arrivals = nullptr);

}  // namespace downloader
