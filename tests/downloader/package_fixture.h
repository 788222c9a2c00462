// A served folder with packages of random bytes and their meta files, and a
// stubserver over it, for the engine's tests over real loopback HTTP.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "com/com_ptr.h"
#include "downloader/download_meta.h"
#include "downloader/sha1.h"
#include "engine_recorders.h"
#include "support/random_bytes.h"
#include "support/scratch_folder.h"
#include "support/stub_server_process.h"

namespace engine_testing {

// Gives each test a scratch folder to serve, packages with matching meta files, and a stub server
// whose requests can be read back. A test fills root_, calls Serve with the faults it wants, runs
// a task against Url, then compares the result with the bytes AddPackage returned and the lines in
// logger_. Url, Served and server dereference server_, which is empty until Serve has run.
constexpr std::int64_t kMiB = 1 << 20;

using testing_support::RandomBytes;

inline std::string MetaFileOf(const std::string& package) {
  downloader::DownloadMetaSimple meta;
  meta.total = static_cast<std::int64_t>(package.size());
  // One digest for each started MiB, the last piece cut to what is left: 1.5 MiB gives two
  // digests, the second over 524288 bytes, and an empty package gives none.
  for (std::size_t at = 0; at < package.size(); at += kMiB) {
    const std::size_t n = std::min<std::size_t>(kMiB, package.size() - at);
    downloader::Sha1Digest(std::span(reinterpret_cast<const std::uint8_t*>(package.data() + at), n),
                           meta.digests.emplace_back());
  }
  const auto bytes = downloader::SerializeDownloadMeta(meta);
  return std::string(bytes.begin(), bytes.end());
}

class ServedPackages : public ::testing::Test {
 protected:
  // Writes root/name and, with meta, root/name.meta; returns the bytes.
  std::string AddPackage(const std::string& name, std::size_t size, bool meta = true, unsigned seed = 1) {
    std::string bytes = RandomBytes(size, seed);
    testing_support::WriteTextFile(root_ / name, bytes);
    if (meta) testing_support::WriteTextFile(root_ / (name + ".meta"), MetaFileOf(bytes));
    return bytes;
  }
  void AddFile(const std::string& name, const std::string& bytes) { testing_support::WriteTextFile(root_ / name, bytes); }

  testing_support::StubServerProcess& Serve(std::vector<std::string> faults = {}) {
    testing_support::StubServerOptions options;
    options.root = root_.path();
    options.faults = std::move(faults);
    // emplace destroys the server of an earlier call before it constructs the new one, so a
    // reference from that call no longer holds.
    server_.emplace(options);
    return *server_;
  }
  testing_support::StubServerProcess& server() { return *server_; }
  std::string Url(const std::string& path) { return server_->Url(path); }

  // The requests served for path, in order.
  std::vector<testing_support::ServedRequest> Served(const std::string& path) {
    std::vector<testing_support::ServedRequest> matching;
    // The target must equal path exactly, so a request for name.meta is not counted under name.
    for (auto& request : server_->ServedRequests())
      if (request.target == path) matching.push_back(request);
    return matching;
  }

  com::ComPtr<RecordingLogger> logger_ = Make<RecordingLogger>();
  testing_support::ScratchFolder root_;
  testing_support::ScratchFolder local_;

 private:
  // Declared after root_, so it is destroyed first and the server goes before the folder it
  // serves.
  std::optional<testing_support::StubServerProcess> server_;
};

}  // namespace engine_testing
