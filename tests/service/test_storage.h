// The two databases the same suite runs on: a fresh SQLite file, or a
// fresh database on the program's own PostgreSQL server (started at the
// first test that needs it, stopped after the last). The test reads the
// rows through the service's own Database, as the dashboard does.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "postgres_server.h"
#include "service/postgres_database.h"
#include "service/sqlite_database.h"
#include "support/scratch_folder.h"

namespace service_testing {

enum class StorageKind { kSqlite, kPostgres };

inline std::string StorageName(const testing::TestParamInfo<StorageKind>& info) {
  return info.param == StorageKind::kSqlite ? "SQLite" : "PostgreSQL";
}

class PostgresEnvironment : public testing::Environment {
 public:
  static PostgresServer& Server() {
    if (!server_) server_ = std::make_unique<PostgresServer>();
    return *server_;
  }
  void TearDown() override { server_.reset(); }

 private:
  static inline std::unique_ptr<PostgresServer> server_;
};

inline testing::Environment* const kPostgresEnvironment = testing::AddGlobalTestEnvironment(new PostgresEnvironment);

class TestStorage {
 public:
  explicit TestStorage(StorageKind kind) : kind_(kind) {
    if (kind == StorageKind::kSqlite) {
      arguments_ = {"--db", folder_ / "reports.db"};
    } else {
      static int databases = 0;
      conninfo_ = PostgresEnvironment::Server().CreateDatabase("suite_" + std::to_string(++databases));
      arguments_ = {"--postgres", conninfo_};
    }
  }

  const std::vector<std::string>& ServiceArguments() const { return arguments_; }
  std::string SqlitePath() const { return folder_ / "reports.db"; }

  service::Database& Database() {
    if (!database_) {
      std::string error;
      if (kind_ == StorageKind::kSqlite)
        database_ = service::SqliteDatabase::Open(SqlitePath(), error);
      else
        database_ = service::PostgresDatabase::Open(conninfo_, error);
      if (!database_) throw std::runtime_error("the test cannot open its database: " + error);
    }
    return *database_;
  }

  // The rows of a query the test expects to succeed.
  std::vector<service::Row> Rows(const std::string& sql) {
    const service::QueryResult result = Database().Run(sql, {});
    EXPECT_TRUE(result.ok) << sql << ": " << result.error;
    return result.rows;
  }

  // The one value of a query of one row and column ("" for NULL).
  std::string Value(const std::string& sql) {
    const auto rows = Rows(sql);
    if (rows.size() != 1 || rows[0].size() != 1) return "<" + std::to_string(rows.size()) + " rows>";
    return rows[0][0].value_or("");
  }

 private:
  StorageKind kind_;
  testing_support::ScratchFolder folder_;
  std::string conninfo_;
  std::vector<std::string> arguments_;
  std::unique_ptr<service::Database> database_;
};

}  // namespace service_testing
