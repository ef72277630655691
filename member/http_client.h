#pragma once
// One HTTP exchange with the member service: libcurl on Linux, WinHTTP on Windows.
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace tdr {

// The member service gets this long for a whole exchange: connecting, sending, the answer's
// headers and its body.
inline constexpr std::chrono::milliseconds kRequestDeadline{20000};

struct HttpRequest {
  std::string method;  // "GET" or "POST"
  std::string url;     // http:// or https:// only
  std::optional<std::string> body;
  std::vector<std::string> headers;  // "Name: value"
  std::chrono::milliseconds deadline = kRequestDeadline;
};

struct HttpAnswer {
  long status = 0;
  std::string body;  // what arrived, even when the body was cut off
};

// Checks that url is a well-formed http:// or https:// address; the failure text otherwise.
std::expected<void, std::string> checkHttpUrl(const std::string& url);

// Sends the request with a fresh connection and waits for the whole answer. A malformed
// address and every transport failure before the answer's headers (refused, unreachable,
// deadline) are failures; a failure while the body arrives (the deadline included) ends the
// exchange with the part of the body that arrived. TLS peers are verified; redirects are not
// followed.
std::expected<HttpAnswer, std::string> httpExchange(const HttpRequest& req);

}  // namespace tdr
