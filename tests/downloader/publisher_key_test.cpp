// The publisher key's text form: the build setting and stubtool keygen's
// output must mean the same 32 bytes, and anything else must not pass as a
// key (read as "no key", it would turn the signature check off).
#include "downloader/publisher_key.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using downloader::ParsePublisherKey;

const std::string kKey = "ba77039af8cbf7f9216114e581dad34cce2018ddefdd0827e5ff9d79e56e31fd";

TEST(PublisherKey, ReadsExactlySixtyFourHexDigits) {
  const auto key = ParsePublisherKey(kKey);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->bytes[0], 0xBA);
  EXPECT_EQ(key->bytes[31], 0xFD);
  EXPECT_EQ(downloader::FormatPublisherKey(*key), kKey);
  std::string upper = kKey;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_TRUE(ParsePublisherKey(upper));
  EXPECT_EQ(ParsePublisherKey(upper)->bytes, key->bytes);

  const std::string refused[] = {
      "",
      kKey.substr(1),
      kKey + "0",
      " " + kKey,
      kKey + "\n",
      "g" + kKey.substr(1),
      kKey.substr(0, 63) + "-",
      // The same bytes in base64 are not this form.
      "uncDmvjL9/khYRTlgdrTTM4gGN3v3QgnVf+dnnluMf0=",
  };
  for (const std::string& text : refused) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ParsePublisherKey(text));
  }
}

}  // namespace
