/*
 * Checks the two steps that turn an errno value into an HRESULT, by way of a Win32 code, first
 * each from its own table and then both in a row.
 */
#include "com/hresult.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "com/win32_error.h"

namespace com {
namespace {

TEST(HresultFromWin32, ConvertsPositiveCodesAndPassesTheRest) {
  const struct {
    DWORD win32;
    std::uint32_t hresult;
  } cases[] = {
      {0, 0},
      {5, 0x80070005},
      {112, 0x80070070},
      {12017, 0x80072EF1},
      {12027, 0x80072EFB},
      {0x12345, 0x80072345},      // only the low 16 bits survive
      {0x80004005, 0x80004005},   // already an HRESULT
      {0xFFFFFFFF, 0xFFFFFFFF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.win32);
    // 12017 is 0x2EF1, and its low 16 bits under 0x80070000 give 0x80072EF1. Zero stays zero, and
    // a code with the top bit set is negative as a signed value and passes unchanged.
    EXPECT_EQ(static_cast<std::uint32_t>(HRESULT_FROM_WIN32(c.win32)), c.hresult);
  }
  static_assert(sizeof(HRESULT) == 4);
  EXPECT_TRUE(FAILED(E_OUTOFMEMORY));
  EXPECT_TRUE(SUCCEEDED(S_FALSE));
}

TEST(Win32ErrorFromErrno, MapsTheCodesThatCallersCompare) {
  const struct {
    int errnoValue;
    DWORD win32;
  } cases[] = {
      {0, ERROR_SUCCESS},          {ENOSPC, ERROR_DISK_FULL},        {EFBIG, ERROR_DISK_FULL},
      {EDQUOT, ERROR_DISK_FULL},   {EACCES, ERROR_ACCESS_DENIED},    {EPERM, ERROR_ACCESS_DENIED},
      {ENOENT, ERROR_FILE_NOT_FOUND}, {EEXIST, ERROR_ALREADY_EXISTS}, {EWOULDBLOCK, ERROR_SHARING_VIOLATION},
      {ENOMEM, ERROR_NOT_ENOUGH_MEMORY}, {ENOTDIR, ERROR_PATH_NOT_FOUND}, {ECANCELED, ERROR_CANCELLED},
      {EIO, ERROR_IO_DEVICE},      {12345, ERROR_IO_DEVICE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.errnoValue);
    // Several errno values may share one code, and the unknown 12345 falls back to
    // ERROR_IO_DEVICE.
    EXPECT_EQ(Win32ErrorFromErrno(c.errnoValue), c.win32);
  }
  // Set right before the call, since other library calls may change errno. ENOSPC becomes 112,
  // which is 0x70.
  errno = ENOSPC;
  EXPECT_EQ(HRESULT_FROM_WIN32(LastWin32Error()), MakeHresult(0x80070070));
}

}  // namespace
}  // namespace com
