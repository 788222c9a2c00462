// The three endpoints the installer speaks, with what each checks before
// anything is stored:
//   POST /v1/logAnalytics   the report document (report_document.h)
//   PUT  /v1/reportError    a ZIP of logs or a minidump (upload_check.h),
//                           with the query's token and machineId
//   POST /v1/token          one package URL, answered signed (token_signer.h)
// Every request first meets its endpoint's body cap (411 without a length,
// 413 beyond the cap, read no further); another verb on these paths is 405.
// Each refusal is answered with its status and a sentence, counted in the
// refusals table and logged without the request's content. A stored request
// is answered 200 once its batch is committed; the installer never reads
// the answer, so 200 with a short text is all it gets.
//
// The handlers run on the server's request threads.
#pragma once

#include <httplib.h>

#include "service/ingest_writer.h"
#include "service/service_settings.h"
#include "service/token_signer.h"

namespace service {

// `writer` and `signer` (null: no token service) outlive the server.
void AddIngestRoutes(httplib::Server& server, const ServiceSettings& settings, IngestWriter& writer,
                     const TokenSigner* signer);

}  // namespace service
