#include "test_server.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <stdexcept>

namespace kestrino::testing {
namespace {

// Turns an OpenSSL free function into a stateless unique_ptr deleter, so each handle is released
// even when check throws partway through a build.
template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

// Turns a failed OpenSSL step into a runtime_error that names the step; nothing from the OpenSSL
// error queue is added.
void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(fmt::format("test certificates: {} failed", what));
}

// The context carries both issuer and subject because the "hash" and "keyid" values compute key
// identifiers from them. X509_add_ext stores its own copy, which is why the local extension is
// freed afterwards.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  check(extension != nullptr, "X509V3_EXT_conf_nid");
  X509_add_ext(cert, extension, -1);
  X509_EXTENSION_free(extension);
}

CertPtr make_certificate(EVP_PKEY* key, const char* common_name, long serial, X509* issuer, EVP_PKEY* issuer_key) {
  CertPtr cert(X509_new());
  // The value 2 encodes X.509 version 3, which is the version that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Valid from 3600 s before now until 86400 s after now.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
  X509_set_pubkey(cert.get(), key);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  // A root acts as its own signer, so its issuer name equals its subject name.
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
  if (issuer == nullptr) {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    // keyid copies the signer's subject key identifier, which is why the root gets one on the line
    // above first.
    add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid");
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1");
    add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
  }
  check(X509_sign(cert.get(), issuer_key != nullptr ? issuer_key : key, EVP_sha256()) > 0, "X509_sign");
  return cert;
}

// BIO_get_mem_data returns a pointer into the BIO's buffer and its length; the string copies the
// bytes before the caller frees the BIO.
std::string bio_text(BIO* bio) {
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(size));
}

std::string certificate_pem(X509* cert) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_X509(bio.get(), cert) == 1, "PEM_write_bio_X509");
  return bio_text(bio.get());
}

std::string key_pem(EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  // The null cipher writes the key unencrypted, so it can be read back without a passphrase.
  check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "PEM_write_bio_PrivateKey");
  return bio_text(bio.get());
}

// Waits until the socket is readable; false when the server stops first.
bool wait_readable(int fd, const std::atomic<bool>& stopping) {
  while (!stopping) {
    pollfd entry{fd, POLLIN, 0};
    // The 20 ms timeout bounds how late a waiter notices stopping. A timeout or a poll error just
    // loops again. Hang-up also counts as readable, and the caller's next read then sees it as 0.
    if (poll(&entry, 1, 20) > 0) return true;
  }
  return false;
}

class PlainExchange final : public Exchange {
 public:
  PlainExchange(int fd, const std::atomic<bool>& stopping, std::string head)
      : Exchange(fd, stopping, std::move(head)) {}
  // Loops because send may accept fewer bytes than asked. MSG_NOSIGNAL keeps a vanished peer from
  // raising SIGPIPE, and a result of 0 or an error returns false.
  bool send(std::string_view bytes) override {
    while (!bytes.empty()) {
      ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }
};

class TlsExchange final : public Exchange {
 public:
  TlsExchange(int fd, SSL* ssl, const std::atomic<bool>& stopping, std::string head)
      : Exchange(fd, stopping, std::move(head)), ssl_(ssl) {}
  bool send(std::string_view bytes) override {
    // Empty input succeeds without calling SSL_write. Without partial-write mode, one SSL_write
    // either sends everything or fails.
    return bytes.empty() || SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())) > 0;
  }

 private:
  // Not owned; serve frees the SSL after the handler returns.
  SSL* ssl_;
};

}  // namespace

// The root gets serial 1 and signs the server certificate, which gets serial 2. The root key is
// dropped on return, so nothing else can be signed by that root.
TestCertificates make_test_certificates() {
  KeyPtr root_key(EVP_EC_gen("P-256"));
  KeyPtr server_key(EVP_EC_gen("P-256"));
  check(root_key && server_key, "EVP_EC_gen");
  CertPtr root = make_certificate(root_key.get(), "Kestrino Test Root", 1, nullptr, nullptr);
  CertPtr server = make_certificate(server_key.get(), "127.0.0.1", 2, root.get(), root_key.get());
  return {certificate_pem(root.get()), certificate_pem(server.get()), key_pem(server_key.get())};
}

// For "GET /a HTTP/1.1", first_space is 3 and second_space is 6, so substr(4, 2) gives "/a". With
// no space at all, npos + 1 wraps to 0 and the whole head comes back.
std::string Exchange::target() const {
  auto first_space = head_.find(' ');
  auto second_space = head_.find(' ', first_space + 1);
  return head_.substr(first_space + 1, second_space - first_space - 1);
}

// Returns on readability without reading: end of stream, further bytes, or a TLS close alert all
// count.
void Exchange::wait_for_close() { wait_readable(fd_, stopping_); }

// released is called on the worker thread every 5 ms, so whatever sets it from another thread must
// be safe to read concurrently.
void Exchange::hold_until(const std::function<bool()>& released) {
  while (!stopping_ && !released()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// Keeps OpenSSL types out of the header; every worker creates its SSL from this one context.
struct HttpTestServer::Tls {
  std::unique_ptr<SSL_CTX, Deleter<SSL_CTX, SSL_CTX_free>> context;
};

HttpTestServer::HttpTestServer(Handler handler, const TestCertificates* tls) : handler_(std::move(handler)) {
  std::signal(SIGPIPE, SIG_IGN);  // a TLS write to a client that left must not end the tests
  if (tls != nullptr) {
    tls_ = std::make_unique<Tls>();
    tls_->context.reset(SSL_CTX_new(TLS_server_method()));
    // The memory BIOs read the PEM strings in place, so the strings only need to live until the
    // parse below.
    BioPtr cert_bio(BIO_new_mem_buf(tls->server_certificate_pem.data(), static_cast<int>(tls->server_certificate_pem.size())));
    BioPtr key_bio(BIO_new_mem_buf(tls->server_key_pem.data(), static_cast<int>(tls->server_key_pem.size())));
    CertPtr cert(PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr));
    KeyPtr key(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr));
    check(cert && key, "reading the server's certificate");
    // The context takes its own references to certificate and key, so both can be freed when this
    // block ends.
    check(SSL_CTX_use_certificate(tls_->context.get(), cert.get()) == 1, "SSL_CTX_use_certificate");
    check(SSL_CTX_use_PrivateKey(tls_->context.get(), key.get()) == 1, "SSL_CTX_use_PrivateKey");
  }
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // sin_port is still 0 from value-initialisation, so bind takes any free port and getsockname
  // reads back the one chosen.
  socklen_t length = sizeof address;
  if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listen_fd_, 64) != 0 || getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("test server: cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  // Started last because accept_loop and serve read tls_ and the listening socket.
  acceptor_ = std::thread([this] { accept_loop(); });
}

HttpTestServer::~HttpTestServer() {
  // Order matters: stopping ends every poll and hold loop, the acceptor is joined before workers_
  // is walked so no thread is added meanwhile, and the listening socket is closed only when
  // nothing can poll it.
  stopping_ = true;
  acceptor_.join();
  for (auto& worker : workers_) worker.join();
  close(listen_fd_);
}

std::string HttpTestServer::base_url() const {
  return fmt::format("{}://127.0.0.1:{}", tls_ ? "https" : "http", port_);
}

// Returns a copy taken under the mutex, because workers append while tests read.
std::vector<std::string> HttpTestServer::request_heads() const {
  std::lock_guard lock(mutex_);
  return heads_;
}

void HttpTestServer::accept_loop() {
  while (wait_readable(listen_fd_, stopping_)) {
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Counted before any bytes are read, so silent or failed-handshake connections still count.
    ++connections_;
    std::lock_guard lock(mutex_);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void HttpTestServer::serve(int fd) {
  // Reads that hang (a handshake that never ends) give up instead of holding the server open.
  timeval limit{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::unique_ptr<SSL, Deleter<SSL, SSL_free>> ssl;
  if (tls_) {
    ssl.reset(SSL_new(tls_->context.get()));
    SSL_set_fd(ssl.get(), fd);
    // A failed handshake clears ssl, and the condition below then skips reading for this
    // connection.
    if (SSL_accept(ssl.get()) != 1) ssl.reset();
  }
  std::string head;
  if ((!tls_ || ssl) && read_head(fd, ssl.get(), head)) {
    {
      std::lock_guard lock(mutex_);
      // Recorded before the handler runs, so request_heads already shows it while a handler is
      // holding.
      heads_.push_back(head);
    }
    if (ssl) {
      TlsExchange exchange(fd, ssl.get(), stopping_, std::move(head));
      handler_(exchange);
      // Sends the close alert once and does not wait for the peer's reply.
      SSL_shutdown(ssl.get());
    } else {
      PlainExchange exchange(fd, stopping_, std::move(head));
      handler_(exchange);
    }
  }
  // The SSL is freed before the descriptor it uses is shut down and closed.
  ssl.reset();
  shutdown(fd, SHUT_RDWR);
  close(fd);
}

// tls arrives as void* because the header does not include OpenSSL. The head may carry bytes past
// the blank line, since reads take up to 4096 bytes at a time.
bool HttpTestServer::read_head(int fd, void* tls, std::string& head) const {
  auto* ssl = static_cast<SSL*>(tls);
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    // Decrypted bytes already held inside OpenSSL do not make the socket readable, so poll is
    // skipped while SSL_pending reports some.
    if (!(ssl && SSL_pending(ssl) > 0) && !wait_readable(fd, stopping_)) return false;
    int got = ssl ? SSL_read(ssl, buffer, sizeof buffer) : static_cast<int>(recv(fd, buffer, sizeof buffer, 0));
    // End of stream, an error or the 5 s receive timeout ends the read without a head.
    if (got <= 0) return false;
    head.append(buffer, static_cast<std::size_t>(got));
  }
  return true;
}

// Each extra header must end in its own CRLF. For example, status 200 with body "ok" gives
// "HTTP/1.1 200 Test\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok".
std::string http_response(int status, std::string_view body, std::string_view extra_headers) {
  return fmt::format("HTTP/1.1 {} Test\r\nContent-Length: {}\r\nConnection: close\r\n{}\r\n{}", status, body.size(),
                     extra_headers, body);
}

}  // namespace kestrino::testing
