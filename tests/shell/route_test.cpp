// The web shell's request guard and routes as a function of the request's head: no socket, so
// every refusal and every route is checked for exactly the head that earns it.
#include "shell/web/route.h"

#include <gtest/gtest.h>

#include <string>

namespace tdr::web {
namespace {

// Valid hosts and origins below are built from this port. The rebound-name and foreign-origin rows
// spell 4711 by hand, so change them together, or those rows would differ in the port as well as
// the name.
constexpr int kPort = 4711;
// The wrong token in the cases below is also 64 characters long, so the two differ in content and
// not in length.
const std::string kToken(64, 'a');

// Sets a loopback host with the right port and leaves token, origin and content type unset: enough
// for a page request, not for one under /api.
RequestHead head(http::verb method, std::string target) {
  RequestHead h;
  h.method = method;
  h.target = std::move(target);
  h.host = "127.0.0.1:" + std::to_string(kPort);
  return h;
}

// A head that passes the whole guard, so when a case spoils one field, that field explains the
// refusal.
RequestHead apiPost(std::string target) {
  RequestHead h = head(http::verb::post, std::move(target));
  h.token = kToken;
  h.contentType = "application/json";
  return h;
}

struct Routed {
  Route::Kind kind;
  int status;
  std::string body;
};

// Copies out what the tests compare, so the result needs neither the context nor the default
// index, a temporary that ends with the calling statement.
Routed routed(const RequestHead& h, const std::optional<std::string>& index = "<html>") {
  // The length cases sit on both sides of this cap: 1001 is refused with 413, 1000 passes.
  RouteContext at{
      .port = kPort, .token = kToken, .index = index, .page = embeddedPage(), .bodyCap = 1000};
  Route r = route(h, at);
  return {r.kind, static_cast<int>(r.reply.status), r.reply.body};
}

// Refusals come in two kinds: a doubled field, a body over the cap and an event stream with a body
// give Refuse, the other rows give Answer.
TEST(Route, TheGuardRefusesWhatMayNotBeServed) {
  struct Case {
    const char* what;
    RequestHead head;
    Route::Kind kind;
    int status;
    const char* error;
  };
  // Takes the head by value, so a change stays in its own row and `call` remains valid for the
  // next.
  auto with = [](RequestHead h, auto change) {
    change(h);
    return h;
  };
  const RequestHead call = apiPost("/api/call");
  const Case cases[] = {
      {"a field twice", with(call, [](RequestHead& h) { h.duplicate = true; }), Route::Kind::Refuse,
       400, "a header field came twice"},
      {"no host", with(call, [](RequestHead& h) { h.host.reset(); }), Route::Kind::Answer, 403,
       "forbidden host"},
      {"another port", with(call, [](RequestHead& h) { h.host = "127.0.0.1:1"; }),
       Route::Kind::Answer, 403, "forbidden host"},
      {"a rebound name", with(call, [](RequestHead& h) { h.host = "evil.example:4711"; }),
       Route::Kind::Answer, 403, "forbidden host"},
      {"another origin", with(call, [](RequestHead& h) { h.origin = "http://evil.example:4711"; }),
       Route::Kind::Answer, 403, "forbidden origin"},
      {"the page itself without a token, from a foreign origin",
       with(head(http::verb::get, "/"), [](RequestHead& h) { h.origin = "http://x"; }),
       Route::Kind::Answer, 403, "forbidden origin"},
      {"no token", with(call, [](RequestHead& h) { h.token.reset(); }), Route::Kind::Answer, 401,
       "missing or wrong token"},
      {"a wrong token", with(call, [](RequestHead& h) { h.token = std::string(64, 'b'); }),
       Route::Kind::Answer, 401, "missing or wrong token"},
      {"the events without a token", head(http::verb::get, "/api/events"), Route::Kind::Answer, 401,
       "missing or wrong token"},
      {"a form body", with(call, [](RequestHead& h) { h.contentType = "text/plain"; }),
       Route::Kind::Answer, 415, "content type must be application/json"},
      {"a body too large", with(call, [](RequestHead& h) { h.contentLength = 1001; }),
       Route::Kind::Refuse, 413, "the body is too large"},
      {"an event stream with a body",
       with(head(http::verb::get, "/api/events"),
            [](RequestHead& h) {
              // The right token rules out the 401 of the earlier events row, so the unfinished
              // body has to earn the 400.
              h.token = kToken;
              h.complete = false;
            }),
       Route::Kind::Refuse, 400, "the event stream takes no body"},
      {"an unknown call route", apiPost("/api/other"), Route::Kind::Answer, 404, "not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Routed r = routed(c.head);
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, std::string("{\"error\":\"") + c.error + "\"}");
  }
}

TEST(Route, WhatPassesGoesToItsRoute) {
  RequestHead events = head(http::verb::get, "/api/events?x=1");
  events.token = kToken;
  RequestHead viaLocalhost = apiPost("/api/call");
  viaLocalhost.host = "localhost:" + std::to_string(kPort);
  viaLocalhost.origin = "http://localhost:" + std::to_string(kPort);
  RequestHead withCharset = apiPost("/api/dialog");
  // Letter case, the space before the semicolon and the charset parameter don't matter to the type
  // check. The length equals the cap, the last value allowed.
  withCharset.contentType = "Application/JSON ; charset=utf-8";
  withCharset.contentLength = 1000;
  EXPECT_EQ(routed(apiPost("/api/call")).kind, Route::Kind::Call);
  EXPECT_EQ(routed(viaLocalhost).kind, Route::Kind::Call);
  EXPECT_EQ(routed(apiPost("/api/stream")).kind, Route::Kind::Stream);
  EXPECT_EQ(routed(withCharset).kind, Route::Kind::Dialog);
  EXPECT_EQ(routed(events).kind, Route::Kind::Events);
  // A call route asked the wrong way is no route.
  RequestHead getCall = apiPost("/api/call");
  // Token, host and type stay valid, so the 404 comes from the method.
  getCall.method = http::verb::get;
  EXPECT_EQ(routed(getCall).status, 404);
}

TEST(Route, ThePageAndItsFiles) {
  // The token is only in the address, not in the head's token field: the page is served without
  // one, unlike the routes under /api.
  Routed index = routed(head(http::verb::get, "/?token=abc"));
  EXPECT_EQ(index.kind, Route::Kind::Answer);
  EXPECT_EQ(index.status, 200);
  EXPECT_EQ(index.body, "<html>");
  const std::optional<std::string> html = "<html>";
  RouteContext at{.port = kPort, .token = kToken, .index = html, .page = embeddedPage()};
  const Route whole = route(head(http::verb::get, "/index.html"), at);
  EXPECT_TRUE(whole.reply.pageDoc);  // its address holds the token: sent with no referrer
  EXPECT_TRUE(whole.reply.noStore);

  const Route asset = route(head(http::verb::get, "/assets/test.js"), at);
  EXPECT_EQ(asset.reply.status, http::status::ok);
  EXPECT_FALSE(asset.reply.noStore);  // the page's files may be kept
  EXPECT_EQ(asset.reply.type, mimeTypeFor("assets/test.js"));
  EXPECT_EQ(asset.reply.body, embeddedPage().find("/assets/test.js")->bytes());

  // A missing page file is answered in plain text ending in a newline, not with the JSON error
  // that an unknown call route gets.
  for (const char* missing : {"/nothing.js", "/../etc/passwd"}) {
    Routed r = routed(head(http::verb::get, missing));
    EXPECT_EQ(r.status, 404) << missing;
    EXPECT_EQ(r.body, "not found\n");
  }
  EXPECT_EQ(routed(head(http::verb::post, "/assets/test.js")).status, 404);
  // The embedded page is still in the context here, but it doesn't stand in for a missing `index`.
  EXPECT_EQ(routed(head(http::verb::get, "/"), std::nullopt).status, 404);  // no page built in
}

}  // namespace
}  // namespace tdr::web
