// What the root side makes of the publisher's statement the user side
// passed on: in a build with a publisher key, the package is set up only
// under a statement that verifies again as root (with root's own clock)
// for the product, the file and the installed version the request names,
// and that names the SHA-256 the copy was checked against. A process of the
// account that swapped the package between the download's verification and
// the user side's digest gets its own digest onto the command line, but no
// statement of the publisher's that names it.
//
// Any thread; no state.
#pragma once

#include <optional>
#include <string>

#include "downloader/publisher_key.h"
#include "rootside/root_setup_request.h"

namespace rootside {

// Why the package is not set up (a line for the root side's notes), or
// nothing when it may be: key is the build's publisher key (nothing: a
// build that trusts its packages on their transport, where the digest the
// user side verified is all there is), now the current UTC time in seconds.
std::optional<std::string> StatementRefusalAsRoot(const std::optional<downloader::PublisherKey>& key,
                                                  const RootSetupRequest& request, std::int64_t now);

}  // namespace rootside
