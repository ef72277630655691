// Boost 1.74's asio/awaitable.hpp uses std::exchange without including <utility>; with g++ 12
// and C++23 nothing else brings it in first.
#include <utility>
// Keep the line above first.

#include <boost/beast/core/string.hpp>

#include "base/random.h"
#include "shell/web/route.h"

namespace tdr::web {
namespace {

namespace beast = boost::beast;

Route answer(Reply r) { return {Route::Kind::Answer, std::move(r)}; }
Route refuse(http::status status, const char* text) {
  return {Route::Kind::Refuse, errorReply(status, text)};
}

std::string_view pathOf(const RequestHead& head) {
  std::string_view target = head.target;
  return target.substr(0, target.find_first_of("?#"));
}

bool isJsonContentType(std::string_view value) {
  std::string_view v = value.substr(0, value.find(';'));
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return beast::iequals(beast::string_view(v.data(), v.size()), "application/json");
}

// A call or a dialog: its body is read only once it is known to fit.
Route withBody(Route::Kind kind, const RequestHead& head, const RouteContext& at) {
  if (head.contentLength && *head.contentLength > at.bodyCap)
    return refuse(http::status::payload_too_large, "the body is too large");
  return {kind, {}};
}

Route apiRoute(const RequestHead& head, std::string_view path, const RouteContext& at) {
  const bool post = head.method == http::verb::post;
  if (post && path == "/api/call") return withBody(Route::Kind::Call, head, at);
  if (post && path == "/api/stream") return withBody(Route::Kind::Stream, head, at);
  if (post && path == "/api/dialog") return withBody(Route::Kind::Dialog, head, at);
  if (head.method == http::verb::get && path == "/api/events") {
    if (!head.complete) return refuse(http::status::bad_request, "the event stream takes no body");
    return {Route::Kind::Events, {}};
  }
  return answer(errorReply(http::status::not_found, "not found"));
}

Route pageRoute(const RequestHead& head, std::string_view path, const RouteContext& at) {
  Reply r;
  const PageFile* f = nullptr;
  if (head.method == http::verb::get) {
    if (path == "/" || path == "/index.html") {
      if (at.index) {
        r.body = *at.index;
        r.type = "text/html; charset=utf-8";
        r.pageDoc = true;
        return answer(std::move(r));
      }
    } else {
      f = at.page.find(path);
    }
  }
  if (!f) {
    r.status = http::status::not_found;
    r.body = "not found\n";
    r.type = "text/plain; charset=utf-8";
    return answer(std::move(r));
  }
  r.body.assign(f->bytes());
  r.type = mimeTypeFor(f->path);
  r.noStore = false;
  return answer(std::move(r));
}

}  // namespace

std::optional<Route> guardRequest(const RequestHead& head, const RouteContext& at) {
  if (head.duplicate) return refuse(http::status::bad_request, "a header field came twice");
  const std::string portText = std::to_string(at.port);
  // A page of another site that rebinds its name to 127.0.0.1 arrives with its own name.
  const std::string host = head.host.value_or("");
  if (host != "127.0.0.1:" + portText && host != "localhost:" + portText)
    return answer(errorReply(http::status::forbidden, "forbidden host"));
  if (head.origin && *head.origin != "http://" + host)
    return answer(errorReply(http::status::forbidden, "forbidden origin"));
  if (!pathOf(head).starts_with("/api/")) return std::nullopt;
  // The page itself is served to anyone who passed the checks above; every call needs the token.
  if (!sameSecret(head.token.value_or(""), at.token))
    return answer(errorReply(http::status::unauthorized, "missing or wrong token"));
  if (head.method == http::verb::post && !isJsonContentType(head.contentType.value_or(""))) {
    return answer(
        errorReply(http::status::unsupported_media_type, "content type must be application/json"));
  }
  return std::nullopt;
}

Route route(const RequestHead& head, const RouteContext& at) {
  if (auto refused = guardRequest(head, at)) return std::move(*refused);
  const std::string_view path = pathOf(head);
  if (path.starts_with("/api/")) return apiRoute(head, path, at);
  return pageRoute(head, path, at);
}

}  // namespace tdr::web
