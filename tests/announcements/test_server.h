#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kestrino::testing {

// A root certificate and a server certificate for 127.0.0.1 that it signed, all in PEM.
struct TestCertificates {
  std::string root_pem;
  std::string server_certificate_pem;
  std::string server_key_pem;
};
// Makes a fresh root and server certificate, valid from an hour ago for a day.
TestCertificates make_test_certificates();

// One accepted connection whose request head has been read.
class Exchange {
 public:
  virtual ~Exchange() = default;
  const std::string& head() const { return head_; }
  // The request target of the request line, e.g. "/api/announcements".
  std::string target() const;
  // Sends bytes as they are; false when the client has gone away (which is no failure).
  virtual bool send(std::string_view bytes) = 0;
  // Waits until the client closes the connection (or sends more) or the server stops.
  void wait_for_close();
  // Waits until `released` holds or the server stops.
  void hold_until(const std::function<bool()>& released);

 protected:
  Exchange(int fd, const std::atomic<bool>& stopping, std::string head)
      : fd_(fd), stopping_(stopping), head_(std::move(head)) {}
  int fd_;
  const std::atomic<bool>& stopping_;
  std::string head_;
};

// A threaded HTTP/1.1 server on 127.0.0.1, plain or over TLS. Each connection gets its own
// thread: the server reads the request head, hands the exchange to the handler, then closes the
// connection when the handler returns.
class HttpTestServer {
 public:
  using Handler = std::function<void(Exchange&)>;
  explicit HttpTestServer(Handler handler, const TestCertificates* tls = nullptr);
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  // "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>".
  std::string base_url() const;
  // The request heads received so far, in order of arrival.
  std::vector<std::string> request_heads() const;
  // Connections accepted so far, whether or not a request came over them.
  int connections() const { return connections_; }

 private:
  void accept_loop();
  void serve(int fd);
  bool read_head(int fd, void* tls, std::string& head) const;

  Handler handler_;
  struct Tls;
  std::unique_ptr<Tls> tls_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> heads_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

// A complete response with a Content-Length and "Connection: close".
std::string http_response(int status, std::string_view body, std::string_view extra_headers = "");

}  // namespace kestrino::testing
