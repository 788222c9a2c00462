// TEMPORARY placeholder until the branch that owns the token exchange is
// merged; replaced by that branch's file, never extended here.
#pragma once

#include <string>

namespace downloader {

bool ResolveTokenizedUrl(std::string& url);

}  // namespace downloader
