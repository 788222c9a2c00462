// OpenUrlPullStream: an asynchronous HTTP(S) GET whose notifications reach
// an IBindStatusCallback on the calling thread.
//
// The transfer is one libcurl easy handle on a transfer thread of the
// binding's own; the notifications are delivered by a source on the main
// context that is thread-default on the calling thread when the call is made,
// so they run only while that thread iterates it (PumpWhilePending). In
// order: OnStartBinding (with the binding's IBinding), OnProgress with
// BINDSTATUS_BEGINDOWNLOADDATA and the announced size (0 when none is), then
// for each arrival OnDataAvailable (the medium's stream reads what has
// arrived, E_PENDING once it is drained, S_FALSE at the end) followed by
// OnProgress with BINDSTATUS_DOWNLOADINGDATA and the bytes read so far, and at
// a successful end OnProgress with BINDSTATUS_ENDDOWNLOADDATA (not after a
// body shorter than announced, which ends without an error); last of all
// OnStopBinding with the binding's result (url_binding_errors.h). An answer
// that is not 2xx delivers no data and no download progress.
//
// When OnDataAvailable fails (E_ABORT: the callback refuses the data) or the
// callback calls IBinding::Abort, the transfer is stopped and joined and
// OnStopBinding(E_ABORT) follows in the same dispatch: once it has been
// delivered nothing of the binding is pending and the callback is released.
// `stopRequested`, asked on the transfer thread every 100 ms at most, ends a
// running binding the same way. Sizes and progress are 32-bit as the
// interface has them: a larger announced size is given as 0xFFFFFFFF.
//
// A body larger than the settings' maxBodyBytes, announced or not, ends the
// binding with HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE) (0x800700DF) after
// at most that many bytes (an announced one before any): a body without a
// length cannot grow for ever.
#pragma once

#include <functional>
#include <string>

#include "com/bind_status.h"
#include "net/transfer_settings.h"

namespace urlbind {

// `caller` and `reserved` are not used. Fails at once, with no notification,
// for a URL that does not parse (INET_E_INVALID_URL), a scheme other than
// http or https (INET_E_UNKNOWN_PROTOCOL), a null callback (E_INVALIDARG)
// or a transfer that cannot be set up (E_OUTOFMEMORY); S_OK otherwise.
// settings are the transfer's limits: the shared ones by default.
com::HRESULT OpenUrlPullStream(com::IUnknown* caller, const std::string& url, com::DWORD reserved,
                                com::IBindStatusCallback* callback, std::function<bool()> stopRequested = {},
                                const net::TransferSettings& settings = {});

}  // namespace urlbind
