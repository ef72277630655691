// Boost 1.74's asio/awaitable.hpp uses std::exchange without including <utility>; with g++ 12
// and C++23 nothing else brings it in first.
#include <utility>
// Keep the line above first.

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <limits>

#include "shell/web/http_request.h"

namespace tdr::web {

namespace beast = boost::beast;

RequestParser::RequestParser(const WebLimits& limits) : lineCap_(limits.lineCap) {
  header_limit(static_cast<std::uint32_t>(limits.headerCap));
  // The body's limit is set once the header has passed the checks; until then a declared
  // length is looked at by the shell, not refused by the parser. (Not boost::none: Boost
  // 1.74's parser compares a length with that as if it were a limit of zero.)
  body_limit(std::numeric_limits<std::uint64_t>::max());
}

// g++ 12 at -O1 reports the empty boost::optional that content_length() gives as read while
// uninitialized; it is not (the optional is empty and its value is never read then).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
const RequestHead& RequestParser::finishedHead() {
  if (auto length = content_length()) head.contentLength = *length;
  head.complete = is_done();
  return head;
}
#pragma GCC diagnostic pop

void RequestParser::on_request_impl(http::verb verb, beast::string_view methodText,
                                    beast::string_view t, int, error_code& ec) {
  // "METHOD target HTTP/1.1\r\n"
  if (methodText.size() + t.size() + 12 > lineCap_) {
    ec = http::error::header_limit;
    return;
  }
  head.method = verb;
  head.target.assign(t.data(), t.size());
}

void RequestParser::on_field_impl(http::field name, beast::string_view nameText,
                                  beast::string_view value, error_code& ec) {
  // "Name: value\r\n"
  if (nameText.size() + value.size() + 4 > lineCap_) {
    ec = http::error::header_limit;
    return;
  }
  std::optional<std::string>* into = nullptr;
  switch (name) {
    case http::field::host:
      into = &head.host;
      break;
    case http::field::origin:
      into = &head.origin;
      break;
    case http::field::content_type:
      into = &head.contentType;
      break;
    case http::field::expect:
      into = &head.expect;
      break;
    default:
      if (beast::iequals(nameText, "X-Tdr-Token"))
        into = &head.token;
      else if (beast::iequals(nameText, "X-Tdr-Page"))
        into = &head.page;
      break;
  }
  if (!into) return;
  if (*into) head.duplicate = true;
  into->emplace(value.data(), value.size());
}

std::size_t RequestParser::on_body_impl(beast::string_view piece, error_code&) {
  body.append(piece.data(), piece.size());
  return piece.size();
}

std::size_t RequestParser::on_chunk_body_impl(std::uint64_t, beast::string_view piece,
                                              error_code&) {
  body.append(piece.data(), piece.size());
  return piece.size();
}

bool isParseError(const error_code& ec) {
  return ec.category() == make_error_code(http::error::end_of_stream).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

Reply jsonReply(http::status status, const ojson& body) {
  Reply r;
  r.status = status;
  r.body = toJsonText(body);
  return r;
}

Reply errorReply(http::status status, const std::string& text) {
  ojson o = ojson::object();
  o["error"] = text;
  return jsonReply(status, o);
}

}  // namespace tdr::web
