#include <curl/curl.h>
#include <fmt/format.h>
#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "announcements/announcements.h"
#include "announcements/root_certificates.h"
#include "base/text.h"

namespace kestrino {
namespace {

constexpr std::size_t kErrorBodyLimit = 10 * 1024 * 1024;
// Far above any real feed; a server that sends more cannot make the program hold it or spend the
// whole deadline parsing it.
constexpr std::size_t kFeedBodyLimit = 4 * 1024 * 1024;
constexpr long kMaxRedirects = 4;

bool curl_ready() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

bool is_redirect(long status) { return status >= 300 && status < 400; }

// One GET driven step by step through a multi handle, so that the caller reads the body as a
// stream while it arrives and can tell a failure before the response head from one after it.
class Transfer final : public ByteSource {
 public:
  static Result<std::unique_ptr<Transfer>> start(const std::string& url, const FetchOptions& options);
  ~Transfer() override;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Runs the exchange until the head of the final response (after redirects) has arrived and
  // gives its status; an error means that no response came.
  Result<long> await_status();
  Result<std::string_view> read_some() override;
  // From now on the body ends in an error once more than `limit` bytes of it have arrived; what
  // came before is still handed out.
  void limit_body(std::size_t limit);
  // Whether the deadline ran out while the body was handed out.
  bool body_timed_out() const { return body_failed_ && result_ == CURLE_OPERATION_TIMEDOUT; }

 private:
  Transfer() = default;
  Result<void> configure(const std::string& url, const FetchOptions& options);
  template <class Done>
  void run_until(Done done);
  void finish(CURLcode result, std::string description);
  Error failure() const { return Error{description_}; }

  static size_t on_header(char* data, size_t size, size_t count, void* self);
  static size_t on_body(char* data, size_t size, size_t count, void* self);

  CURLM* multi_ = nullptr;
  CURL* easy_ = nullptr;
  CURLU* address_ = nullptr;
  bool attached_ = false;
  char error_text_[CURL_ERROR_SIZE] = {};

  bool location_seen_ = false;
  bool final_head_ = false;
  std::string arrived_;
  std::string handed_;
  std::size_t body_size_ = 0;
  std::size_t body_limit_ = SIZE_MAX;
  bool over_limit_ = false;

  bool ended_ = false;
  bool body_failed_ = false;
  CURLcode result_ = CURLE_OK;
  std::string description_;
};

Result<std::unique_ptr<Transfer>> Transfer::start(const std::string& url, const FetchOptions& options) {
  std::unique_ptr<Transfer> transfer(new Transfer());
  if (!curl_ready()) return Error{"libcurl could not be initialised"};
  transfer->multi_ = curl_multi_init();
  transfer->easy_ = curl_easy_init();
  transfer->address_ = curl_url();
  if (!transfer->multi_ || !transfer->easy_ || !transfer->address_) return Error{"libcurl could not create a request"};
  if (auto configured = transfer->configure(url, options); !configured) return configured.error();
  if (CURLMcode code = curl_multi_add_handle(transfer->multi_, transfer->easy_); code != CURLM_OK) {
    return Error{curl_multi_strerror(code)};
  }
  transfer->attached_ = true;
  return transfer;
}

Result<void> Transfer::configure(const std::string& url, const FetchOptions& options) {
  // Without CURLU_GUESS_SCHEME an address without a scheme is refused instead of becoming http.
  if (CURLUcode code = curl_url_set(address_, CURLUPART_URL, url.c_str(), 0); code != CURLUE_OK) {
    return Error{fmt::format("invalid address \"{}\": {}", url, curl_url_strerror(code))};
  }
  std::string roots(root_certificates_pem());
  roots += '\n';
  roots += options.extra_root_pem;
  curl_blob roots_blob{roots.data(), roots.size(), CURL_BLOB_COPY};
  std::string user_agent = fmt::format("libcurl/{}", curl_version_info(CURLVERSION_NOW)->version);

  bool all_set =
      curl_easy_setopt(easy_, CURLOPT_CURLU, address_) == CURLE_OK &&
      curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, error_text_) == CURLE_OK &&
      curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
      curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L) == CURLE_OK &&
      curl_easy_setopt(easy_, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)) == CURLE_OK &&
      curl_easy_setopt(easy_, CURLOPT_USERAGENT, user_agent.c_str()) == CURLE_OK &&
      curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
      curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK &&
      curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
      curl_easy_setopt(easy_, CURLOPT_MAXREDIRS, kMaxRedirects) == CURLE_OK &&
      curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS, static_cast<long>(options.deadline.count())) == CURLE_OK &&
      // An empty proxy and a no-proxy list matching every host keep the proxy variables unread.
      curl_easy_setopt(easy_, CURLOPT_PROXY, "") == CURLE_OK &&
      curl_easy_setopt(easy_, CURLOPT_NOPROXY, "*") == CURLE_OK &&
      curl_easy_setopt(easy_, CURLOPT_CAINFO, nullptr) == CURLE_OK &&
      curl_easy_setopt(easy_, CURLOPT_CAPATH, nullptr) == CURLE_OK &&
      curl_easy_setopt(easy_, CURLOPT_CAINFO_BLOB, &roots_blob) == CURLE_OK &&
      curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
      curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
      curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &Transfer::on_header) == CURLE_OK &&
      curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this) == CURLE_OK &&
      curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Transfer::on_body) == CURLE_OK &&
      curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this) == CURLE_OK;
  if (!all_set) return Error{"libcurl refused a request setting"};
  return {};
}

Transfer::~Transfer() {
  if (attached_) curl_multi_remove_handle(multi_, easy_);
  if (easy_) curl_easy_cleanup(easy_);
  if (multi_) curl_multi_cleanup(multi_);
  if (address_) curl_url_cleanup(address_);
}

size_t Transfer::on_header(char* data, size_t size, size_t count, void* self) {
  auto* transfer = static_cast<Transfer*>(self);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    transfer->location_seen_ = false;
  } else if (line.size() >= 9 && strncasecmp(line.data(), "location:", 9) == 0) {
    transfer->location_seen_ = true;
  } else if (line == "\r\n" || line == "\n") {
    // A head ends here. It is the final one unless it is interim or curl will follow it.
    long status = 0;
    curl_easy_getinfo(transfer->easy_, CURLINFO_RESPONSE_CODE, &status);
    transfer->final_head_ = status >= 200 && !(is_redirect(status) && transfer->location_seen_);
  }
  return size * count;
}

size_t Transfer::on_body(char* data, size_t size, size_t count, void* self) {
  auto* transfer = static_cast<Transfer*>(self);
  std::size_t length = size * count;
  std::size_t room = transfer->body_limit_ - std::min(transfer->body_size_, transfer->body_limit_);
  transfer->body_size_ += length;
  if (length > room) {
    // Taking less than was offered makes curl end the transfer.
    transfer->over_limit_ = true;
    transfer->arrived_.append(data, room);
    return 0;
  }
  transfer->arrived_.append(data, length);
  return length;
}

template <class Done>
void Transfer::run_until(Done done) {
  while (!ended_ && !done()) {
    int running = 0;
    if (CURLMcode code = curl_multi_perform(multi_, &running); code != CURLM_OK) {
      return finish(CURLE_RECV_ERROR, curl_multi_strerror(code));
    }
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      CURLcode result = message->data.result;
      finish(result, error_text_[0] != '\0' ? error_text_ : curl_easy_strerror(result));
    }
    if (ended_ || done()) return;
    // The wait is cut short by activity and by curl's own deadline.
    if (CURLMcode code = curl_multi_poll(multi_, nullptr, 0, 1000, nullptr); code != CURLM_OK) {
      return finish(CURLE_RECV_ERROR, curl_multi_strerror(code));
    }
  }
}

void Transfer::finish(CURLcode result, std::string description) {
  ended_ = true;
  result_ = result;
  description_ = std::move(description);
}

Result<long> Transfer::await_status() {
  run_until([this] { return final_head_; });
  if (!final_head_ && result_ != CURLE_OK) return failure();
  long status = 0;
  curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

void Transfer::limit_body(std::size_t limit) {
  body_limit_ = limit;
  if (body_size_ <= limit) return;
  arrived_.resize(arrived_.size() - std::min(arrived_.size(), body_size_ - limit));
  over_limit_ = true;
}

Result<std::string_view> Transfer::read_some() {
  handed_.clear();
  run_until([this] { return !arrived_.empty() || over_limit_; });
  if (!arrived_.empty()) {
    std::swap(handed_, arrived_);
    return std::string_view(handed_);
  }
  if (over_limit_) return Error{fmt::format("the body is longer than {} bytes", body_limit_)};
  if (result_ != CURLE_OK) {
    body_failed_ = true;
    return failure();
  }
  return std::string_view();
}

// The text of an error response: invalid UTF-8 replaced, nothing when it cannot be read whole
// or is longer than the limit.
std::string read_error_body(ByteSource& body) {
  std::string text;
  for (;;) {
    auto piece = body.read_some();
    if (!piece) return {};
    if (piece->empty()) return lossy_utf8(text);
    if (text.size() + piece->size() > kErrorBodyLimit) return {};
    text += *piece;
  }
}

}  // namespace

Result<AnnouncementFeed> fetch_announcements_from(const std::string& url, const FetchOptions& options) {
  auto transfer = Transfer::start(url, options);
  if (!transfer) return Error{fmt::format("无法连接公告服务器：{}", transfer.error().message)};
  auto status = (*transfer)->await_status();
  if (!status) return Error{fmt::format("无法连接公告服务器：{}", status.error().message)};
  if (*status >= 400) {
    return Error{fmt::format("获取公告失败（HTTP {}）：{}", *status, read_error_body(**transfer))};
  }
  (*transfer)->limit_body(kFeedBodyLimit);
  auto feed = read_announcement_feed(**transfer);
  if (feed) return feed;
  if ((*transfer)->body_timed_out()) return Error{fmt::format("公告响应无效：{}", feed.error().message)};
  return Error{fmt::format("公告响应无效：Failed to read JSON: {}", feed.error().message)};
}

Result<AnnouncementFeed> fetch_announcements() {
  return fetch_announcements_from(fmt::format("{}/api/announcements", backend_base_url()), FetchOptions{});
}

}  // namespace kestrino
