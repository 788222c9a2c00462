// Finding a file by name in a folder tree.
#pragma once

#include <string>

namespace zip {

// Depth first: `folder` + "/" + `fileName` is tested before any subfolder
// (the "/" is added even when `folder` ends with one), then each subfolder
// in the order the folder lists them. A symbolic link is never followed into
// another tree. On success `foundFolder` is the folder path as it was built
// from `folder`. False when the name is nowhere or `folder` cannot be read.
bool FindFileInTree(const std::string& folder, const std::string& fileName, std::string& foundFolder);

}  // namespace zip
