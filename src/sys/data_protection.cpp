#include "sys/data_protection.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>

#include "sys/file_io.h"

namespace sys {
namespace {

constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
// Changing this makes every blob protected so far unreadable: it names the
// scheme, not a secret.
constexpr char kKeyInfo[] = "machine-scope data protection v1";

// Wipes the key when it goes out of scope, whichever way the caller leaves.
struct Key {
  std::array<unsigned char, kKeySize> bytes{};
  ~Key() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

struct KdfFree {
  void operator()(EVP_KDF* kdf) const { EVP_KDF_free(kdf); }
};
struct KdfCtxFree {
  void operator()(EVP_KDF_CTX* ctx) const { EVP_KDF_CTX_free(ctx); }
};

std::string_view Trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kSpace);
  return text.substr(first, last - first + 1);
}

// Not a system call's: the library keeps its own error queue.
constexpr int kCipherFailed = EIO;

// The first non-empty line, trimmed, of the first file that has one; else
// why the last file tried gave none.
Result<std::string> ReadMachineIdentity(const DataProtectionKeySource& source) {
  int error = ENOENT;
  for (const auto& path : source.machineIdFiles) {
    const auto content = ReadWholeFile(path);
    if (!content.ok()) {
      error = content.error();
      continue;
    }
    error = ENODATA;
    std::string_view rest = content.value();
    while (!rest.empty()) {
      const auto end = rest.find('\n');
      const auto line = Trim(rest.substr(0, end));
      if (!line.empty()) return std::string(line);
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
  }
  return Errno(error);
}

Result<void> DeriveKey(const DataProtectionKeySource& source, std::string_view entropy, Key& key) {
  SYS_TRY_ASSIGN(std::string identity, ReadMachineIdentity(source));

  std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
  std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx(kdf ? EVP_KDF_CTX_new(kdf.get()) : nullptr);
  if (!ctx) {
    OPENSSL_cleanse(identity.data(), identity.size());
    return Errno(kCipherFailed);
  }

  char digest[] = "SHA256";
  std::string salt(entropy);
  std::string info(kKeyInfo);
  OSSL_PARAM params[5];
  OSSL_PARAM* p = params;
  *p++ = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
  *p++ = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, identity.data(), identity.size());
  // HKDF without a salt is HKDF with a zero salt; both give the same key.
  if (!salt.empty()) {
    *p++ = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, salt.data(), salt.size());
  }
  *p++ = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info.data(), info.size());
  *p = OSSL_PARAM_construct_end();

  const bool ok = EVP_KDF_derive(ctx.get(), key.bytes.data(), key.bytes.size(), params) == 1;
  OPENSSL_cleanse(identity.data(), identity.size());
  if (!ok) return Errno(kCipherFailed);
  return {};
}

int ToInt(std::size_t size) { return static_cast<int>(size); }

}  // namespace

Result<Bytes> ProtectData(const Bytes& plain, std::string_view entropy, const DataProtectionKeySource& source) {
  // The cipher's length arguments are int; anything near that is not ours.
  if (plain.size() > (1u << 30)) return Errno(EMSGSIZE);
  Key key;
  SYS_TRY(DeriveKey(source, entropy, key));

  Bytes blob(kNonceSize + plain.size() + kTagSize);
  unsigned char* nonce = blob.data();
  unsigned char* cipherText = blob.data() + kNonceSize;
  unsigned char* tag = cipherText + plain.size();
  if (RAND_bytes(nonce, ToInt(kNonceSize)) != 1) return Errno(kCipherFailed);

  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return Errno(kCipherFailed);
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, ToInt(kNonceSize), nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes.data(), nonce) != 1) {
    return Errno(kCipherFailed);
  }
  int written = 0;
  if (!plain.empty() && EVP_EncryptUpdate(ctx.get(), cipherText, &written, plain.data(), ToInt(plain.size())) != 1) {
    return Errno(kCipherFailed);
  }
  int finalWritten = 0;
  if (EVP_EncryptFinal_ex(ctx.get(), cipherText + written, &finalWritten) != 1) return Errno(kCipherFailed);
  if (static_cast<std::size_t>(written + finalWritten) != plain.size()) return Errno(kCipherFailed);
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, ToInt(kTagSize), tag) != 1) {
    return Errno(kCipherFailed);
  }
  return blob;
}

Result<Bytes> UnprotectData(const Bytes& blob, std::string_view entropy, const DataProtectionKeySource& source) {
  if (blob.size() > (1u << 30)) return Errno(EMSGSIZE);
  if (blob.size() < kNonceSize + kTagSize) return Errno(EBADMSG);
  Key key;
  SYS_TRY(DeriveKey(source, entropy, key));

  const std::size_t plainSize = blob.size() - kNonceSize - kTagSize;
  const unsigned char* nonce = blob.data();
  const unsigned char* cipherText = blob.data() + kNonceSize;
  // The tag control takes a non-const buffer, though it only reads it.
  std::array<unsigned char, kTagSize> tag{};
  std::copy_n(cipherText + plainSize, kTagSize, tag.begin());

  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return Errno(kCipherFailed);
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, ToInt(kNonceSize), nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes.data(), nonce) != 1) {
    return Errno(kCipherFailed);
  }
  Bytes plain(plainSize);
  int written = 0;
  if (plainSize != 0 && EVP_DecryptUpdate(ctx.get(), plain.data(), &written, cipherText, ToInt(plainSize)) != 1) {
    return Errno(kCipherFailed);
  }
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, ToInt(kTagSize), tag.data()) != 1) {
    return Errno(kCipherFailed);
  }
  int finalWritten = 0;
  // GCM writes nothing at the end; an empty plain text still needs a valid
  // pointer to pass.
  unsigned char none[1];
  unsigned char* finalOut = plain.empty() ? none : plain.data() + written;
  // Until the tag checks out the output is unauthenticated: never hand it on.
  if (EVP_DecryptFinal_ex(ctx.get(), finalOut, &finalWritten) != 1 ||
      static_cast<std::size_t>(written + finalWritten) != plainSize) {
    OPENSSL_cleanse(plain.data(), plain.size());
    return Errno(EBADMSG);
  }
  return plain;
}

}  // namespace sys
