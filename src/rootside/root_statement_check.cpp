/*
 * Decides whether the publisher's statement in a request lets the package be set up, giving a
 * reason when it does not. The statement must first verify for the requested product, file name
 * and version, and its digest must then equal the request's.
 */
#include "rootside/root_statement_check.h"

#include <string_view>
#include <variant>

#include "downloader/statement_verification.h"

namespace rootside {

std::optional<std::string> StatementRefusalAsRoot(const std::optional<downloader::PublisherKey>& key,
                                                  const RootSetupRequest& request, std::int64_t now) {
  if (!key) return std::nullopt;
  if (request.statement.empty()) return "no publisher's statement came with the package";
  // Only the file name is compared, not the folder: "/srv/in/pack.zip" gives "pack.zip".
  const downloader::ExpectedPackage expected{request.productCode,
                                             request.packagePath.substr(request.packagePath.rfind('/') + 1),
                                             request.installedVersion};
  const std::string_view text(reinterpret_cast<const char*>(request.statement.data()), request.statement.size());
  const downloader::StatementVerdict verdict = downloader::VerifyPackageStatement(*key, text, expected, now);
  if (const auto* refusal = std::get_if<downloader::StatementRefusal>(&verdict))
    return "the publisher's statement does not let the package in: " +
           downloader::StatementRefusalLine(*refusal, expected);
  // A refusal has already returned above, so the verdict is read as an accepted statement here.
  if (std::get<downloader::PackageStatement>(verdict).packageSha256 != request.packageSha256)
    return "the publisher's statement names another package than the verified one";
  return std::nullopt;
}

}  // namespace rootside
