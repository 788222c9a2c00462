// An https peer on loopback: a certificate for 127.0.0.1 made for this test
// process with `openssl req`, trusted by this process alone, and nginx
// serving TLS with it.
//
// The trust: libcurl reads its CA bundle from a fixed file and ignores the
// environment, so the process moves into a mount namespace of its own and
// sees, at that file's path, the system bundle with the test certificate
// added. The program's own code path is unchanged and nothing outside the
// process trusts the certificate. Needs root (CI runs as root); anything
// short of it fails the tests loudly.
#pragma once

#include <curl/curl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/nginx_process.h"
#include "support/scratch_folder.h"

namespace testing_support {

// A key and a self-signed certificate for 127.0.0.1, made with `openssl req`
// in a scratch folder: on its own, one that nobody trusts.
class TestCertificate {
 public:
  TestCertificate() {
    const int made = std::system(("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
                                  " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
                                  keyPath() + "' -out '" + certificatePath() + "' 2>/dev/null")
                                     .c_str());
    if (made != 0) throw std::runtime_error("openssl req could not make the test certificate");
  }
  TestCertificate(const TestCertificate&) = delete;
  TestCertificate& operator=(const TestCertificate&) = delete;

  std::string certificatePath() const { return folder_ / "cert.pem"; }
  std::string keyPath() const { return folder_ / "key.pem"; }

 protected:
  ScratchFolder folder_;
};

// A test certificate that this process trusts.
class TrustedTestCertificate : public TestCertificate {
 public:
  // Call before the process starts a thread: threads that exist already keep
  // the old view of the files.
  TrustedTestCertificate() {
    const std::string bundle = LibcurlCaBundle();
    WriteTextFile(folder_ / "bundle.pem", ReadTextFile(bundle) + "\n" + ReadTextFile(certificatePath()));
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount((folder_ / "bundle.pem").c_str(), bundle.c_str(), nullptr, MS_BIND, nullptr) != 0)
      throw std::runtime_error("cannot show libcurl a CA bundle of our own at " + bundle +
                               " (a mount namespace needs root)");
  }

 private:
  static std::string LibcurlCaBundle() {
    CURL* easy = curl_easy_init();
    char* path = nullptr;
    std::string bundle;
    if (easy != nullptr && curl_easy_getinfo(easy, CURLINFO_CAINFO, &path) == CURLE_OK && path != nullptr)
      bundle = path;
    curl_easy_cleanup(easy);
    if (bundle.empty()) throw std::runtime_error("libcurl names no CA bundle file");
    return bundle;
  }
};

// nginx in the foreground as a child of the test, from a configuration in a
// scratch folder: one server that listens on tlsPort() with the test
// certificate and on plainPort() without, with `locations` (nginx syntax,
// "TLS_PORT" and "PLAIN_PORT" replaced by the ports) as its body. tlsPort
// names the TLS port (in a network namespace of the test's own, 443 is
// free); 0 takes a free one. Stopped and reaped when the object goes.
class NginxLoopback {
 public:
  NginxLoopback(const TestCertificate& certificate, std::string locations, int tlsPort = 0)
      : tlsPort_(tlsPort != 0 ? tlsPort : FreeLoopbackPort()), plainPort_(FreeLoopbackPort()) {
    ReplaceAll(locations, "TLS_PORT", std::to_string(tlsPort_));
    ReplaceAll(locations, "PLAIN_PORT", std::to_string(plainPort_));
    const std::string prefix = folder_.path();
    std::string temp;
    for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
      temp += std::string("  ") + kind + "_temp_path " + prefix + "/" + kind + ";\n";
    WriteTextFile(folder_ / "nginx.conf",
                  std::string("daemon off;\nworker_processes 1;\n") + (geteuid() == 0 ? "user root;\n" : "") + "pid " +
                      prefix + "/nginx.pid;\nerror_log " + prefix +
                      "/error.log;\nevents { worker_connections 64; }\nhttp {\n  access_log " + prefix +
                      "/access.log;\n" + temp + "  server {\n    listen 127.0.0.1:" + std::to_string(tlsPort_) +
                      " ssl;\n    listen 127.0.0.1:" + std::to_string(plainPort_) + ";\n    ssl_certificate " +
                      certificate.certificatePath() + ";\n    ssl_certificate_key " + certificate.keyPath() + ";\n" +
                      locations + "\n  }\n}\n");
    process_ = std::make_unique<NginxProcess>(prefix, prefix + "/nginx.conf", prefix + "/error.log",
                                              std::vector<int>{tlsPort_, plainPort_});
  }
  NginxLoopback(const NginxLoopback&) = delete;
  NginxLoopback& operator=(const NginxLoopback&) = delete;

  int tlsPort() const { return tlsPort_; }
  int plainPort() const { return plainPort_; }
  std::string HttpsUrl(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(tlsPort_) + path; }
  std::string HttpUrl(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(plainPort_) + path; }

 private:
  ScratchFolder folder_;
  int tlsPort_;
  int plainPort_;
  std::unique_ptr<NginxProcess> process_;
};

}  // namespace testing_support
