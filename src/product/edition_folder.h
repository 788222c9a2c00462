// The product's folders that outlive a run: the edition's download folder,
// where a later run resumes the package, and the setup log folder.
//
// They live in the user's cache folder, not in a shared temporary folder: a
// folder of a fixed, guessable name there could be made first by another
// account, which could then swap the package between its verification and
// the elevated setup run. The cache folder is the user's own, on disk and
// kept across reboots, as the original's temporary folder is.
//
// Any thread; nothing here logs.
#pragma once

#include <string>

namespace product {

// `name` in the user's cache folder (sys::XdgCacheHome, made 0700 when
// missing), with a trailing "/". A folder made here is made 0700; one that
// exists already is used only when it is a real folder (not a link) that
// the user owns and that gives the group and others no access at all.
// Empty when there is no cache folder, the name is not one folder's (empty,
// ".", ".." or with a "/"), the folder cannot be made, or the existing one
// is not private.
std::string CreateTempSubfolder(const std::string& name);

}  // namespace product
