/*
 * Tests the announcement request. backend_base_url trims the KESTRINO_BACKEND_API_URL variable and
 * falls back to a built-in https base. fetch_announcements_from sends one GET through libcurl,
 * turns the status and body into a feed or an error, and enforces a deadline, a body limit, a
 * redirect limit, http and https only, the given roots only, and no proxy. Each test serves canned
 * responses from HttpTestServer on 127.0.0.1. It compares the canonical feed text or an error
 * prefix: one prefix for failures before a response, one carrying the status and error body, and
 * one for an invalid body.
 */
#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "announcements/announcements.h"
#include "announcements/root_certificates.h"
#include "support/temp_dir.h"
#include "test_server.h"

namespace kestrino {
namespace {

using testing::Exchange;
using testing::HttpTestServer;
using testing::http_response;
using testing::ScopedEnv;

using namespace std::chrono_literals;

// Uses snake_case keys and leaves most fields out, so kFeedWritten shows both the key mapping and
// the defaults.
constexpr const char* kFeedBody = R"({"announcements":[{"id":1,"title":"Hello","published_at":5}],"server_time":9})";
constexpr const char* kFeedWritten =
    R"({"announcements":[{"id":1,"title":"Hello","body":"","level":"","priority":0,"publishedAt":5,)"
    R"("expiresAt":null}],"serverTime":9,"minIntervalSeconds":null})";
// The largest error body that is kept; one byte more drops the body, as the /too-long case shows.
constexpr std::size_t kTenMiB = 10 * 1024 * 1024;

FetchOptions within(std::chrono::milliseconds deadline, std::string extra_root_pem = "") {
  return FetchOptions{deadline, std::move(extra_root_pem)};
}

HttpTestServer::Handler answer(std::string response) {
  return [response = std::move(response)](Exchange& exchange) { exchange.send(response); };
}

// What a fetch gave: the canonical feed text, or the error text.
std::string outcome(const Result<AnnouncementFeed>& feed) {
  // Successes and failures become one string, so each case compares with a single expectation.
  return feed ? write_announcement_feed(*feed) : "error: " + feed.error().message;
}

// A port on 127.0.0.1 on which nothing listens.
int dead_port() {
  // Binding to port 0 lets the kernel pick a free port, read back by getsockname. Closing the
  // socket without listening leaves nothing on that port, so a connect to it is refused.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

std::vector<std::string> header_lines(const std::string& head) {
  std::vector<std::string> lines;
  // Splits at CRLF and stops at the first empty line, so only the request line and header lines
  // are kept.
  for (std::size_t start = 0, end; (end = head.find("\r\n", start)) != std::string::npos && end > start;
       start = end + 2) {
    lines.push_back(head.substr(start, end - start));
  }
  return lines;
}

TEST(AnnouncementBaseUrl, ComesFromTheEnvironmentTrimmedWithoutTrailingSlashes) {
  struct Case {
    std::optional<std::string> value;
    std::string base;
  };
  const std::string fallback = KESTRINO_DEFAULT_BACKEND_URL;
  // The base falls back when the variable is unset, blank, only Unicode white space, or not valid
  // UTF-8. Otherwise surrounding white space (Unicode spaces included) and then trailing slashes
  // are removed. A zero-width space is kept, and slashes alone leave an empty base.
  const std::vector<Case> cases = {
      {std::nullopt, fallback},
      {"", fallback},
      {" \t\r\n ", fallback},
      {"\u3000\u00a0\u2028", fallback},
      {"bad \xff value", fallback},
      {" \t https://example.test// \n", "https://example.test"},
      {"\u3000https://example.test/\u00a0\u205f", "https://example.test"},
      {"https://example.test/base/", "https://example.test/base"},
      {"https://example.test/ inner /", "https://example.test/ inner "},
      {"\u200bhttps://example.test", "\u200bhttps://example.test"},
      {"///", ""},
      {" / ", ""},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
  };
  for (const auto& c : cases) {
    ScopedEnv env("KESTRINO_BACKEND_API_URL", c.value);
    EXPECT_EQ(backend_base_url(), c.base) << c.value.value_or("<unset>");
  }
}

TEST(AnnouncementBaseUrl, DefaultIsAnHttpsAddressOfSchemeAndHost) {
  std::string fallback = KESTRINO_DEFAULT_BACKEND_URL;
  ASSERT_TRUE(fallback.starts_with("https://"));
  EXPECT_EQ(fallback.find('/', 8), std::string::npos);
}

TEST(AnnouncementRequest, SendsOnePlainGetToTheConfiguredBase) {
  HttpTestServer server(answer(http_response(200, kFeedBody, "Content-Type: text/plain\r\n")));
  // Blanks around both bases are trimmed; the first loses both trailing slashes, and the second
  // keeps /prefix before /api/announcements.
  for (const std::string& suffix : {std::string("//"), std::string("/prefix/")}) {
    ScopedEnv env("KESTRINO_BACKEND_API_URL", "  " + server.base_url() + suffix + "\t");
    EXPECT_EQ(outcome(fetch_announcements()), kFeedWritten);
  }
  auto heads = server.request_heads();
  ASSERT_EQ(heads.size(), 2u);
  EXPECT_EQ(header_lines(heads[1])[0], "GET /prefix/api/announcements HTTP/1.1");
  auto lines = header_lines(heads[0]);
  // Exactly four lines (request line, Host, a libcurl User-Agent and Accept), so no other header
  // is sent.
  ASSERT_EQ(lines.size(), 4u) << heads[0];
  EXPECT_EQ(lines[0], "GET /api/announcements HTTP/1.1");
  EXPECT_EQ(lines[1], "Host: " + server.base_url().substr(std::string("http://").size()));
  EXPECT_TRUE(lines[2].starts_with("User-Agent: libcurl/")) << lines[2];
  EXPECT_EQ(lines[3], "Accept: */*");
}

TEST(AnnouncementRequest, OutcomesByStatusAndBody) {
  struct Case {
    std::string target;
    std::string response;
    std::string expected;
  };
  const std::string error_prefix = "error: 获取公告失败（HTTP ";
  const std::string invalid = "error: 公告响应无效：Failed to read JSON: ";
  // A 302 without a Location header is not followed, and its body is read as the feed. A failed
  // status keeps its body as sent, with invalid UTF-8 replaced by U+FFFD, but drops it when it
  // exceeds 10 MiB or is cut short. An empty 200 or 204 body fails as JSON.
  const std::vector<Case> cases = {
      {"/ok", http_response(200, kFeedBody), kFeedWritten},
      {"/chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n3\r\n{\"a\r\n5\r\nnnoun\r\n"
                   "c\r\ncements\":[]}\r\n0\r\n\r\n",
       R"({"announcements":[],"serverTime":null,"minIntervalSeconds":null})"},
      {"/not-followed", http_response(302, "[]"), R"({"announcements":[],"serverTime":null,"minIntervalSeconds":null})"},
      {"/404", http_response(404, "not here\r\n  with blanks "), error_prefix + "404）：not here\r\n  with blanks "},
      {"/503", http_response(503, ""), error_prefix + "503）："},
      {"/500", http_response(500, "bad \xff!"), error_prefix + "500）：bad \xef\xbf\xbd!"},
      {"/418", http_response(418, kFeedBody), error_prefix + "418）：" + kFeedBody},
      {"/too-long", http_response(404, std::string(kTenMiB + 1, 'x')), error_prefix + "404）："},
      {"/cut-error", "HTTP/1.1 502 Bad\r\nContent-Length: 50\r\nConnection: close\r\n\r\npartial", error_prefix + "502）："},
      {"/empty-200", http_response(200, ""), invalid + "EOF while parsing a value at line 1 column 1"},
      {"/empty-204", "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n",
       invalid + "EOF while parsing a value at line 1 column 1"},
      {"/trailing", http_response(200, std::string(kFeedBody) + " x"), invalid + "trailing characters at line 1 column 79"},
      {"/shape", http_response(200, "null"), invalid + "invalid type: null, expected struct AnnouncementFeed at line 1 column 1"},
      {"/cut", "HTTP/1.1 200 OK\r\nContent-Length: 50\r\nConnection: close\r\n\r\n{\"announcements\":[",
       invalid + "transfer closed with 32 bytes remaining to read"},
  };
  std::map<std::string, std::string> responses;
  // Responses are looked up by request target, so one server serves every case. In /cut, the
  // declared 50 bytes less the 18 sent give the 32 in the message.
  for (const auto& c : cases) responses[c.target] = c.response;
  HttpTestServer server([&responses](Exchange& exchange) { exchange.send(responses.at(exchange.target())); });
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(fetch_announcements_from(server.base_url() + c.target, within(5s))), c.expected) << c.target;
  }
}

// At exactly 10 MiB the body is kept whole after the status prefix.
TEST(AnnouncementRequest, ErrorBodyOfExactlyTenMebibytesIsKept) {
  HttpTestServer server(answer(http_response(404, std::string(kTenMiB, 'y'))));
  auto feed = fetch_announcements_from(server.base_url(), within(10s));
  ASSERT_FALSE(feed.ok());
  const std::string prefix = "获取公告失败（HTTP 404）：";
  EXPECT_EQ(feed.error().message.size(), prefix.size() + kTenMiB);
  EXPECT_TRUE(feed.error().message.starts_with(prefix + "yyyy"));
}

// Each hop answers a redirect to /hop/{n-1}, with the status picked by n % 5 (4 gives 308, down to
// 1 giving 302, and 5 giving 301), until /hop/0 answers the feed.
TEST(AnnouncementRequest, FourRedirectsAreFollowedAndAFifthIsRefused) {
  const int statuses[] = {301, 302, 303, 307, 308};
  HttpTestServer server([&](Exchange& exchange) {
    int left = std::stoi(exchange.target().substr(std::string("/hop/").size()));
    if (left == 0) {
      exchange.send(http_response(200, kFeedBody));
      return;
    }
    exchange.send(http_response(statuses[left % 5], "moved", fmt::format("Location: /hop/{}\r\n", left - 1)));
  });
  EXPECT_EQ(outcome(fetch_announcements_from(server.base_url() + "/hop/4", within(5s))), kFeedWritten);
  // Four redirects plus the final answer make 5 requests.
  EXPECT_EQ(server.request_heads().size(), 5u);

  auto refused = fetch_announcements_from(server.base_url() + "/hop/5", within(5s));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "无法连接公告服务器：Maximum (4) redirects followed");
  // From /hop/5 the fifth redirect is received but not followed, so this run also makes 5
  // requests, 10 in all.
  EXPECT_EQ(server.request_heads().size(), 10u);
}

// Each server sends its bytes and holds the connection open, so the 600 ms deadline always fires.
// The prefix tells whether it fired before a 2xx body began (even during a redirect's body),
// during a 2xx body, or during an error body, which ends with the partial body left out and no
// JSON error.
TEST(AnnouncementRequest, OneDeadlineTellsFailuresBeforeAndDuringTheBodyApart) {
  struct Case {
    std::string name;
    std::string sent;  // sent at once, then the server waits for the client to leave
    std::string expected_prefix;
  };
  const std::string no_connection = "无法连接公告服务器：Operation timed out after ";
  const std::vector<Case> cases = {
      {"silent", "", no_connection},
      {"part of a head", "HTTP/1.1 200 OK\r\nContent-Len", no_connection},
      {"redirect whose body stalls", "HTTP/1.1 302 Found\r\nLocation: /next\r\nContent-Length: 10\r\n\r\nab",
       no_connection},
      {"head only", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n", "公告响应无效：Operation timed out after "},
      {"body stalls", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"announcements\":[",
       "公告响应无效：Operation timed out after "},
      {"error body stalls", "HTTP/1.1 404 Not Found\r\nContent-Length: 100\r\n\r\nnot fo", "获取公告失败（HTTP 404）："},
  };
  for (const auto& c : cases) {
    HttpTestServer server([&c](Exchange& exchange) {
      exchange.send(c.sent);
      exchange.wait_for_close();
    });
    auto feed = fetch_announcements_from(server.base_url(), within(600ms));
    ASSERT_FALSE(feed.ok()) << c.name;
    EXPECT_TRUE(feed.error().message.starts_with(c.expected_prefix)) << c.name << ": " << feed.error().message;
    EXPECT_EQ(feed.error().message.find("Failed to read JSON"), std::string::npos) << c.name;
    if (c.expected_prefix.starts_with("获取")) {
      EXPECT_EQ(feed.error().message, c.expected_prefix) << c.name;
    }
  }
}

// A feed padded by an unknown member to exactly `size` bytes.
std::string padded_feed(std::size_t size) {
  // For size S, the filler is S minus the 27-byte head minus 2 for the closing quote and brace, so
  // the text is exactly S bytes.
  const std::string head = R"({"announcements":[],"pad":")";
  return head + std::string(size - head.size() - 2, 'p') + "\"}";
}

// Sends a chunked body that opens a string and then goes on, one chunk of `piece` bytes every
// `pause`, until the client leaves.
HttpTestServer::Handler endless_body(std::size_t piece, std::chrono::milliseconds pause) {
  return [piece, pause](Exchange& exchange) {
    // The first chunk is 8 bytes and opens the pad string; each later chunk carries piece bytes
    // with a hex length line.
    exchange.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n8\r\n{\"pad\":\"\r\n");
    const std::string chunk = fmt::format("{:x}\r\n{}\r\n", piece, std::string(piece, 'p'));
    while (exchange.send(chunk)) std::this_thread::sleep_for(pause);
  };
}

TEST(AnnouncementRequest, BodyIsReadUpToItsLimit) {
  // 4 MiB is 4194304 bytes, the figure in the over-limit message, and a body of exactly that size
  // is accepted.
  constexpr std::size_t kLimit = 4 * 1024 * 1024;
  const std::string empty_feed = R"({"announcements":[],"serverTime":null,"minIntervalSeconds":null})";
  const std::string over_limit = "error: 公告响应无效：Failed to read JSON: the body is longer than 4194304 bytes";
  struct Case {
    std::string name;
    HttpTestServer::Handler handler;
    std::string expected;
  };
  // Past the limit, the error is the limit even if malformed bytes follow; a fault before the
  // limit is reported as itself. The endless body is ended by the limit, not by the 20 s deadline.
  const std::vector<Case> cases = {
      {"exactly the limit", answer(http_response(200, padded_feed(kLimit))), empty_feed},
      {"one byte over", answer(http_response(200, padded_feed(kLimit + 1))), over_limit},
      {"over, then malformed", answer(http_response(200, padded_feed(kLimit + 10) + "x")), over_limit},
      {"malformed before the limit", answer(http_response(200, "{\"pad\":x" + std::string(kLimit, ' '))),
       "error: 公告响应无效：Failed to read JSON: expected value at line 1 column 8"},
      {"endless", endless_body(64 * 1024, 0ms), over_limit},
  };
  for (const auto& c : cases) {
    HttpTestServer server(c.handler);
    EXPECT_EQ(outcome(fetch_announcements_from(server.base_url(), within(20s))), c.expected) << c.name;
  }
}

// 16-byte chunks every millisecond bring about 16000 bytes per second, far below 4 MiB within the
// 1 s deadline, so the deadline ends the read.
TEST(AnnouncementRequest, SlowEndlessBodyEndsAtTheDeadline) {
  HttpTestServer server(endless_body(16, 1ms));
  const auto start = std::chrono::steady_clock::now();
  auto feed = fetch_announcements_from(server.base_url(), within(1s));
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(feed.ok());
  EXPECT_TRUE(feed.error().message.starts_with("公告响应无效：Operation timed out after ")) << feed.error().message;
  // Only a request that never ends fails here: the overrun itself is measured in bench/.
  EXPECT_LT(took, 10s);
}

TEST(AnnouncementRequest, AddressesOtherThanHttpAndHttpsAreRefused) {
  HttpTestServer server(answer(http_response(200, kFeedBody)));
  std::string host_port = server.base_url().substr(std::string("http://").size());
  struct Case {
    std::string url;
    std::string expected_prefix;
  };
  // Addresses without a scheme fail as invalid, ftp and file fail by protocol, and the dead port
  // fails at connect; the server must see no connection at all.
  const std::vector<Case> cases = {
      {"/api/announcements", "无法连接公告服务器：invalid address \"/api/announcements\": "},
      {host_port + "/api/announcements", "无法连接公告服务器：invalid address \"" + host_port},
      {"ftp://" + host_port + "/api/announcements", "无法连接公告服务器：Protocol \"ftp\" not supported"},
      {"file:///etc/hostname", "无法连接公告服务器：Protocol \"file\" not supported"},
      {fmt::format("http://127.0.0.1:{}/api/announcements", dead_port()),
       "无法连接公告服务器：Failed to connect to 127.0.0.1 port "},
  };
  for (const auto& c : cases) {
    auto feed = fetch_announcements_from(c.url, within(5s));
    ASSERT_FALSE(feed.ok()) << c.url;
    EXPECT_TRUE(feed.error().message.starts_with(c.expected_prefix)) << c.url << ": " << feed.error().message;
  }
  EXPECT_EQ(server.connections(), 0);

  // A base of bare slashes leaves an empty base, not the default server.
  ScopedEnv env("KESTRINO_BACKEND_API_URL", "//");
  auto feed = fetch_announcements();
  ASSERT_FALSE(feed.ok());
  EXPECT_TRUE(feed.error().message.starts_with("无法连接公告服务器：invalid address \"/api/announcements\""))
      << feed.error().message;
}

TEST(AnnouncementRequest, RedirectToAnotherSchemeIsRefused) {
  // The redirect points to an ftp address, and the refusal's message must name that scheme.
  HttpTestServer server(answer(http_response(302, "", "Location: ftp://127.0.0.1/feed\r\n")));
  auto feed = fetch_announcements_from(server.base_url(), within(5s));
  ASSERT_FALSE(feed.ok());
  EXPECT_TRUE(feed.error().message.starts_with("无法连接公告服务器：")) << feed.error().message;
  EXPECT_NE(feed.error().message.find("ftp"), std::string::npos) << feed.error().message;
}

TEST(AnnouncementRequest, HttpsTrustsOnlyTheRootsItIsGiven) {
  auto certificates = testing::make_test_certificates();
  HttpTestServer server(answer(http_response(200, kFeedBody)), &certificates);
  // Passing the test root in the options is what lets this fetch succeed.
  EXPECT_EQ(outcome(fetch_announcements_from(server.base_url(), within(5s, certificates.root_pem))), kFeedWritten);

  // The system's store is not consulted, even where OpenSSL would look for it.
  testing::TempDir dir;
  auto root_file = dir.write("certs/root.pem", certificates.root_pem);
  ScopedEnv cert_file("SSL_CERT_FILE", root_file.string());
  ScopedEnv cert_dir("SSL_CERT_DIR", root_file.parent_path().string());
  auto untrusted = fetch_announcements_from(server.base_url(), within(5s));
  ASSERT_FALSE(untrusted.ok());
  EXPECT_TRUE(untrusted.error().message.starts_with("无法连接公告服务器：SSL certificate problem"))
      << untrusted.error().message;

  // The certificate names 127.0.0.1 only.
  std::string port = server.base_url().substr(server.base_url().rfind(':') + 1);
  auto wrong_name = fetch_announcements_from("https://localhost:" + port, within(5s, certificates.root_pem));
  ASSERT_FALSE(wrong_name.ok());
  EXPECT_TRUE(wrong_name.error().message.starts_with("无法连接公告服务器：")) << wrong_name.error().message;
  // Only the first fetch sent a request; both refusals stopped before it.
  EXPECT_EQ(server.request_heads().size(), 1u);
}

TEST(AnnouncementRequest, BuiltInRootsAreCertificates) {
  std::string_view pem = root_certificates_pem();
  // The built-in PEM is read from memory one certificate at a time until PEM_read_bio_X509 returns
  // null.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  int certificates = 0;
  while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    ++certificates;
    X509_free(cert);
  }
  EXPECT_GT(certificates, 0);
  EXPECT_TRUE(pem.starts_with("-----BEGIN CERTIFICATE-----"));
}

TEST(AnnouncementRequest, ProxyVariablesAreIgnored) {
  HttpTestServer proxy(answer(http_response(502, "proxy")));
  auto certificates = testing::make_test_certificates();
  HttpTestServer plain(answer(http_response(200, kFeedBody)));
  HttpTestServer secure(answer(http_response(200, kFeedBody)), &certificates);
  std::vector<std::unique_ptr<ScopedEnv>> env;
  // Every usual proxy variable points at a server that answers 502, and no_proxy is unset, so any
  // use of a proxy would show as a failed fetch or a counted connection.
  for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) {
    env.push_back(std::make_unique<ScopedEnv>(name, proxy.base_url()));
  }
  for (const char* name : {"no_proxy", "NO_PROXY"}) env.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));

  EXPECT_EQ(outcome(fetch_announcements_from(plain.base_url(), within(5s))), kFeedWritten);
  EXPECT_EQ(outcome(fetch_announcements_from(secure.base_url(), within(5s, certificates.root_pem))), kFeedWritten);
  // Neither the plain nor the https fetch reached the proxy.
  EXPECT_EQ(proxy.connections(), 0);
}

}  // namespace
}  // namespace kestrino
