// A publisher's Ed25519 key pair made and used through the openssl command:
// a signer that shares no code with the engine's verifier.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "downloader/publisher_key.h"
#include "support/scratch_folder.h"

namespace engine_testing {

class PublisherSigner {
 public:
  PublisherSigner() {
    Openssl("genpkey -algorithm ed25519 -out '" + folder_ / "key.pem" + "'");
    Openssl("pkey -in '" + folder_ / "key.pem" + "' -pubout -outform DER -out '" + folder_ / "public.der" + "'");
    // The DER form of an Ed25519 public key ends in its 32 raw bytes.
    const std::string der = testing_support::ReadTextFile(folder_ / "public.der");
    EXPECT_GE(der.size(), key_.bytes.size());
    if (der.size() >= key_.bytes.size())
      der.copy(reinterpret_cast<char*>(key_.bytes.data()), key_.bytes.size(), der.size() - key_.bytes.size());
  }

  const downloader::PublisherKey& key() const { return key_; }

  // The detached signature over bytes.
  std::string Sign(const std::string& bytes) const {
    testing_support::WriteTextFile(folder_ / "message", bytes);
    Openssl("pkeyutl -sign -rawin -inkey '" + folder_ / "key.pem" + "' -in '" + folder_ / "message" + "' -out '" +
            folder_ / "signature" + "'");
    return testing_support::ReadTextFile(folder_ / "signature");
  }

 private:
  void Openssl(const std::string& arguments) const {
    const int status = std::system(("openssl " + arguments + " 2>&1").c_str());
    EXPECT_EQ(status, 0) << "openssl " << arguments;
  }

  testing_support::ScratchFolder folder_;
  downloader::PublisherKey key_;
};

}  // namespace engine_testing
