// Adding files to a ZIP archive one at a time (the zipped logs of an error
// report).
#pragma once

#include <string>

namespace zip {

// Adds the file at `filePath` as one entry, named by the path's last
// component and deflated at level 9, to the archive at `archivePath`, which is
// created when no file is there. The whole file is read into memory: meant
// for small files. The archive is written as a copy beside it and renamed over
// it only when complete, so a failure leaves the archive as it was (or no
// archive when there was none). Two files with the same name give two entries
// of that name. Calls for one archive must not overlap.
bool AddFileToZip(const std::string& filePath, const std::string& archivePath);

}  // namespace zip
