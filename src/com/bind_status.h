// IBinding and IBindStatusCallback, the notifications of a URL binding, in
// the published vtable orders and values, with the few data structures their
// methods take. A binding calls its callback on the thread that started it;
// data arrives as an IStream in the medium of OnDataAvailable, which the
// callback reads until it answers E_PENDING (nothing more for now) or S_FALSE
// (the end).
//
// BINDINFO, DVTARGETDEVICE and CLIPFORMAT's registered formats are only
// declared or named: nothing here fills or reads them.
#pragma once

#include "com/base_types.h"
#include "com/guid.h"
#include "com/stream.h"
#include "com/unknown.h"

namespace com {

inline constexpr IID IID_IBinding{0x79EAC9C0, 0xBAF9, 0x11CE, {0x8C, 0x82, 0x00, 0xAA, 0x00, 0x4B, 0xA9, 0x0B}};
inline constexpr IID IID_IBindStatusCallback{
    0x79EAC9C1, 0xBAF9, 0x11CE, {0x8C, 0x82, 0x00, 0xAA, 0x00, 0x4B, 0xA9, 0x0B}};

using LPCWSTR = const OLECHAR*;
using LPWSTR = OLECHAR*;
using CLIPFORMAT = WORD;
struct DVTARGETDEVICE;
struct BINDINFO;

// OnProgress status codes.
constexpr ULONG BINDSTATUS_FINDINGRESOURCE = 1;
constexpr ULONG BINDSTATUS_CONNECTING = 2;
constexpr ULONG BINDSTATUS_REDIRECTING = 3;
constexpr ULONG BINDSTATUS_BEGINDOWNLOADDATA = 4;
constexpr ULONG BINDSTATUS_DOWNLOADINGDATA = 5;
constexpr ULONG BINDSTATUS_ENDDOWNLOADDATA = 6;
constexpr ULONG BINDSTATUS_SENDINGREQUEST = 11;
constexpr ULONG BINDSTATUS_MIMETYPEAVAILABLE = 13;

// OnDataAvailable flags.
constexpr DWORD BSCF_FIRSTDATANOTIFICATION = 0x01;
constexpr DWORD BSCF_INTERMEDIATEDATANOTIFICATION = 0x02;
constexpr DWORD BSCF_LASTDATANOTIFICATION = 0x04;
constexpr DWORD BSCF_DATAFULLYAVAILABLE = 0x08;
constexpr DWORD BSCF_AVAILABLEDATASIZEUNKNOWN = 0x10;

// Medium kinds (TYMED) and the content aspect.
constexpr DWORD TYMED_NULL = 0;
constexpr DWORD TYMED_ISTREAM = 4;
constexpr DWORD DVASPECT_CONTENT = 1;

struct FORMATETC {
  CLIPFORMAT cfFormat;
  DVTARGETDEVICE* ptd;
  DWORD dwAspect;
  LONG lindex;
  DWORD tymed;
};

// Only the stream member of the original's union is ever set here.
struct STGMEDIUM {
  DWORD tymed;
  union {
    void* hGlobal;
    LPWSTR lpszFileName;
    IStream* pstm;
    IUnknown* pstg;
  };
  IUnknown* pUnkForRelease;
};

struct IBinding : IUnknown {
  static constexpr const IID& kIid = IID_IBinding;

  virtual HRESULT Abort() = 0;
  virtual HRESULT Suspend() = 0;
  virtual HRESULT Resume() = 0;
  virtual HRESULT SetPriority(LONG nPriority) = 0;
  virtual HRESULT GetPriority(LONG* pnPriority) = 0;
  virtual HRESULT GetBindResult(CLSID* pclsidProtocol, DWORD* pdwResult, LPOLESTR* pszResult, DWORD* pdwReserved) = 0;

 protected:
  ~IBinding() = default;
};

struct IBindStatusCallback : IUnknown {
  static constexpr const IID& kIid = IID_IBindStatusCallback;

  virtual HRESULT OnStartBinding(DWORD dwReserved, IBinding* pib) = 0;
  virtual HRESULT GetPriority(LONG* pnPriority) = 0;
  virtual HRESULT OnLowResource(DWORD reserved) = 0;
  virtual HRESULT OnProgress(ULONG ulProgress, ULONG ulProgressMax, ULONG ulStatusCode, LPCWSTR szStatusText) = 0;
  virtual HRESULT OnStopBinding(HRESULT hresult, LPCWSTR szError) = 0;
  virtual HRESULT GetBindInfo(DWORD* grfBINDF, BINDINFO* pbindinfo) = 0;
  virtual HRESULT OnDataAvailable(DWORD grfBSCF, DWORD dwSize, FORMATETC* pformatetc, STGMEDIUM* pstgmed) = 0;
  virtual HRESULT OnObjectAvailable(REFIID riid, IUnknown* punk) = 0;

 protected:
  ~IBindStatusCallback() = default;
};

}  // namespace com
