// The service as a process on loopback, on SQLite and on PostgreSQL alike:
// reports in and rows out, each kind of refusal answered and counted with
// nothing stored, and the schema made on an empty database and refused when
// it is newer than the program's.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "analytics/analytics_xml.h"
#include "app/app_context.h"
#include "raw_http.h"
#include "service_process.h"
#include "support/scratch_folder.h"
#include "test_storage.h"
#include "zip/add_file_to_zip.h"

namespace service_testing {
namespace {

using testing_support::ReadTextFile;
using testing_support::ScratchFolder;
using testing_support::WriteTextFile;

// The installer's own document for a context whose fields hold markup and a
// serial key, which must be kept as text and left out.
app::AppContext MarkedUpContext() {
  app::AppContext context("OXR", "1.0.55.1");
  context.requestToken = "0f8fad5b-d9cb-469f-a165-70867728950e";
  context.machineId = "P-AB12CD34-EF56-AB78-CD90-EF12AB34CD56";
  context.defaultBrowser = "<b>Web & Mail</b>";
  context.serialKey = "KEY-1234-SECRET";
  return context;
}

std::string PostReport(const std::string& body, const std::string& type = "application/xml") {
  return RequestWithBody("POST", "/v1/logAnalytics", "Content-Type:" + type + "\r\n", body);
}

std::string PutUpload(const std::string& body, const std::string& query = "?token=t&machineId=m") {
  return RequestWithBody("PUT", "/v1/reportError" + query, "Content-Type:application/xml\r\n", body);
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// A log archive as the installer makes it: two files under their names.
std::string LogArchive() {
  ScratchFolder folder;
  WriteTextFile(folder / "setup.log", std::string(20000, 'a') + "setup ended with 1603\n");
  WriteTextFile(folder / "dlm.log", "download started\ndownload failed\n");
  EXPECT_TRUE(zip::AddFileToZip(folder / "setup.log", folder / "log.zip"));
  EXPECT_TRUE(zip::AddFileToZip(folder / "dlm.log", folder / "log.zip"));
  return ReadTextFile(folder / "log.zip");
}

void PutU32(std::string& bytes, std::size_t at, std::uint32_t value) { std::memcpy(&bytes[at], &value, 4); }

// A minidump header and a one-stream directory whose stream lies at `rva`.
std::string MinidumpWithStreamAt(std::uint32_t rva, std::uint32_t size) {
  std::string dump(64, '\0');
  PutU32(dump, 0, 0x504D444D);
  PutU32(dump, 4, 0xA793);
  PutU32(dump, 8, 1);
  PutU32(dump, 12, 32);
  PutU32(dump, 32, 7);  // system information
  PutU32(dump, 36, size);
  PutU32(dump, 40, rva);
  return dump;
}

class ServiceSuite : public testing::TestWithParam<StorageKind> {
 protected:
  TestStorage storage_{GetParam()};
};

TEST_P(ServiceSuite, ReportsGoInAsRowsWithTheirFieldsAndWithoutTheSerialKey) {
  app::AppContext context = MarkedUpContext();
  const std::string start = analytics::BuildAnalyticsXml(context, true);
  context.status = pagecodes::FinalStatus::kError;
  context.wrapperError = 3;
  context.msiError = -1603;
  context.externalProperties["campaign"] = "spring & <summer>";
  const std::string final = analytics::BuildAnalyticsXml(context, false);

  ServiceProcess service(storage_.ServiceArguments());
  for (const std::string& document : {start, final}) {
    const RawAnswer answer = SendRaw(service.port(), PostReport(document));
    EXPECT_EQ(answer.status, 200) << answer.body;
  }
  const auto rows = storage_.Rows(
      "SELECT status, wrapper_error, msi_error, product_id, default_browser, machine_id, request_token, "
      "dlm_version, document, day FROM reports ORDER BY id");
  ASSERT_EQ(rows.size(), 2u);
  const std::vector<service::Field> expectedStart = {"started", "0", "0", "OXR", "<b>Web & Mail</b>",
                                                     context.machineId, context.requestToken, "1.0.55.1"};
  const std::vector<service::Field> expectedFinal = {"error occurred", "3", "-1603", "OXR", "<b>Web & Mail</b>",
                                                     context.machineId, context.requestToken, "1.0.55.1"};
  EXPECT_EQ(std::vector<service::Field>(rows[0].begin(), rows[0].begin() + 8), expectedStart);
  EXPECT_EQ(std::vector<service::Field>(rows[1].begin(), rows[1].begin() + 8), expectedFinal);
  // The document is kept as it came, its serial key's text taken out.
  const std::string serial = "<serialKey>KEY-1234-SECRET</serialKey>";
  EXPECT_EQ(rows[0][8], Replaced(start, serial, "<serialKey></serialKey>"));
  EXPECT_EQ(rows[1][8], Replaced(final, serial, "<serialKey></serialKey>"));
  EXPECT_EQ(storage_.Value("SELECT count(*) FROM reports WHERE document LIKE '%KEY-1234%'"), "0");
  ASSERT_TRUE(rows[0][9]);
  EXPECT_EQ(rows[0][9]->size(), 10u);  // YYYY-MM-DD
}

TEST_P(ServiceSuite, UploadsAreStoredWholeAndToldApartByTheirContent) {
  const std::string archive = LogArchive();
  const std::string dump = MinidumpWithStreamAt(48, 16);
  ServiceProcess service(storage_.ServiceArguments());
  EXPECT_EQ(SendRaw(service.port(), PutUpload(archive, "?token=0f8fad5b&machineId=P-AB%2012")).status, 200);
  EXPECT_EQ(SendRaw(service.port(), PutUpload(dump, "?token=&machineId=P-AB12")).status, 200);
  const auto rows = storage_.Rows("SELECT kind, token, machine_id, size, body FROM uploads ORDER BY id");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (service::Row{"log", "0f8fad5b", "P-AB 12", std::to_string(archive.size()), archive}));
  EXPECT_EQ(rows[1], (service::Row{"minidump", "", "P-AB12", std::to_string(dump.size()), dump}));
}

struct RefusalCase {
  const char* name;
  std::string request;
  int status;
  const char* endpoint;
  const char* reason;
};

TEST_P(ServiceSuite, EveryRefusalIsAnsweredCountedAndStoresNothing) {
  app::AppContext context = MarkedUpContext();
  const std::string document = analytics::BuildAnalyticsXml(context, true);
  const std::string archive = LogArchive();
  std::string damagedArchive = archive;
  damagedArchive[200] = static_cast<char>(damagedArchive[200] ^ 0x55);  // inside the first entry's data
  // The first entry's CRC-32 changed alike in its local header and its
  // directory record: the records agree, only the data tells.
  std::string wrongCrcArchive = archive;
  wrongCrcArchive[14] = static_cast<char>(wrongCrcArchive[14] ^ 1);
  wrongCrcArchive[wrongCrcArchive.find("PK\x01\x02") + 16] ^= 1;
  const RefusalCase cases[] = {
      {"a report beyond the cap (refused on its length)",
       "POST /v1/logAnalytics HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Type:application/xml\r\n"
       "Content-Length: 70000\r\n\r\n",
       413, "/v1/logAnalytics", "too_large"},
      {"a report without a length",
       "POST /v1/logAnalytics HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Type:application/xml\r\n"
       "Transfer-Encoding: chunked\r\n\r\n5\r\n<VQDL\r\n0\r\n\r\n",
       411, "/v1/logAnalytics", "length_required"},
      {"the wrong verb", "GET /v1/logAnalytics HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", 405,
       "/v1/logAnalytics", "wrong_method"},
      {"another media type", PostReport(document, "text/plain"), 415, "/v1/logAnalytics", "media_type"},
      {"a document cut short", PostReport(document.substr(0, document.size() / 2)), 400, "/v1/logAnalytics",
       "truncated"},
      {"an extra element", PostReport(Replaced(document, "</country>", "</country><extra>1</extra>")), 400,
       "/v1/logAnalytics", "unexpected_element"},
      {"a DTD", PostReport("<!DOCTYPE VQDLMAnalytics [<!ENTITY x \"y\">]>" + document), 400, "/v1/logAnalytics",
       "dtd"},
      {"an attribute", PostReport(Replaced(document, "<mainApp>", "<mainApp id=\"1\">")), 400, "/v1/logAnalytics",
       "attribute"},
      {"an entity of its own", PostReport(Replaced(document, "&amp;", "&#38;")), 400, "/v1/logAnalytics", "entity"},
      {"bad UTF-8 and a terminal control",
       PostReport(Replaced(document, "Mail", "M\xC3\x28il\x1b[2J")), 400, "/v1/logAnalytics", "not_utf8"},
      {"a status the installer never sends", PostReport(Replaced(document, ">started<", ">finished<")), 400,
       "/v1/logAnalytics", "bad_status"},
      {"an archive cut short", PutUpload(archive.substr(0, archive.size() * 2 / 3)), 400, "/v1/reportError",
       "zip_damaged"},
      {"an archive whose data is damaged", PutUpload(damagedArchive), 400, "/v1/reportError", "zip_damaged"},
      {"an archive whose data fails its CRC-32", PutUpload(wrongCrcArchive), 400, "/v1/reportError", "zip_damaged"},
      {"a minidump with a stream beyond its end", PutUpload(MinidumpWithStreamAt(60, 64)), 400, "/v1/reportError",
       "minidump_out_of_bounds"},
      {"an upload of neither kind", PutUpload("plain text"), 415, "/v1/reportError", "unknown_upload"},
      {"an upload without its machine", PutUpload(archive, "?token=t"), 400, "/v1/reportError", "bad_query"},
      {"a token request to a service without a secret",
       RequestWithBody("POST", "/v1/token", "", "https://cdn.example/p.zip"), 503, "/v1/token", "tokens_off"},
  };
  ServiceProcess service(storage_.ServiceArguments());
  std::map<std::pair<std::string, std::string>, int> expected;
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    const RawAnswer answer = SendRaw(service.port(), c.request);
    EXPECT_EQ(answer.status, c.status) << answer.body;
    // A sentence for the sender, never an empty answer.
    EXPECT_GT(answer.body.size(), 10u);
    ++expected[{c.endpoint, c.reason}];
  }
  // A report stored after them: the refusals queued before it are committed
  // by the time it is answered.
  EXPECT_EQ(SendRaw(service.port(), PostReport(document)).status, 200);
  std::map<std::pair<std::string, std::string>, int> counted;
  for (const service::Row& row : storage_.Rows("SELECT endpoint, reason, count FROM refusals"))
    counted[{row[0].value_or(""), row[1].value_or("")}] = std::stoi(row[2].value_or("0"));
  EXPECT_EQ(counted, expected);
  EXPECT_EQ(storage_.Value("SELECT count(*) FROM reports"), "1");
  EXPECT_EQ(storage_.Value("SELECT count(*) FROM uploads"), "0");
  // Each refusal has its log line, and nothing of a request reached the log
  // unescaped.
  const std::string log = service.Log();
  EXPECT_NE(log.find("refused \"POST\" /v1/logAnalytics from \"127.0.0.1\": 400 not_utf8"), std::string::npos) << log;
  EXPECT_EQ(log.find('\x1b'), std::string::npos);
  EXPECT_EQ(log.find("Mail"), std::string::npos);
}

TEST_P(ServiceSuite, AnEmptyDatabaseGetsTheSchemaAndANewerOneIsRefused) {
  if (GetParam() == StorageKind::kSqlite) WriteTextFile(storage_.SqlitePath(), "");  // an empty file
  {
    ServiceProcess service(storage_.ServiceArguments());
    EXPECT_EQ(service.Stop(), 0);
  }
  // A service that stopped leaves the whole database in its file.
  if (GetParam() == StorageKind::kSqlite)
    EXPECT_EQ(ReadTextFile(storage_.SqlitePath() + "-wal"), "");
  EXPECT_EQ(storage_.Value("SELECT version FROM schema_version"), "1");
  for (const char* table : {"reports", "uploads", "refusals"})
    EXPECT_EQ(storage_.Value(std::string("SELECT count(*) FROM ") + table), "0") << table;

  ASSERT_TRUE(storage_.Database().Run("UPDATE schema_version SET version = 2", {}).ok);
  std::vector<std::string> arguments = storage_.ServiceArguments();
  arguments.insert(arguments.end(), {"--listen", "127.0.0.1:0"});
  const ProgramEnd end = ServiceProcess::RunToEnd(arguments);
  EXPECT_EQ(end.exitCode, 1);
  EXPECT_NE(end.stderrText.find("schema version 2, newer than version 1"), std::string::npos) << end.stderrText;
  EXPECT_EQ(end.stdoutText.find("listening"), std::string::npos);
  EXPECT_EQ(storage_.Value("SELECT version FROM schema_version"), "2");
}

INSTANTIATE_TEST_SUITE_P(Storage, ServiceSuite, testing::Values(StorageKind::kSqlite, StorageKind::kPostgres),
                         StorageName);

// The options a person gives, as the program takes or refuses them.
TEST(ServiceCommandLine, RefusesWhatItCannotServeWithWords) {
  ScratchFolder folder;
  struct Case {
    std::vector<std::string> arguments;
    int exitCode;
    const char* words;
  };
  const Case cases[] = {
      {{"--db", folder / "a.db", "--postgres", "host=/nowhere"}, 2, "--db and --postgres name two databases"},
      {{"--listen", "8080"}, 2, "--listen takes ADDRESS:PORT"},
      {{"--frobnicate", "1"}, 2, "unknown option --frobnicate"},
      {{"--db", folder / "missing/a.db", "--listen", "127.0.0.1:0"}, 1, "cannot open the database file"},
      {{"--db", folder / "b.db", "--listen", "127.0.0.1:0", "--token-secret-file", folder / "none"}, 1,
       "cannot read the token secret file"},
  };
  for (const Case& c : cases) {
    const ProgramEnd end = ServiceProcess::RunToEnd(c.arguments);
    EXPECT_EQ(end.exitCode, c.exitCode) << c.words;
    EXPECT_NE(end.stderrText.find(c.words), std::string::npos) << end.stderrText;
  }
  // A port taken by another server.
  ServiceProcess first({"--db", folder / "c.db"});
  const ProgramEnd second =
      ServiceProcess::RunToEnd({"--db", folder / "d.db", "--listen", "127.0.0.1:" + std::to_string(first.port())});
  EXPECT_EQ(second.exitCode, 1);
  EXPECT_NE(second.stderrText.find("cannot listen on 127.0.0.1:" + std::to_string(first.port())), std::string::npos)
      << second.stderrText;
}

// A stop at any moment of the start ends the service: one that came before
// the server had begun to accept used to leave it accepting for ever.
TEST(ServiceCommandLine, AStopAtAnyMomentOfTheStartEndsTheService) {
  ScratchFolder folder;
  int hung = 0;
  for (int k = 0; k < 40; ++k) {
    const std::string db = folder / ("s" + std::to_string(k) + ".db");
    if (!ServiceProcess::EndsWhenStoppedAfter({"--db", db, "--listen", "127.0.0.1:0"}, std::chrono::milliseconds(2 * k)))
      ++hung;
  }
  EXPECT_EQ(hung, 0) << "stops that left the service running";
}

}  // namespace
}  // namespace service_testing
