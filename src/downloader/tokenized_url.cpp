// TEMPORARY placeholder until the branch that owns the token exchange is
// merged: no endpoint is configured, so no exchange is made.
#include "downloader/tokenized_url.h"

namespace downloader {

bool ResolveTokenizedUrl(std::string&) { return false; }

}  // namespace downloader
