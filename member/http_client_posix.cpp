/*
 * Checks addresses and carries out one blocking HTTP request through libcurl. Both public
 * functions first run the one-time set-up, then parse the address into a URL handle; the exchange
 * sends its request with that same handle, so the address checked is the address used. Received
 * bytes are appended to a local answer as they arrive, and failures come back as text.
 */
#include "member/http_client.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace tdr {
namespace {

struct CurlDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

bool curlReady() {
  // Global set-up must happen once, before any handle is made.
  static std::once_flag once;
  // The result is kept, so a failed set-up is reported to later callers too and is not tried
  // again.
  static CURLcode rc = CURLE_OK;
  std::call_once(once, [] { rc = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return rc == CURLE_OK;
}

size_t collect(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  // Any other count than the one passed in would make libcurl end the transfer with a write error.
  return size * count;
}

// A scheme is required (no guessing) and only http and https are spoken, so a base such as
// file:///... is refused before anything is sent.
std::expected<void, std::string> checkUrlInto(CURLU* url, const std::string& text) {
  if (CURLUcode uc = curl_url_set(url, CURLUPART_URL, text.c_str(), 0); uc != CURLUE_OK) {
    return std::unexpected("parse \"" + text + "\": " + curl_url_strerror(uc));
  }
  char* scheme = nullptr;
  if (curl_url_get(url, CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK || !scheme) {
    return std::unexpected("parse \"" + text + "\": missing scheme");
  }
  // Copied first, because the string is libcurl's allocation and is gone after curl_free.
  const std::string schemeText = scheme;
  curl_free(scheme);
  if (schemeText != "http" && schemeText != "https") {
    return std::unexpected("unsupported protocol scheme \"" + schemeText + "\"");
  }
  return {};
}

}  // namespace

std::expected<void, std::string> checkHttpUrl(const std::string& url) {
  if (!curlReady()) return std::unexpected("HTTP client could not be initialised");
  std::unique_ptr<CURLU, CurlDeleter> u(curl_url());
  if (!u) return std::unexpected("out of memory");
  return checkUrlInto(u.get(), url);
}

std::expected<HttpAnswer, std::string> httpExchange(const HttpRequest& req) {
  if (!curlReady()) return std::unexpected("HTTP client could not be initialised");

  std::unique_ptr<CURLU, CurlDeleter> url(curl_url());
  if (!url) return std::unexpected("out of memory");
  if (auto ok = checkUrlInto(url.get(), req.url); !ok) return std::unexpected(ok.error());

  std::unique_ptr<CURL, CurlDeleter> h(curl_easy_init());
  if (!h) return std::unexpected("HTTP client could not be initialised");
  CURL* c = h.get();
  HttpAnswer answer;
  char errbuf[CURL_ERROR_SIZE] = {0};
  std::unique_ptr<curl_slist, CurlDeleter> headers;
  for (const auto& line : req.headers) {
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (!next) return std::unexpected("out of memory");
    (void)headers.release();
    // Appending to a non-empty list returns the same head, so the old pointer is released first;
    // reset alone would free the list just extended.
    headers.reset(next);
  }
  // A POST body of any size goes at once, without waiting for "100 Continue".
  if (curl_slist* next = curl_slist_append(headers.get(), "Expect:")) {
    (void)headers.release();
    headers.reset(next);
  }

  curl_easy_setopt(c, CURLOPT_CURLU, url.get());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);  // worker threads: no SIGALRM for name lookups
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(req.deadline.count()));
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &answer.body);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  if (req.body) {
    // The length is given because a body may hold zero bytes. libcurl keeps only the pointer, so
    // req.body must stay unchanged until the transfer ends.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body->size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body->data());
  }
  if (req.method == "GET" && !req.body) {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else {
    // This replaces only the method word; the body still comes from the fields set above, so a GET
    // with a body goes out as GET.
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }

  CURLcode rc = curl_easy_perform(c);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &answer.status);
  // A refused connection leaves status 0 and fails here; a deadline that passes after a 200 has
  // arrived gives 200 with the partial body.
  if (rc != CURLE_OK && answer.status == 0) {
    std::string text = curl_easy_strerror(rc);
    if (errbuf[0]) text += std::string(": ") + errbuf;
    return std::unexpected(text);
  }
  // Headers arrived: a failure while the body was read is not reported, the part read is used.
  return answer;
}

}  // namespace tdr
