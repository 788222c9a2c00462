// Brings one local package file into agreement with the published package:
// fetches the meta file, sizes the file to the package length, hashes the
// blocks already there, downloads from the first damaged block to the end
// with one range request, verifies again, and repeats until every block
// matches.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "downloader/http_task.h"
#include "downloader/download_meta.h"
#include "downloader/package_trust.h"
#include "downloader/task_model.h"

namespace downloader {

// Null when the allocation fails. owner gets OnProgress(current, total) any
// number of times, then one OnComplete: S_OK when every block matches,
// E_ABORT after Cancel, else the failure. The file stays in every case,
// sized to the package length, so that a later run resumes from it.
//
// With statement, no byte of the meta file is used, and the local file is
// not touched, until the publisher's statement at statement.url passes
// VerifyPackageStatement under statement.trust (at the time it arrives) and
// names the meta file's SHA-256: TRUST_E_NOSIGNATURE when the statement
// cannot be downloaded, StatementRefusalResult of the refusal otherwise,
// each with its line. Without one the meta file is trusted as it arrives,
// and the log says so.
//
// settings limit every transfer; their maxBodyBytes is the largest package
// accepted (and so the longest meta file fetched). A package that needs more
// than the file's disk has free fails with HRESULT_FROM_WIN32(112) before
// the file is sized. verifiedMeta, when given, receives the meta file the
// blocks are checked against, once it is trusted.
ITask* CreateDownloadSimpleTask(const std::string& url, const std::string& metaUrl, const std::string& path,
                                IDownloadCallback* owner, ILogger* logger,
                                std::optional<StatementCheck> statement = std::nullopt,
                                const net::TransferSettings& settings = kEngineTransferSettings,
                                std::shared_ptr<DownloadMetaSimple> verifiedMeta = nullptr);

}  // namespace downloader
