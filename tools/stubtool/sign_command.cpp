// stubtool keygen PRIVATE_KEY_FILE: makes the publisher's Ed25519 key pair,
// keeps the private key in PRIVATE_KEY_FILE (PEM, readable by its owner
// only) and prints the public key in the form the build setting
// STUB_PUBLISHER_KEY takes.
//
// stubtool sign PRIVATE_KEY_FILE PACKAGE.meta --version V --expires DATE:
// writes PACKAGE.meta.sig, the publisher's signed statement
// (downloader/package_statement.h) that a build with that public key asks
// for before it trusts the meta file: this build's product code, PACKAGE's
// file name, version V, the SHA-256 of PACKAGE.meta and of PACKAGE, and
// the expiry DATE (YYYY-MM-DD, the start of that day in UTC, or
// YYYY-MM-DDTHH:MM:SSZ). PACKAGE must be beside its meta file and match it
// block by block: a statement for a stale meta file would only be refused
// later, on the user's machine.

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "downloader/dotted_version.h"
#include "downloader/download_meta.h"
#include "downloader/evp_handles.h"
#include "downloader/package_statement.h"
#include "downloader/publisher_key.h"
#include "downloader/sha1.h"
#include "downloader/sha256.h"
#include "downloader/utc_time_text.h"
#include "stubtool/commands.h"
#include "sys/file_io.h"
#include "sys/unique_fd.h"

#ifndef STUB_PRO_PRODUCT_CODE
#error "STUB_PRO_PRODUCT_CODE is a build-time setting (CMakeLists.txt)"
#endif

namespace stubtool {
namespace {

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};
using Key = downloader::EvpKey;
using File = std::unique_ptr<FILE, FileCloser>;

// Written beside the target and renamed into place, so that a reader never
// finds half a file, with the mode given.
sys::Result<void> ReplaceFile(const std::string& target, const void* data, std::size_t size, mode_t mode) {
  const std::string partial = target + ".partial";
  sys::UniqueFd out(::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  sys::Result<void> replaced = out ? sys::WriteAll(out.Get(), data, size) : sys::LastErrno();
  if (replaced.ok()) replaced = sys::CheckCall(::fsync(out.Get()));
  if (replaced.ok()) replaced = sys::CheckCall(::rename(partial.c_str(), target.c_str()));
  if (!replaced.ok()) ::unlink(partial.c_str());
  return replaced;
}

bool ReadWholeFile(const std::string& path, std::vector<unsigned char>& bytes) {
  sys::UniqueFd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return false;
  unsigned char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(in.Get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    bytes.insert(bytes.end(), buffer, buffer + got);
  }
}

Key ReadPrivateKey(const std::string& path) {
  const File in(std::fopen(path.c_str(), "rbe"));
  if (!in) {
    std::fprintf(stderr, "stubtool sign: cannot open %s: %s\n", path.c_str(), std::strerror(errno));
    return nullptr;
  }
  Key key(PEM_read_PrivateKey(in.get(), nullptr, nullptr, nullptr));
  if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
    std::fprintf(stderr, "stubtool sign: %s holds no Ed25519 private key\n", path.c_str());
    return nullptr;
  }
  return key;
}

// The expiry as --expires gives it: a whole UTC time, or a date alone for
// the start of that day.
std::optional<std::int64_t> ParseExpiry(std::string_view text) {
  if (text.size() == 10) return downloader::ParseUtcTime(std::string(text) + "T00:00:00Z");
  return downloader::ParseUtcTime(text);
}

struct SignOptions {
  std::string keyPath;
  std::string metaPath;
  std::string version;
  std::optional<std::int64_t> expires;
};

// The two paths, then --version and --expires once each, in either order.
bool ParseSignArguments(Arguments arguments, SignOptions& options) {
  if (arguments.size() != 6) return false;
  options.keyPath = arguments[0];
  options.metaPath = arguments[1];
  bool haveVersion = false, haveExpiry = false;
  for (std::size_t i = 2; i < arguments.size(); i += 2) {
    if (arguments[i] == "--version" && !haveVersion) {
      options.version = arguments[i + 1];
      haveVersion = true;
    } else if (arguments[i] == "--expires" && !haveExpiry) {
      options.expires = ParseExpiry(arguments[i + 1]);
      haveExpiry = true;
    } else {
      return false;
    }
  }
  return true;
}

// The SHA-256 of the whole package, read once, each block checked against
// the meta file on the way. False, having said why, when the two differ or
// the package cannot be read.
bool DigestPackageAgainstMeta(const std::string& package, const downloader::DownloadMetaSimple& meta,
                              downloader::Sha256& digest) {
  sys::UniqueFd in(::open(package.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) {
    std::fprintf(stderr, "stubtool sign: cannot open %s: %s\n", package.c_str(), std::strerror(errno));
    return false;
  }
  downloader::Sha256Hasher hasher;
  const auto block = std::make_unique<std::uint8_t[]>(downloader::kBlockSize);
  std::int64_t total = 0;
  for (std::size_t index = 0;; ++index) {
    ssize_t got;
    do got = ::pread(in.Get(), block.get(), downloader::kBlockSize, total);
    while (got < 0 && errno == EINTR);
    if (got < 0) {
      std::fprintf(stderr, "stubtool sign: cannot read %s: %s\n", package.c_str(), std::strerror(errno));
      return false;
    }
    if (got == 0) break;
    const std::span<const std::uint8_t> bytes(block.get(), static_cast<std::size_t>(got));
    downloader::Digest blockDigest;
    if (index >= meta.digests.size() || !downloader::Sha1Digest(bytes, blockDigest) ||
        blockDigest != meta.digests[index] || !hasher.Update(bytes)) {
      std::fprintf(stderr,
                   "stubtool sign: %s does not match its meta file from block %zu on: run stubtool meta again\n",
                   package.c_str(), index);
      return false;
    }
    total += got;
  }
  if (total != meta.total) {
    std::fprintf(stderr, "stubtool sign: %s is %lld bytes, its meta file says %lld: run stubtool meta again\n",
                 package.c_str(), static_cast<long long>(total), static_cast<long long>(meta.total));
    return false;
  }
  if (!hasher.Finish(digest)) {
    std::fprintf(stderr, "stubtool sign: SHA-256 failed\n");
    return false;
  }
  return true;
}

bool SignBytes(EVP_PKEY* key, std::string_view message,
               std::array<std::uint8_t, downloader::kPublisherSignatureSize>& signature) {
  std::size_t signatureSize = signature.size();
  const downloader::DigestContext context(EVP_MD_CTX_new());
  return context && EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key) == 1 &&
         EVP_DigestSign(context.get(), signature.data(), &signatureSize,
                        reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1 &&
         signatureSize == signature.size();
}

}  // namespace

int RunKeygen(Arguments arguments) {
  if (arguments.size() != 1) {
    std::fprintf(stderr, "usage: stubtool keygen PRIVATE_KEY_FILE\n");
    return 2;
  }
  const std::string path(arguments[0]);
  const Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  downloader::PublisherKey publicKey;
  std::size_t publicSize = publicKey.bytes.size();
  if (!key || EVP_PKEY_get_raw_public_key(key.get(), publicKey.bytes.data(), &publicSize) != 1 ||
      publicSize != publicKey.bytes.size()) {
    std::fprintf(stderr, "stubtool keygen: OpenSSL cannot make an Ed25519 key\n");
    return 1;
  }
  // Never over an existing key: whatever it signed could not be signed again.
  sys::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  File out(fd ? ::fdopen(fd.Get(), "w") : nullptr);
  if (!out) {
    std::fprintf(stderr, "stubtool keygen: cannot create %s: %s\n", path.c_str(), std::strerror(errno));
    return 1;
  }
  static_cast<void>(fd.Release());  // the stream owns it now
  const bool written = PEM_write_PrivateKey(out.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1 &&
                       std::fflush(out.get()) == 0 && ::fsync(::fileno(out.get())) == 0;
  if (std::fclose(out.release()) != 0 || !written) {
    std::fprintf(stderr, "stubtool keygen: cannot write %s\n", path.c_str());
    ::unlink(path.c_str());
    return 1;
  }
  std::printf("%s\n", downloader::FormatPublisherKey(publicKey).c_str());
  return 0;
}

int RunSign(Arguments arguments) {
  SignOptions options;
  if (!ParseSignArguments(arguments, options)) {
    std::fprintf(stderr, "usage: stubtool sign PRIVATE_KEY_FILE PACKAGE.meta --version V --expires DATE\n");
    return 2;
  }
  constexpr std::string_view kMetaSuffix = ".meta";
  if (!options.metaPath.ends_with(kMetaSuffix) || options.metaPath.size() == kMetaSuffix.size()) {
    std::fprintf(stderr, "stubtool sign: %s is not named PACKAGE.meta\n", options.metaPath.c_str());
    return 1;
  }
  if (!downloader::ParseDottedVersion(options.version)) {
    std::fprintf(stderr, "stubtool sign: version %s is not dotted numbers (such as 3.2.1045)\n",
                 options.version.c_str());
    return 1;
  }
  if (!options.expires) {
    std::fprintf(stderr, "stubtool sign: the expiry is not YYYY-MM-DD or YYYY-MM-DDTHH:MM:SSZ\n");
    return 1;
  }
  if (*options.expires <= static_cast<std::int64_t>(std::time(nullptr))) {
    std::fprintf(stderr, "stubtool sign: that expiry has passed: every installer would refuse the statement\n");
    return 1;
  }
  const Key key = ReadPrivateKey(options.keyPath);
  if (!key) return 1;
  std::vector<unsigned char> metaBytes;
  if (!ReadWholeFile(options.metaPath, metaBytes)) {
    std::fprintf(stderr, "stubtool sign: cannot read %s: %s\n", options.metaPath.c_str(), std::strerror(errno));
    return 1;
  }
  downloader::DownloadMetaSimple meta;
  if (!downloader::CreateDownloadMetaSimple(metaBytes, &meta)) {
    std::fprintf(stderr, "stubtool sign: %s is no meta file\n", options.metaPath.c_str());
    return 1;
  }
  const std::string package = options.metaPath.substr(0, options.metaPath.size() - kMetaSuffix.size());
  downloader::PackageStatement statement;
  statement.productCode = STUB_PRO_PRODUCT_CODE;
  statement.fileName = std::filesystem::path(package).filename().string();
  statement.version = options.version;
  statement.expires = *options.expires;
  if (!downloader::Sha256Digest(metaBytes, statement.metaSha256) ||
      !DigestPackageAgainstMeta(package, meta, statement.packageSha256))
    return 1;
  const std::optional<std::string> lines = downloader::FormatStatementLines(statement);
  if (!lines) {
    std::fprintf(stderr,
                 "stubtool sign: a statement cannot name the file %s (printable ASCII, no blanks, at most %zu)\n",
                 statement.fileName.c_str(), downloader::kMaxStatementFileBytes);
    return 1;
  }
  std::array<std::uint8_t, downloader::kPublisherSignatureSize> signature{};
  if (!SignBytes(key.get(), *lines, signature)) {
    std::fprintf(stderr, "stubtool sign: OpenSSL cannot sign the statement\n");
    return 1;
  }
  const std::string document = downloader::AppendStatementSignature(*lines, signature);
  const std::string target = options.metaPath + ".sig";
  if (const sys::Result<void> written = ReplaceFile(target, document.data(), document.size(), 0644); !written.ok()) {
    std::fprintf(stderr, "stubtool sign: cannot write %s: %s\n", target.c_str(), written.ErrorText().c_str());
    return 1;
  }
  std::printf("%s\n", target.c_str());
  return 0;
}

}  // namespace stubtool
