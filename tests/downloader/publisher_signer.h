// A publisher's Ed25519 key pair made and used through the openssl command,
// and the statements it signs: a signer that shares no code with the
// engine's verifier.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "downloader/publisher_key.h"
#include "support/scratch_folder.h"

namespace engine_testing {

// The fields of a statement as its text writes them.
struct StatementText {
  std::string product;
  std::string file;
  std::string version;
  std::string metaSha256;
  std::string packageSha256;
  std::string expires;
};

inline std::string StatementLines(const StatementText& s) {
  return "package-statement: 1\nproduct: " + s.product + "\nfile: " + s.file + "\nversion: " + s.version +
         "\nmeta-sha256: " + s.metaSha256 + "\npackage-sha256: " + s.packageSha256 + "\nexpires: " + s.expires + "\n";
}

// The SHA-256 of bytes in lower-case hex, as openssl computes it.
inline std::string OpensslSha256(const std::string& bytes) {
  testing_support::ScratchFolder folder;
  testing_support::WriteTextFile(folder / "data", bytes);
  const std::string command = "openssl dgst -sha256 -r '" + folder / "data" + "' > '" + folder / "digest" + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return testing_support::ReadTextFile(folder / "digest").substr(0, 64);
}

class PublisherSigner {
 public:
  // A new key pair, or the one whose private half is in privateKeyPem.
  explicit PublisherSigner(const std::string& privateKeyPem = "") : keyPem_(privateKeyPem) {
    if (keyPem_.empty()) {
      keyPem_ = folder_ / "key.pem";
      Openssl("genpkey -algorithm ed25519 -out '" + keyPem_ + "'");
    }
    Openssl("pkey -in '" + keyPem_ + "' -pubout -outform DER -out '" + folder_ / "public.der" + "'");
    // The DER form of an Ed25519 public key ends in its 32 raw bytes.
    const std::string der = testing_support::ReadTextFile(folder_ / "public.der");
    EXPECT_GE(der.size(), key_.bytes.size());
    if (der.size() >= key_.bytes.size())
      der.copy(reinterpret_cast<char*>(key_.bytes.data()), key_.bytes.size(), der.size() - key_.bytes.size());
  }

  const downloader::PublisherKey& key() const { return key_; }

  // A package statement in the documented form, written here line by line
  // (not by the engine's formatter), signed over its first seven lines.
  std::string SignStatement(const StatementText& statement) const {
    const std::string lines = StatementLines(statement);
    std::string hex;
    for (const unsigned char byte : Sign(lines)) {
      char digits[3];
      std::snprintf(digits, sizeof digits, "%02x", byte);
      hex += digits;
    }
    return lines + "signature: " + hex + "\n";
  }

  // The detached signature over bytes.
  std::string Sign(const std::string& bytes) const {
    testing_support::WriteTextFile(folder_ / "message", bytes);
    Openssl("pkeyutl -sign -rawin -inkey '" + keyPem_ + "' -in '" + folder_ / "message" + "' -out '" +
            folder_ / "signature" + "'");
    return testing_support::ReadTextFile(folder_ / "signature");
  }

 private:
  void Openssl(const std::string& arguments) const {
    const int status = std::system(("openssl " + arguments + " 2>&1").c_str());
    EXPECT_EQ(status, 0) << "openssl " << arguments;
  }

  testing_support::ScratchFolder folder_;
  std::string keyPem_;
  downloader::PublisherKey key_;
};

}  // namespace engine_testing
