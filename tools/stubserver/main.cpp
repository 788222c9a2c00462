// stubserver: the package, token and report server that tests, the demo and
// the benchmarks run against. It listens on 127.0.0.1 only.
//
// usage: stubserver --root FOLDER [OPTION...]
//
//   --root FOLDER          serve the files under FOLDER (GET, with HEAD); paths
//                          with ".." segments or leaving FOLDER through a
//                          symbolic link get 404
//   --port N               listen on port N; 0 (the default) takes a free one
//   --log FILE             append one line per request to FILE (default:
//                          standard error); format in request_log.h
//   --reports FOLDER       store every request to /v1/token, /v1/logAnalytics
//                          and /v1/reportError in FOLDER (format in
//                          service_routes.h); without it the two report
//                          endpoints answer 404
//   --token URL TOKENIZED  POST /v1/token with body URL answers 200 with
//                          {"tokenizedUrl":"TOKENIZED","expires":3600}
//   --token-answer URL BODY
//                          POST /v1/token with body URL answers 200 with BODY
//                          exactly (any bytes); other bodies get 404
//   --token-fault FAULT    every token request fails: status=CODE answers CODE
//                          with an HTML page; drop announces an answer,
//                          sends a start of it that holds a whole value and
//                          closes the connection; oversized=BYTES answers a
//                          valid value padded to BYTES, endless a valid start
//                          and filler for ever (both chunked, no length)
//   --fault PATH,KIND[=VALUE][,after=N][,times=K]
//                          a fault for GET of PATH (the decoded path, no
//                          query), for K requests after its first N (N
//                          defaults to 0; without times, for all the rest);
//                          several per path combine. The report endpoints
//                          honour status and drop-after only, and do not
//                          store a request that a fault applies to:
//     drop-after=N         close the connection after N body bytes
//     corrupt-at=OFFSET    send the byte at file offset OFFSET inverted
//     ignore-range         answer 200 with the whole file whatever Range says
//     status=CODE          answer CODE with a short text body
//     change-etag          a new ETag on every response (If-Range never matches)
//     rate=BYTES           at most BYTES body bytes per second
//     extra-bytes=N        send N bytes beyond the range (Content-Length
//                          counts them, Content-Range does not)
//     chunked              no Content-Length: the body goes chunked
//     redirect=URL         answer 302 with Location URL
//     endless              a chunked body that never ends (the file, then
//                          filler)
//
// Answers: 200 with the whole file, or 206 with "Content-Range: bytes
// FIRST-LAST/SIZE" for one range "bytes=FIRST-LAST", "bytes=FIRST-" or
// "bytes=-SUFFIX" (LAST cut to the file's end); 416 with "bytes */SIZE" when
// FIRST is at or past the end; If-Range other than the current strong ETag
// gets the whole file. Several ranges are answered with the whole file. A
// Range header the HTTP library cannot parse gets the library's own 416,
// without a line in the request log.
//
// On start it prints one line to standard output,
//   stubserver: listening on http://127.0.0.1:PORT/
// and serves until SIGTERM or SIGINT, then exits 0. Usage errors exit 2, a
// port that cannot be bound 1.

#include <httplib.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "stubserver/package_routes.h"
#include "stubserver/request_log.h"
#include "stubserver/server_options.h"
#include "stubserver/service_routes.h"

namespace {

constexpr const char* kLoopback = "127.0.0.1";

int Usage(const std::string& error) {
  if (!error.empty()) std::fprintf(stderr, "stubserver: %s\n", error.c_str());
  std::fprintf(stderr,
               "usage: stubserver --root FOLDER [--port N] [--log FILE] [--reports FOLDER]\n"
               "                  [--token URL TOKENIZED]... [--token-answer URL BODY]...\n"
               "                  [--token-fault status=CODE|drop|oversized=BYTES|endless]\n"
               "                  [--fault PATH,KIND[=VALUE][,after=N][,times=K]]...\n"
               "fault kinds: drop-after=N corrupt-at=OFFSET ignore-range status=CODE change-etag\n"
               "             rate=BYTES extra-bytes=N chunked redirect=URL endless\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h")) return Usage("");
  std::string error;
  const auto options = stubserver::ParseServerOptions(arguments, error);
  if (!options) return Usage(error);

  char* rootReal = realpath(options->root.c_str(), nullptr);
  if (rootReal == nullptr) {
    std::fprintf(stderr, "stubserver: cannot open the folder %s\n", options->root.c_str());
    return 2;
  }
  const std::string rootRealPath = rootReal;
  std::free(rootReal);

  const stubserver::RequestLog log(options->logPath);
  if (!log.Valid()) {
    std::fprintf(stderr, "stubserver: cannot open the log %s\n", options->logPath.c_str());
    return 2;
  }

  // The termination signals are taken by sigwait below, never by a handler:
  // blocked here, before the library starts its threads, which inherit the mask.
  sigset_t termination;
  sigemptyset(&termination);
  sigaddset(&termination, SIGTERM);
  sigaddset(&termination, SIGINT);
  pthread_sigmask(SIG_BLOCK, &termination, nullptr);

  httplib::Server server;
  // Tests keep one connection for a whole download with its resumptions.
  server.set_keep_alive_max_count(1000);
  stubserver::AddServiceRoutes(server, *options, log);
  stubserver::AddPackageRoutes(server, *options, rootRealPath, log);

  int port = options->port;
  if (port == 0) {
    port = server.bind_to_any_port(kLoopback);
  } else if (!server.bind_to_port(kLoopback, port)) {
    port = -1;
  }
  if (port <= 0) {
    std::fprintf(stderr, "stubserver: cannot listen on %s:%d\n", kLoopback, options->port);
    return 1;
  }
  std::printf("stubserver: listening on http://%s:%d/\n", kLoopback, port);
  std::fflush(stdout);

  std::thread listener([&server] { server.listen_after_bind(); });
  int signal = 0;
  sigwait(&termination, &signal);
  server.stop();
  // A client's idle kept-alive connection would hold the library's worker
  // threads for the whole keep-alive time-out before the listener returns.
  // Nothing is left to flush (each log line is one write), so leave at once.
  listener.detach();
  _exit(0);
}
