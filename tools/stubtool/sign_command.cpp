// stubtool keygen PRIVATE_KEY_FILE: makes the publisher's Ed25519 key pair,
// keeps the private key in PRIVATE_KEY_FILE (PEM, readable by its owner
// only) and prints the public key in the form the build setting
// STUB_PUBLISHER_KEY takes.
//
// stubtool sign PRIVATE_KEY_FILE PACKAGE.meta: writes PACKAGE.meta.sig, the
// detached signature over the meta file's bytes that a build with that
// public key asks for before it trusts the meta file.

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "downloader/evp_handles.h"
#include "downloader/meta_signature.h"
#include "downloader/publisher_key.h"
#include "stubtool/commands.h"
#include "sys/file_io.h"
#include "sys/unique_fd.h"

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
  if (arguments.size() != 2) {
    std::fprintf(stderr, "usage: stubtool sign PRIVATE_KEY_FILE PACKAGE.meta\n");
    return 2;
  }
  const Key key = ReadPrivateKey(std::string(arguments[0]));
  if (!key) return 1;
  const std::string metaPath(arguments[1]);
  std::vector<unsigned char> meta;
  if (!ReadWholeFile(metaPath, meta)) {
    std::fprintf(stderr, "stubtool sign: cannot read %s: %s\n", metaPath.c_str(), std::strerror(errno));
    return 1;
  }
  unsigned char signature[downloader::kMetaSignatureSize];
  std::size_t signatureSize = sizeof signature;
  const downloader::DigestContext context(EVP_MD_CTX_new());
  static const unsigned char kNothing = 0;
  if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(context.get(), signature, &signatureSize, meta.empty() ? &kNothing : meta.data(), meta.size()) !=
          1 ||
      signatureSize != sizeof signature) {
    std::fprintf(stderr, "stubtool sign: OpenSSL cannot sign %s\n", metaPath.c_str());
    return 1;
  }
  const std::string target = metaPath + ".sig";
  if (const sys::Result<void> written = ReplaceFile(target, signature, sizeof signature, 0644); !written.ok()) {
    std::fprintf(stderr, "stubtool sign: cannot write %s: %s\n", target.c_str(), written.ErrorText().c_str());
    return 1;
  }
  std::printf("%s\n", target.c_str());
  return 0;
}

}  // namespace stubtool
