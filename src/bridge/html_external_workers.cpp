// PLACEHOLDER: the worker threads of HtmlExternal are being written.
#include "bridge/html_external.h"

namespace downloadmanagercore {

using namespace com;

HRESULT HtmlExternal::HandleDownload(WORD, DISPPARAMS*, VARIANT*) { return E_NOTIMPL; }
HRESULT HtmlExternal::HandleInstall(WORD, DISPPARAMS*, VARIANT*) { return E_NOTIMPL; }
std::int32_t HtmlExternal::Download(const std::string&) { return 1; }

}  // namespace downloadmanagercore
