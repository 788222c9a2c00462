// The schema's versions and the steps between them, run on start before the
// service takes a request. The schema itself is described in database.h.
#pragma once

#include <optional>
#include <string>

#include "service/database.h"

namespace service {

// The newest schema this program writes and reads.
inline constexpr int kSchemaVersion = 1;

// Brings the database to kSchemaVersion: an empty database gets the whole
// schema, an older one the steps it lacks, each version in one transaction,
// so that a failed step leaves the version before it. Several instances
// starting on one database at once take turns. Nothing on success; the
// reason otherwise, in words for the person who started the service (among
// them a database whose schema is newer than this program's, which it must
// not write to). Runs on the calling thread, before any other use.
std::optional<std::string> MigrateSchema(Database& database);

}  // namespace service
