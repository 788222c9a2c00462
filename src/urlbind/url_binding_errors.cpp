#include "urlbind/url_binding_errors.h"

namespace urlbind {

using namespace com;

HRESULT HresultFromCurlCode(CURLcode code) {
  switch (code) {
    case CURLE_OK:
    case CURLE_PARTIAL_FILE: return S_OK;
    case CURLE_UNSUPPORTED_PROTOCOL: return INET_E_UNKNOWN_PROTOCOL;
    case CURLE_URL_MALFORMAT: return INET_E_INVALID_URL;
    // A name that does not resolve and a server that refuses the connection
    // are both "the resource is not there", which the download retries.
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_PROXY: return INET_E_RESOURCE_NOT_FOUND;
    case CURLE_OPERATION_TIMEDOUT: return INET_E_CONNECTION_TIMEOUT;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_FAIL_REWIND:
    case CURLE_GOT_NOTHING:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
    case CURLE_QUIC_CONNECT_ERROR: return INET_E_DOWNLOAD_FAILURE;
    case CURLE_TOO_MANY_REDIRECTS: return INET_E_REDIRECT_FAILED;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CLIENTCERT: return INET_E_SECURITY_PROBLEM;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS: return INET_E_INVALID_CERTIFICATE;
    case CURLE_REMOTE_ACCESS_DENIED:
    case CURLE_LOGIN_DENIED: return E_ACCESSDENIED;
    // Only our own callbacks refuse data or stop a transfer.
    case CURLE_WRITE_ERROR:
    case CURLE_ABORTED_BY_CALLBACK: return E_ABORT;
    case CURLE_OUT_OF_MEMORY: return E_OUTOFMEMORY;
    default: return E_FAIL;
  }
}

HRESULT HresultFromHttpStatus(long status) {
  if (status >= 200 && status < 300) return S_OK;
  switch (status) {
    case 401:
    case 403:
    case 407: return E_ACCESSDENIED;
    case 404:
    case 410: return INET_E_OBJECT_NOT_FOUND;
    case 408: return INET_E_CONNECTION_TIMEOUT;
    default: break;
  }
  // A redirect that was not followed (no Location, or not to http or https).
  if (status >= 300 && status < 400) return INET_E_REDIRECT_FAILED;
  return INET_E_DOWNLOAD_FAILURE;
}

}  // namespace urlbind
