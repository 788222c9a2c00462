/*
 * Walks the command line once and fills a ServiceSettings that starts from its defaults. Each
 * option except help takes the next argument as its value; numbers pass through ParseInteger with
 * a range per option, the listen address through ParseListen. The first mistake ends the walk with
 * a sentence for the user. Rules that join two options wait until the walk is over, so the two may
 * come in either order.
 */
#include "service/service_settings.h"

#include <charconv>
#include <string_view>

namespace service {
namespace {

// The end check refuses trailing text such as 80x, and from_chars itself refuses empty text and a
// leading blank or plus sign. An out-of-range number is still stored in `value`, so use it only
// when this returns true.
bool ParseInteger(std::string_view text, std::int64_t low, std::int64_t high, std::int64_t& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && value >= low && value <= high;
}

bool ParseListen(std::string_view text, ServiceSettings& settings) {
  // Splitting at the last colon leaves an IPv6 address its own colons: [::1]:8080 gives the host
  // [::1] and the port 8080.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  std::int64_t port = 0;
  if (!ParseInteger(text.substr(colon + 1), 0, 65535, port)) return false;
  std::string_view host = text.substr(0, colon);
  // [::1]:8080 names an IPv6 address.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  settings.listenHost = std::string(host);
  settings.listenPort = static_cast<int>(port);
  return true;
}

}  // namespace

// The defaults here repeat the initializers of ServiceSettings by hand (65536 is its 64 * 1024),
// so a change to one needs the other.
const char* ServiceUsage() {
  return "usage: report-service [--db FILE | --postgres CONNINFO] [--listen ADDR:PORT] [options]\n"
         "  --db FILE                SQLite database file, made if missing (default reports.db)\n"
         "  --postgres CONNINFO      PostgreSQL instead, by libpq's connection string\n"
         "  --listen ADDR:PORT       where to listen (default 127.0.0.1:8080; port 0: any, printed)\n"
         "  --threads N              request threads, one per open connection (default 64)\n"
         "  --max-report-bytes N     cap of a report document (default 65536)\n"
         "  --max-upload-bytes N     cap of a log archive or minidump (default 67108864)\n"
         "  --max-token-bytes N      cap of a token request (default 8192)\n"
         "  --batch N                reports committed in one transaction at most (default 512)\n"
         "  --token-secret-file FILE the secret shared with nginx's secure_link_md5\n"
         "  --token-lifetime SECONDS how long a signed URL works (default 3600)\n"
         "  --sign-origin URL        a package origin whose URLs are signed (repeat for more)\n";
}

std::variant<ServiceSettings, std::string> ParseServiceSettings(int argc, char** argv) {
  ServiceSettings settings;
  bool sqliteGiven = false;
  for (int k = 1; k < argc; ++k) {
    const std::string_view option = argv[k];
    // Seen only where an option is expected: in "--db --help" the second word is taken as the file
    // name.
    if (option == "--help" || option == "-h") return std::string("help");
    if (k + 1 >= argc) return "the option " + std::string(option) + " needs a value";
    const std::string_view value = argv[++k];
    std::int64_t number = 0;
    // The bounds each option passes are also what keeps the narrowing casts of `number` below free
    // of loss.
    const auto integer = [&](std::int64_t low, std::int64_t high) {
      return ParseInteger(value, low, high, number);
    };
    const std::string bad = "the value of " + std::string(option) + " is out of range or not a number";
    if (option == "--db") {
      settings.sqlitePath = std::string(value);
      sqliteGiven = true;
    } else if (option == "--postgres") {
      settings.postgresConninfo = std::string(value);
    } else if (option == "--listen") {
      if (!ParseListen(value, settings)) return "--listen takes ADDRESS:PORT, such as 0.0.0.0:8080";
    } else if (option == "--threads") {
      if (!integer(1, 4096)) return bad;
      settings.threads = static_cast<int>(number);
    } else if (option == "--max-report-bytes") {
      if (!integer(1, 1ll << 30)) return bad;
      settings.maxReportBytes = number;
    } else if (option == "--max-upload-bytes") {
      if (!integer(1, 1ll << 31)) return bad;
      settings.maxUploadBytes = number;
    } else if (option == "--max-token-bytes") {
      if (!integer(1, 1ll << 20)) return bad;
      settings.maxTokenBytes = number;
    } else if (option == "--batch") {
      if (!integer(1, 100000)) return bad;
      settings.maxBatch = static_cast<std::size_t>(number);
    } else if (option == "--token-secret-file") {
      settings.tokenSecretFile = std::string(value);
    } else if (option == "--token-lifetime") {
      if (!integer(1, 366ll * 24 * 3600)) return bad;
      settings.tokenLifetimeSeconds = number;
    } else if (option == "--sign-origin") {
      // Repeats add up here, while for the other options the last value given wins.
      settings.signOrigins.emplace_back(value);
    } else {
      return "unknown option " + std::string(option);
    }
  }
  // sqlitePath has a default and cannot show whether --db was given, hence the separate flag.
  if (sqliteGiven && !settings.postgresConninfo.empty()) return "--db and --postgres name two databases: give one";
  // A secret without origins passes here; TokenSigner::FromSecretFile refuses an empty list of
  // origins.
  if (settings.tokenSecretFile.empty() && !settings.signOrigins.empty())
    return "--sign-origin needs --token-secret-file";
  return settings;
}

}  // namespace service
