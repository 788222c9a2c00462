/*
 * Two table-driven tests check pure functions, with no server or transfer involved. The first maps
 * libcurl result codes to Win32 error numbers and then wraps one in an HRESULT; the second parses
 * Content-Range header values into offset, size and total.
 */
#include "downloader/curl_errors.h"

#include <gtest/gtest.h>

#include "downloader/content_range.h"

namespace {

TEST(CurlErrorsTest, EachFailureGivesTheOriginalClientsError) {
  struct Case {
    CURLcode code;
    com::DWORD win32;
  };
  const Case cases[] = {
      {CURLE_OK, 0},
      {CURLE_PARTIAL_FILE, 0},
      {CURLE_COULDNT_RESOLVE_HOST, 12007},
      {CURLE_COULDNT_RESOLVE_PROXY, 12007},
      {CURLE_COULDNT_CONNECT, 12029},
      {CURLE_OPERATION_TIMEDOUT, 12002},
      {CURLE_SEND_ERROR, 12030},
      {CURLE_RECV_ERROR, 12031},
      {CURLE_SSL_CONNECT_ERROR, 12157},
      {CURLE_PEER_FAILED_VERIFICATION, 12175},
      {CURLE_GOT_NOTHING, 12152},
      {CURLE_WEIRD_SERVER_REPLY, 12152},
      {CURLE_TOO_MANY_REDIRECTS, 12156},
      {CURLE_UNSUPPORTED_PROTOCOL, 12006},
      {CURLE_URL_MALFORMAT, 12005},
      {CURLE_WRITE_ERROR, 12017},
      {CURLE_OUT_OF_MEMORY, 14},
      {CURLE_FAILED_INIT, 12004},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(curl_easy_strerror(c.code));
    EXPECT_EQ(downloader::Win32ErrorFromCurl(c.code), c.win32);
  }
  // 12029 is 0x2EFD, and the Win32 facility puts 0x8007 in the upper half, hence 0x80072EFD.
  EXPECT_EQ(com::HRESULT_FROM_WIN32(downloader::Win32ErrorFromCurl(CURLE_COULDNT_CONNECT)),
            com::MakeHresult(0x80072EFD));
}

TEST(ContentRangeTest, ReadsThePatternAndRefusesTheRest) {
  struct Case {
    const char* text;
    bool parsed;
    std::int64_t offset, size, total;
  };
  // Both ends are inclusive, so 100-199 gives size 199 - 100 + 1 = 100. In the last row that same
  // sum would overflow 64 bits.
  const Case cases[] = {
      {"bytes 100-199/1000", true, 100, 100, 1000},
      {"bytes 0-0/1", true, 0, 1, 1},
      {"bytes */1000", false, 0, 0, -1},
      {"bytes 100-199/*", false, 0, 0, -1},
      {"bytes 100-199", false, 0, 0, -1},
      {"items 1-2/3", false, 0, 0, -1},
      {"bytes -9223372036854775808-9223372036854775807/1", false, 0, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A fresh range for each case: after a refusal it must read 0, 0 and -1.
    downloader::ContentRange range;
    EXPECT_EQ(downloader::ParseContentRange(c.text, range), c.parsed);
    EXPECT_EQ(range.offset, c.offset);
    EXPECT_EQ(range.size, c.size);
    EXPECT_EQ(range.total, c.total);
  }
}

}  // namespace
