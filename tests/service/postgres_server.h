// A PostgreSQL server of the test's own: initialised into a scratch folder
// by the postgres account (the server refuses to run as root), listening
// only on a socket in that folder, stopped and removed with the object.
// Never a shared or system instance.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "support/run_command.h"
#include "support/scratch_folder.h"

namespace service_testing {

class PostgresServer {
 public:
  PostgresServer() {
    const std::string bin = ServerPrograms();
    // The postgres account must reach its folder inside the scratch folder.
    chmod(folder_.path().c_str(), 0755);
    const std::string data = folder_ / "data";
    Run("chown postgres: " + folder_.path());
    Run("runuser -u postgres -- " + bin + "/initdb -D " + data + " --auth=trust -U postgres -E UTF8 --no-sync");
    // fsync stays on: the ingest's commits are measured as they are in use.
    Run("runuser -u postgres -- " + bin + "/pg_ctl -D " + data + " -l " + (folder_ / "server.log") +
        " -w -o \"-k " + folder_.path() + " -c listen_addresses='' -p 5432\" start");
    started_ = true;
  }
  ~PostgresServer() {
    if (started_)
      testing_support::RunCommand("runuser -u postgres -- " + ServerPrograms() + "/pg_ctl -D " + (folder_ / "data") +
                                  " -m immediate -w stop");
  }
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  // libpq's connection string for database `name`.
  std::string Conninfo(const std::string& name = "postgres") const {
    return "host=" + folder_.path() + " port=5432 user=postgres dbname=" + name;
  }

  // A fresh, empty database for one test.
  std::string CreateDatabase(const std::string& name) {
    Run("runuser -u postgres -- psql -h " + folder_.path() + " -p 5432 -d postgres -qAtc 'CREATE DATABASE " + name +
        "'");
    return Conninfo(name);
  }

 private:
  static std::string ServerPrograms() {
    std::string newest;
    for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql")) {
      const std::string bin = entry.path().string() + "/bin";
      if (std::filesystem::exists(bin + "/initdb") && bin > newest) newest = bin;
    }
    if (newest.empty()) throw std::runtime_error("PostgreSQL's server programs are missing (scripts/deps: postgresql)");
    return newest;
  }

  void Run(const std::string& command) {
    const testing_support::CommandResult result = testing_support::RunCommand(command);
    if (result.exitCode != 0) throw std::runtime_error("PostgreSQL: `" + command + "` failed: " + result.output);
  }

  testing_support::ScratchFolder folder_;
  bool started_ = false;
};

}  // namespace service_testing
