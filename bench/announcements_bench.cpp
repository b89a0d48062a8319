// The announcement request against a local server that misbehaves: how far past its deadline a
// request with a slow endless body returns, how soon an endless fast body is cut at the body
// limit, and the peak memory of the process. Prints one line per case.
//   announcements_bench [deadline seconds, default 15]
#include <fmt/format.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "../tests/announcements/test_server.h"
#include "announcements/announcements.h"

namespace {

using namespace std::chrono_literals;
using kestrino::testing::Exchange;
using kestrino::testing::HttpTestServer;

// A chunked body that opens a string and goes on, `piece` bytes every `pause`, until the client
// leaves.
HttpTestServer::Handler endless_body(std::size_t piece, std::chrono::milliseconds pause) {
  return [piece, pause](Exchange& exchange) {
    exchange.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n8\r\n{\"pad\":\"\r\n");
    const std::string chunk = fmt::format("{:x}\r\n{}\r\n", piece, std::string(piece, 'p'));
    while (exchange.send(chunk)) {
      if (pause > 0ms) std::this_thread::sleep_for(pause);
    }
  };
}

long peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

void run(const char* name, HttpTestServer::Handler handler, std::chrono::milliseconds deadline) {
  HttpTestServer server(std::move(handler));
  const auto start = std::chrono::steady_clock::now();
  auto feed = kestrino::fetch_announcements_from(server.base_url(), kestrino::FetchOptions{deadline, ""});
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  const std::chrono::duration<double> overrun = took - deadline;
  fmt::print("{:<22} took {:6.3f} s  past the deadline {:+6.3f} s  peak RSS {} MiB  {}\n", name, took.count(),
             overrun.count(), peak_rss_mib(), feed ? "feed" : feed.error().message.substr(0, 80));
}

}  // namespace

int main(int argc, char** argv) {
  const std::chrono::milliseconds deadline{static_cast<long>((argc > 1 ? std::atof(argv[1]) : 15.0) * 1000)};
  run("slow endless body", endless_body(16, 1ms), deadline);
  run("fast endless body", endless_body(64 * 1024, 0ms), deadline);
  return 0;
}
