// Result codes in the Windows encoding that every contract of this program
// speaks: HRESULTs compared by pages and result tables, Win32 error codes
// compared by the download engine and the machine identifier.
#pragma once

#include <cstdint>

namespace com {

// 32 bits on every platform; `long` is 64 bits here and must not carry these.
using HRESULT = std::int32_t;
using DWORD = std::uint32_t;

constexpr HRESULT MakeHresult(std::uint32_t bits) { return static_cast<HRESULT>(bits); }

constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

// A Win32 code e above zero becomes 0x80070000 | (e & 0xFFFF); zero and values
// that already look like an HRESULT (sign bit set) pass unchanged.
constexpr HRESULT HRESULT_FROM_WIN32(DWORD e) {
  const auto asSigned = static_cast<HRESULT>(e);
  if (asSigned <= 0) return asSigned;
  return MakeHresult(0x80070000u | (e & 0xFFFFu));
}

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = MakeHresult(0x80004001);
constexpr HRESULT E_NOINTERFACE = MakeHresult(0x80004002);
constexpr HRESULT E_POINTER = MakeHresult(0x80004003);
constexpr HRESULT E_ABORT = MakeHresult(0x80004004);
constexpr HRESULT E_FAIL = MakeHresult(0x80004005);
constexpr HRESULT E_UNEXPECTED = MakeHresult(0x8000FFFF);
constexpr HRESULT E_PENDING = MakeHresult(0x8000000A);
constexpr HRESULT E_ACCESSDENIED = MakeHresult(0x80070005);
constexpr HRESULT E_OUTOFMEMORY = MakeHresult(0x8007000E);
constexpr HRESULT E_INVALIDARG = MakeHresult(0x80070057);

constexpr HRESULT DISP_E_UNKNOWNINTERFACE = MakeHresult(0x80020001);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = MakeHresult(0x80020003);
constexpr HRESULT DISP_E_PARAMNOTFOUND = MakeHresult(0x80020004);
constexpr HRESULT DISP_E_TYPEMISMATCH = MakeHresult(0x80020005);
constexpr HRESULT DISP_E_UNKNOWNNAME = MakeHresult(0x80020006);
constexpr HRESULT DISP_E_BADVARTYPE = MakeHresult(0x80020008);
constexpr HRESULT DISP_E_EXCEPTION = MakeHresult(0x80020009);
constexpr HRESULT DISP_E_BADPARAMCOUNT = MakeHresult(0x8002000E);
constexpr HRESULT STG_E_INVALIDFUNCTION = MakeHresult(0x80030001);
constexpr HRESULT STG_E_INVALIDPARAMETER = MakeHresult(0x80030057);

// Apartments and marshalling.
constexpr HRESULT CO_E_NOTINITIALIZED = MakeHresult(0x800401F0);
constexpr HRESULT CO_E_OBJNOTCONNECTED = MakeHresult(0x800401FD);
constexpr HRESULT RPC_E_CHANGED_MODE = MakeHresult(0x80010106);
constexpr HRESULT RPC_E_DISCONNECTED = MakeHresult(0x80010108);
constexpr HRESULT RPC_E_WRONG_THREAD = MakeHresult(0x8001010E);

constexpr HRESULT INET_E_RESOURCE_NOT_FOUND = MakeHresult(0x800C0005);
constexpr HRESULT INET_E_OBJECT_NOT_FOUND = MakeHresult(0x800C0006);
constexpr HRESULT INET_E_DOWNLOAD_FAILURE = MakeHresult(0x800C0008);
constexpr HRESULT INET_E_CONNECTION_TIMEOUT = MakeHresult(0x800C000B);
constexpr HRESULT INET_E_INVALID_URL = MakeHresult(0x800C0002);
constexpr HRESULT INET_E_UNKNOWN_PROTOCOL = MakeHresult(0x800C000D);
constexpr HRESULT INET_E_SECURITY_PROBLEM = MakeHresult(0x800C000E);
constexpr HRESULT INET_E_REDIRECT_FAILED = MakeHresult(0x800C0014);
constexpr HRESULT INET_E_INVALID_CERTIFICATE = MakeHresult(0x800C0019);

// A package whose publisher statement is missing, present and wrong, or
// signed for another package (see downloader/statement_verification.h).
constexpr HRESULT TRUST_E_NOSIGNATURE = MakeHresult(0x800B0100);
constexpr HRESULT TRUST_E_BAD_DIGEST = MakeHresult(0x80096010);
constexpr HRESULT TRUST_E_SUBJECT_FORM_UNKNOWN = MakeHresult(0x800B0003);
constexpr HRESULT CERT_E_EXPIRED = MakeHresult(0x800B0101);
constexpr HRESULT CERT_E_CN_NO_MATCH = MakeHresult(0x800B010F);
constexpr HRESULT CERT_E_WRONG_USAGE = MakeHresult(0x800B0110);
constexpr HRESULT CRYPT_E_HASH_VALUE = MakeHresult(0x80091007);

}  // namespace com
