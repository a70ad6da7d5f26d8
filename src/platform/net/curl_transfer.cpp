/*
 * Runs one HTTP transfer on a libcurl easy handle of its own and blocks until it ends.
 * `curl_http_send` keeps a `Transfer` on its stack and gives its address to the callbacks, which
 * libcurl runs inside `curl_easy_perform` on the same thread, so that state needs no lock. Header
 * lines leave the latest Content-Length there, the first body piece passes the head to the sink,
 * and a reader or sink failure is stored in `error`, which is returned ahead of libcurl's own
 * text.
 */
#include "platform/net/net_module.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>

#include "common/text/ascii.h"

namespace kestrova::platform {
namespace {

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;
using ListPtr = std::unique_ptr<curl_slist, ListDeleter>;

// One transfer's state, reached from libcurl's callbacks.
struct Transfer {
  CURL* handle = nullptr;
  const HttpRequest* request = nullptr;
  HttpResponseSink* sink = nullptr;
  std::uint64_t body_sent = 0;
  std::optional<std::string> content_length;
  bool head_delivered = false;
  std::optional<std::string> error;  // set by our side: a reader or sink failure

  // Runs before each body piece and again after the transfer, so a response without a body still
  // gets its head. The flag is set before the sink is called, so a head the sink refused is not
  // offered twice; false means `error` is set.
  bool deliver_head() {
    if (head_delivered) return true;
    head_delivered = true;
    HttpResponseHead head;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &head.status);
    head.content_length = content_length;
    if (!sink->head) return true;
    if (auto ok = sink->head(head); !ok) {
      error = ok.error();
      return false;
    }
    return true;
  }
};

// The result points into the caller's text, so it has to be copied before libcurl reuses that
// buffer, as `on_header` does.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  // Every response (a redirect, an interim 1xx) starts with its status line: only the last one counts.
  if (line.starts_with("HTTP/")) {
    transfer->content_length.reset();
  } else if (starts_with_ignoring_ascii_case(line, "content-length:")) {
    // 15 is the length of "content-length:", so "Content-Length: 1234\r\n" is stored as "1234".
    transfer->content_length = std::string(trim(line.substr(15)));
  }
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  if (!transfer->deliver_head()) return CURL_WRITEFUNC_ERROR;
  if (transfer->sink->body) {
    auto ok = transfer->sink->body({reinterpret_cast<const std::uint8_t*>(data), size * count});
    if (!ok) {
      transfer->error = ok.error();
      return CURL_WRITEFUNC_ERROR;
    }
  }
  // Reported as taken even when the sink has no body function: a smaller count would make libcurl
  // fail the transfer.
  return size * count;
}

std::size_t on_read(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  // Cannot wrap below zero, since a count above `room` is refused before it is added. With 10
  // bytes announced and 8 sent, the reader is offered 2, however large the buffer.
  const std::uint64_t left = transfer->request->body_length - transfer->body_sent;
  if (left == 0) return 0;
  const std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(left, size * count));
  auto got = transfer->request->body(std::span(reinterpret_cast<std::uint8_t*>(buffer), room));
  if (!got) {
    transfer->error = got.error();
    return CURL_READFUNC_ABORT;
  }
  // A zero passed on to libcurl would mean the end of the upload, though bytes are still owed.
  if (*got == 0 || *got > room) {
    transfer->error = "the request body ended before its announced length";
    return CURL_READFUNC_ABORT;
  }
  transfer->body_sent += *got;
  return *got;
}

void global_init_once() {
  // Transfers may start on several threads at once; the later ones wait here until libcurl's
  // global setup is complete.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

std::expected<long, std::string> curl_http_send(const HttpRequest& request, HttpResponseSink& sink) {
  global_init_once();
  EasyPtr easy(curl_easy_init());
  if (!easy) return std::unexpected("the HTTP client could not be created");
  CURL* h = easy.get();
  Transfer transfer;
  transfer.handle = h;
  transfer.request = &request;
  transfer.sink = &sink;
  char error_buffer[CURL_ERROR_SIZE] = {};

  ListPtr headers;
  auto append = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    // On failure the old list stays valid and owned. On success `next` heads the same nodes, so
    // the old pointer is released first: a plain reset would free the list just extended.
    if (next) {
      (void)headers.release();
      headers.reset(next);
    }
  };
  for (const HttpHeader& header : request.headers) {
    // libcurl drops "Name:" lines with no value; "Name;" sends an empty one.
    append(header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
  }
  // A name with nothing after the colon removes libcurl's own header, which for a larger upload
  // would ask for "100-continue" and hold the body back for the answer.
  append("Expect:");

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  // libcurl copies the URL but keeps only pointers to this list and the error buffer, so both must
  // live until the transfer ends.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  // Signals belong to the whole process, so libcurl must not use them for timeouts while other
  // threads run.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 30L);
  // A stalled peer ends the transfer; a slow but moving one may take as long as it needs.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 60L);
  // A caller that waits for an answer (a connection test) bounds the whole transfer.
  if (request.time_limit_ms > 0) {
    // Clamped because a value above long's maximum would not survive the cast.
    const auto limit = std::min<std::uint64_t>(request.time_limit_ms, std::numeric_limits<long>::max());
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limit));
  }
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 65536L);  // body pieces of up to 64 KiB
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  if (!request.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, request.ca_file.c_str());

  const bool has_body = request.method == "PUT" || request.method == "POST";
  if (request.method == "GET") {
    // Release downloads are redirected to a storage host.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
    // The first URL may be plain http, but a redirect is followed to https alone; the other
    // methods return a redirect's status as their result.
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  } else if (request.method == "HEAD") {
    // Makes the request a HEAD and keeps libcurl from waiting for the body that Content-Length
    // announces.
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (request.method == "PUT") {
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.body_length));
  } else if (request.method == "POST") {
    // With no post fields set, libcurl takes the body from `on_read`.
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body_length));
  } else {
    return std::unexpected("unsupported HTTP method " + request.method);
  }
  if (has_body) {
    // An empty body needs no reader, as `on_read` returns 0 before calling it.
    if (request.body_length > 0 && !request.body) return std::unexpected("the request has no body reader");
    curl_easy_setopt(h, CURLOPT_READFUNCTION, on_read);
    curl_easy_setopt(h, CURLOPT_READDATA, &transfer);
  }

  const CURLcode code = curl_easy_perform(h);
  // Checked first: after a callback's abort, libcurl's code says only that a callback failed, not
  // why.
  if (transfer.error) return std::unexpected(*transfer.error);
  if (code != CURLE_OK) {
    return std::unexpected(error_buffer[0] != '\0' ? std::string(error_buffer)
                                                   : std::string(curl_easy_strerror(code)));
  }
  if (!transfer.deliver_head()) return std::unexpected(*transfer.error);
  // A status such as 404 is a result here, not an error.
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

}  // namespace kestrova::platform
