#pragma once
// A request as the web shell reads it, and an answer as it writes one. The parser keeps only the
// fields the checks look at, and enforces the limits on the request line and each field while
// it parses: nothing past a limit is buffered.
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/status.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "shell/web/web_shell.h"

namespace tdr::web {

namespace http = boost::beast::http;
using boost::system::error_code;

// What the checks and the routes look at of a request, once its header is in.
struct RequestHead {
  http::verb method = http::verb::unknown;
  std::string target;
  std::optional<std::string> host, origin, token, contentType, expect, page;
  bool duplicate = false;  // one of the fields above came twice
  std::optional<std::uint64_t> contentLength;
  bool complete = true;  // nothing follows the header (no body)
};

class RequestParser : public http::basic_parser<true> {
 public:
  explicit RequestParser(const WebLimits& limits);

  // Filled as the header is parsed; contentLength and complete once it has been.
  RequestHead head;
  std::string body;

  // The head as it stands after the whole header was read.
  const RequestHead& finishedHead();

 private:
  void on_request_impl(http::verb verb, boost::beast::string_view methodText,
                       boost::beast::string_view t, int, error_code& ec) override;
  void on_response_impl(int, boost::beast::string_view, int, error_code&) override {}
  void on_field_impl(http::field name, boost::beast::string_view nameText,
                     boost::beast::string_view value, error_code& ec) override;
  void on_header_impl(error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
  std::size_t on_body_impl(boost::beast::string_view piece, error_code&) override;
  void on_chunk_header_impl(std::uint64_t, boost::beast::string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, boost::beast::string_view piece,
                                 error_code&) override;
  void on_finish_impl(error_code&) override {}

  std::size_t lineCap_;
};

// A failure of the parser that the client caused (malformed text), rather than its going away.
bool isParseError(const error_code& ec);

// An answer to one request.
struct Reply {
  http::status status = http::status::ok;
  std::string body;
  std::string_view type = "application/json; charset=utf-8";
  bool noStore = true;   // Cache-Control: no-store
  bool pageDoc = false;  // the page itself: its address may hold the token, so no referrer
};

Reply jsonReply(http::status status, const ojson& body);
Reply errorReply(http::status status, const std::string& text);

}  // namespace tdr::web
