#include <windows.h>
// windows.h first: winhttp.h uses its types.
#include <winhttp.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>

#include "base/wide_win.h"
#include "member/http_client.h"

namespace tdr {
namespace {

using Clock = std::chrono::steady_clock;

struct HandleCloser {
  void operator()(HINTERNET h) const { WinHttpCloseHandle(h); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// The failure texts are the ones the Linux build reports for the same situations, so the page
// shows the same words on both.
std::string transportFailure(DWORD code, const std::string& where) {
  std::string text;
  switch (code) {
    case ERROR_WINHTTP_CANNOT_CONNECT:
      text = "Couldn't connect to server";
      break;
    case ERROR_WINHTTP_TIMEOUT:
    case WSAETIMEDOUT:  // what Wine reports for a response timeout
      text = "Timeout was reached";
      break;
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      text = "Couldn't resolve host name";
      break;
    case ERROR_WINHTTP_CONNECTION_ERROR:
      text = "Failure when receiving data from the peer";
      break;
    case ERROR_WINHTTP_SECURE_FAILURE:
      text = "SSL peer certificate or SSH remote key was not OK";
      break;
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      text = "Weird server reply";
      break;
    case ERROR_NOT_ENOUGH_MEMORY:
      return "out of memory";
    default:
      text = "Failure in the HTTP exchange";
      break;
  }
  return text + ": " + where + " (WinHTTP error " + std::to_string(code) + ")";
}

// The parts of a checked address that the exchange needs.
struct Target {
  bool secure = false;
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring pathAndQuery;  // without the fragment
  std::string shown;          // "host port N" for the failure texts
};

// A scheme is required (no guessing) and only http and https are spoken, so a base such as
// file:///... is refused before anything is sent. Spaces and control characters are refused
// anywhere in the address, as the Linux build does.
std::expected<Target, std::string> parseUrl(const std::string& text) {
  const auto bad = [&](const std::string& why) {
    return std::unexpected("parse \"" + text + "\": " + why);
  };
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7f) return bad("Malformed input to a URL function");
  }
  const auto colon = text.find("://");
  if (colon == std::string::npos || colon == 0) return bad("missing scheme");
  std::string scheme = text.substr(0, colon);
  if (!std::isalpha(static_cast<unsigned char>(scheme[0])) ||
      !std::all_of(scheme.begin(), scheme.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
      })) {
    return bad("missing scheme");
  }
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (scheme != "http" && scheme != "https") {
    return std::unexpected("unsupported protocol scheme \"" + scheme + "\"");
  }

  const std::wstring wide = win::widen(text);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  // Lengths of -1 ask for pointers into wide rather than copies.
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  parts.dwUserNameLength = static_cast<DWORD>(-1);
  parts.dwPasswordLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts)) {
    return bad("Malformed input to a URL function");
  }
  if (parts.dwHostNameLength == 0) return bad("No host part in the URL");
  Target t;
  t.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  t.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  t.port = parts.nPort;
  t.pathAndQuery.assign(parts.lpszUrlPath ? parts.lpszUrlPath : L"", parts.dwUrlPathLength);
  std::wstring extra(parts.lpszExtraInfo ? parts.lpszExtraInfo : L"", parts.dwExtraInfoLength);
  extra = extra.substr(0, extra.find(L'#'));
  t.pathAndQuery += extra;
  if (t.pathAndQuery.empty()) t.pathAndQuery = L"/";
  t.shown = win::narrow(t.host) + " port " + std::to_string(t.port);
  return t;
}

// What is left of the exchange's time, in whole milliseconds and never below one (zero would
// mean "no limit" to WinHTTP).
DWORD remainingMs(Clock::time_point end) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
  return static_cast<DWORD>(std::clamp<long long>(left.count(), 1, 0x7fffffff));
}

bool setTimeouts(HINTERNET request, Clock::time_point end) {
  DWORD ms = remainingMs(end);
  // The response timeout is the one that holds while waiting for the answer's headers; the
  // receive timeout covers each read of the body.
  for (DWORD option : {WINHTTP_OPTION_CONNECT_TIMEOUT, WINHTTP_OPTION_SEND_TIMEOUT,
                       WINHTTP_OPTION_RECEIVE_TIMEOUT, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT}) {
    if (!WinHttpSetOption(request, option, &ms, sizeof ms)) return false;
  }
  return true;
}

}  // namespace

std::expected<void, std::string> checkHttpUrl(const std::string& url) {
  auto t = parseUrl(url);
  if (!t) return std::unexpected(t.error());
  return {};
}

std::expected<HttpAnswer, std::string> httpExchange(const HttpRequest& req) {
  const Clock::time_point end = Clock::now() + req.deadline;
  auto target = parseUrl(req.url);
  if (!target) return std::unexpected(target.error());
  const auto fail = [&] {
    return std::unexpected(transportFailure(GetLastError(), target->shown));
  };

  // A session of its own: the connection is never reused by another exchange.
  Handle session(WinHttpOpen(L"tandro-zip", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                             WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return std::unexpected("HTTP client could not be initialised");
  Handle connection(WinHttpConnect(session.get(), target->host.c_str(), target->port, 0));
  if (!connection) return fail();
  Handle request(WinHttpOpenRequest(
      connection.get(), win::widen(req.method).c_str(), target->pathAndQuery.c_str(), nullptr,
      WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, target->secure ? WINHTTP_FLAG_SECURE : 0));
  if (!request) return fail();
  DWORD noRedirects = WINHTTP_DISABLE_REDIRECTS;
  if (!WinHttpSetOption(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &noRedirects,
                        sizeof noRedirects) ||
      !setTimeouts(request.get(), end)) {
    return fail();
  }
  for (const auto& line : req.headers) {
    const std::wstring h = win::widen(line);
    if (!WinHttpAddRequestHeaders(request.get(), h.c_str(), static_cast<DWORD>(h.size()),
                                  WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
      return fail();
    }
  }
  const DWORD bodyLen = req.body ? static_cast<DWORD>(req.body->size()) : 0;
  void* bodyData = req.body ? const_cast<char*>(req.body->data()) : WINHTTP_NO_REQUEST_DATA;
  if (!WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, bodyData, bodyLen,
                          bodyLen, 0) ||
      !WinHttpReceiveResponse(request.get(), nullptr)) {
    return fail();
  }

  HttpAnswer answer;
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    return fail();
  }
  answer.status = static_cast<long>(status);
  // Headers arrived: a failure or the deadline while the body is read ends the exchange with
  // the part read. The deadline is also checked between reads, for a body that trickles in
  // faster than each read's timeout.
  char buf[16384];
  while (Clock::now() < end) {
    if (!setTimeouts(request.get(), end)) break;
    // Waiting for what has arrived, then reading no more than that, returns as soon as a piece
    // comes instead of waiting for a full buffer.
    DWORD ready = 0;
    if (!WinHttpQueryDataAvailable(request.get(), &ready) || ready == 0) break;
    DWORD got = 0;
    if (!WinHttpReadData(request.get(), buf, std::min<DWORD>(ready, sizeof buf), &got) ||
        got == 0) {
      break;
    }
    answer.body.append(buf, got);
  }
  return answer;
}

}  // namespace tdr
