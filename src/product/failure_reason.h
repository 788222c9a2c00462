// Why a download or an installation failed, in the words the page reads
// through getProperty("failureReason") once the step's function has been
// called with a failure. The step's result code stays what it always was;
// the reason tells apart what one code covers (a package that is not on
// the server and one the publisher refuses both end a download with 1; a
// dismissed prompt and a failed setup both end an installation with 3).
//
// Any thread: pure functions.
#pragma once

#include <string_view>

#include "com/hresult.h"
#include "pagecodes/download_result.h"
#include "pagecodes/install_result.h"

namespace product {

enum class FailureReason {
  kNone,         // "": no more to say than the result code
  kNotFound,     // the server answered 404 or 410 to every attempt
  kRefused,      // the publisher's statement, or the package against it, refused
  kDiskFull,     // no room left where the package goes
  kNoNetwork,    // the server could not be reached, and nothing of the package came
  kServerLost,   // part of the package came, then the server could not be reached
  kSetupFailed,  // setup ran and ended with a failure
  kAuthRefused,  // administrator rights were refused or the prompt dismissed
  kNoAuthAgent,  // there is no authentication agent to ask for them
};

// The property's text: "", "notFound", "refused", "diskFull", "noNetwork",
// "serverLost", "setupFailed", "authRefused", "noAuthAgent".
std::string_view FailureReasonName(FailureReason reason);

// The reason of a download that ended with `result`, its last attempt with
// `hr`; `gotPartOfPackage` when some of the package had arrived (in this
// run or a run before) when it ended.
FailureReason DownloadFailureReason(pagecodes::DownloadResult result, com::HRESULT hr, bool gotPartOfPackage);

// How pkexec ended a root side that never reported anything: the prompt
// dismissed (exit 126), not authorised (127, "Not authorized") or no
// agent to ask (127, with its words about the agent on standard error).
// kNone for any other status, which is not pkexec's refusal.
FailureReason ElevationFailureReason(int waitStatus, std::string_view pkexecErrors);

}  // namespace product
